/*
 * Turns vault data into what a people view shows: the selected person, subtitle and facts, open
 * tasks, upcoming birthdays, merges, buttons and menu entries. Person data is read through the
 * object's single head, and a missing, conflicting or unloadable state becomes a null Json that
 * the text helpers treat as having no data. Two classes keep results between calls: one the open
 * tasks of the last person asked for, the other the birthdays per head plus the finished list for
 * a day. Both remember their source through weak pointers, so they do not keep old vault contents
 * alive and must lock them before trusting a kept result. Their returned references point at
 * member lists that a later call may rewrite.
 */
#include "desktop_people/people_view_model.h"

#include <algorithm>

#include "desktop_i18n/l10n.h"
#include "desktop_i18n/person_fields.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::people {

namespace {

using std::chrono::sys_days;

// A member of an object value; null when the value is no object or lacks it.
const vardle::Json* memberOfObject(const vardle::Json& value, std::string_view member) {
  return value.isObject() ? value.find(member) : nullptr;
}

// A text that is present and not empty.
std::optional<std::string> filledText(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// Any other text, and a status that is not a string, counts as not open.
bool openTaskStatus(const vardle::Json& status) {
  if (!status.isString()) return false;
  const std::string& text = status.asString();
  return text == "todo" || text == "in_progress" || text == "blocked";
}

bool assignedTo(const vardle::Json& assignees, const std::string& personId) {
  if (!assignees.isArray()) return false;
  return std::ranges::any_of(assignees.asArray(), [&](const vardle::Json& id) {
    return id.isString() && id.asString() == personId;
  });
}

// The object's single head; null without exactly one. An object of one
// revision (most people) needs no search for heads.
vardle::RevisionStatePtr onlyHead(const vardle::VaultGraph& graph, const std::string& id) {
  // A sole revision has no successor, so it must be the head.
  if (const auto revisions = graph.revisionsOf(id); revisions.size() == 1) return revisions.front().state;
  std::vector<vardle::RevisionStatePtr> heads = graph.heads(id);
  return heads.size() == 1 ? std::move(heads.front()) : nullptr;
}

}  // namespace

// Keeps the selection only while that person is still listed; otherwise falls back to the first
// person, or to nothing for an empty list.
std::optional<std::string> shownPersonId(const std::vector<std::string>& people,
                                         const std::optional<std::string>& selected) {
  if (selected && std::ranges::find(people, *selected) != people.end()) return selected;
  if (people.empty()) return std::nullopt;
  return people.front();
}

// Returns a null Json for a null graph and for zero or several heads, so conflicting versions are
// never resolved by picking one of them.
vardle::Json singleHeadState(const vardle::VaultGraph* graph, const std::string& id) {
  if (!graph) return vardle::Json();
  const std::vector<vardle::RevisionStatePtr> heads = graph->heads(id);
  if (heads.size() != 1) return vardle::Json();
  try {
    return heads.front()->state();
  } catch (const std::exception&) {
    // A state that cannot be loaded shows as a person without data.
    return vardle::Json();
  }
}

// An empty string still comes back as present; callers that want to hide blanks pass the result
// through filledText.
std::optional<std::string> dataText(const vardle::Json& state, std::string_view member) {
  const vardle::Json* data = memberOfObject(state, "data");
  const vardle::Json* value = data ? memberOfObject(*data, member) : nullptr;
  if (!value || !value->isString()) return std::nullopt;
  return value->asString();
}

// With role "Nurse" and company "Clinic" this gives "Nurse · Clinic"; with one of them it gives
// that one alone, and with neither the translated word for a person.
std::string personSubtitle(const vardle::Json& state) {
  const std::optional<std::string> role = filledText(dataText(state, "role"));
  const std::optional<std::string> company = vardle::person_details::personCompanyOf(state);
  if (role && company) return *role + " · " + *company;
  if (role) return *role;
  if (company) return *company;
  return l10n::tr("Person");
}

std::vector<PersonFact> personFacts(const vardle::Json& state, const i18n::DateTime& now) {
  static constexpr char kSeparator[] = "  ·  ";
  std::vector<PersonFact> facts;
  auto add = [&](const char* key, const std::string& label, const std::optional<std::string>& value) {
    // Absent and empty values add no row, so the result may be empty and its rows keep the order
    // of the calls below.
    if (const auto shown = filledText(value)) facts.push_back({key, label + kSeparator + *shown});
  };
  add("role", l10n::tr("Rolle"), dataText(state, "role"));
  add("company", l10n::tr("Firma"), vardle::person_details::personCompanyOf(state));
  add("team", l10n::tr("Team"), dataText(state, "team"));
  add("email", "E-Mail", dataText(state, "email"));
  if (const auto birthday = vardle::person_details::personBirthdayOf(state))
    add("birthday", l10n::tr("Geburtstag"),
        i18n::birthdayLabel(*birthday) + " (" + i18n::nextBirthdayLabel(*birthday, now) + ")");
  return facts;
}

// The returned pointers refer into contents->tasks, so the caller must keep contents alive while
// using them. The list itself is overwritten by the next call with another person or other
// contents.
const std::vector<const vardle::TaskProjection*>& OpenTaskCache::openTasks(
    const std::shared_ptr<const state::VaultContents>& contents, const std::string& personId) {
  // The null check matters: once the old contents are gone, lock() yields null and would equal a
  // null argument, handing back pointers to destroyed tasks.
  if (contents && contents_.lock() == contents && personId_ == personId) return tasks_;
  ++computations_;
  tasks_.clear();
  contents_ = contents;
  personId_ = personId;
  if (!contents) return tasks_;
  // Tasks in conflict are left out whatever their status, and the rest keep the order of
  // contents->tasks.
  for (const vardle::TaskProjection& task : contents->tasks)
    if (!task.conflict && openTaskStatus(task.status) && assignedTo(task.assigneeIds, personId))
      tasks_.push_back(&task);
  return tasks_;
}

// Not zero-padded, for example "2025-3-7", so keys suit equality checks but do not sort by date.
std::string dayKey(std::chrono::year_month_day day) {
  return std::to_string(int(day.year())) + "-" + std::to_string(unsigned(day.month())) + "-" +
         std::to_string(unsigned(day.day()));
}

// From 30 March to a next birthday on 2 April the result is 3.
int daysUntilBirthday(const Birthday& birthday, std::chrono::year_month_day today) {
  // Calendar days, so a change of clocks in between does not count.
  return int((sys_days(vardle::person_details::nextBirthday(birthday, today)) - sys_days(today)).count());
}

// Looks the birthday up by head revision, so a state is loaded once per head. A person without a
// birthday is remembered too, as an empty value, and is not read again while that head lives.
std::optional<Birthday> UpcomingBirthdays::birthdayOf(const vardle::VaultGraph& graph,
                                                      const std::string& id) {
  const vardle::RevisionStatePtr head = onlyHead(graph, id);
  if (!head) return std::nullopt;
  auto known = byHead_.find(head.get());
  // The key is a raw address that a new revision may reuse after the old one is freed; locking the
  // weak pointer and comparing proves the entry belongs to this very head.
  if (known == byHead_.end() || known->second.head.lock() != head) {
    ++statesRead_;
    known = byHead_
                .insert_or_assign(head.get(), KnownBirthday{head, vardle::person_details::personBirthdayOf(
                                                                      singleHeadState(&graph, id))})
                .first;
  }
  return known->second.birthday;
}

// Every person's birthday read again (from the kept ones where the head is the same).
void UpcomingBirthdays::readAll(const state::VaultContents& contents) {
  // Drops entries whose head no longer exists, which keeps the map from growing with each edit.
  std::erase_if(byHead_, [](const auto& entry) { return entry.second.head.expired(); });
  candidates_.clear();
  for (const std::string& id : contents.people) {
    if (const auto birthday = birthdayOf(*contents.graph, id)) candidates_.push_back({id, *birthday});
  }
}

// Only the people the graph names as changed since the last one are read
// again; false when the graph cannot tell or too much changed.
bool UpcomingBirthdays::readChanged(const state::VaultContents& contents) {
  static constexpr std::size_t kMostChanged = 64;
  const auto last = graph_.lock();
  // The generation is only compared within the same vault. The people must be unchanged as well,
  // because the update below touches changed ids only and would otherwise keep removed people or
  // miss added ones.
  if (!last || last->vaultId() != contents.graph->vaultId() || contents.people != people_) return false;
  const std::optional<vardle::ObjectIdSet> changed = contents.graph->changedSince(generation_);
  if (!changed || changed->size() > kMostChanged) return false;
  if (changed->empty()) return true;
  // Old entries go first, so a changed person is not listed twice and one who lost the birthday or
  // the single head disappears.
  std::erase_if(candidates_, [&](const Candidate& entry) { return changed->contains(entry.id); });
  for (const std::string& id : contents.people) {
    if (!changed->contains(id)) continue;
    if (const auto birthday = birthdayOf(*contents.graph, id)) candidates_.push_back({id, *birthday});
  }
  return true;
}

const std::vector<UpcomingBirthday>& UpcomingBirthdays::upcoming(const state::VaultContents& contents,
                                                                 std::chrono::year_month_day today) {
  const std::string key = dayKey(today);
  // Forgetting the graph makes the next call with a graph do a full read instead of returning this
  // emptied list.
  if (!contents.graph) {
    graph_.reset();
    list_.clear();
    return list_;
  }
  const auto last = graph_.lock();
  if (last == contents.graph && dayKey_ == key) return list_;
  ++computations_;
  // When only the day changed, the candidates are reused and just the distances are computed
  // again. On a new graph, readChanged needs the graph, generation and people of the previous
  // call, so those members are updated only after it has run.
  if (last != contents.graph && !readChanged(contents)) {
    ++fullReads_;
    readAll(contents);
  }
  std::vector<UpcomingBirthday> found;
  for (const Candidate& candidate : candidates_) {
    const int days = daysUntilBirthday(candidate.birthday, today);
    // The window includes its last day. Candidates beyond it stay in candidates_, so they can
    // enter the list on a later day without being read again.
    if (days <= kBirthdayWindowDays) found.push_back({candidate.id, candidate.birthday, days});
  }
  std::ranges::stable_sort(found, {}, &UpcomingBirthday::days);
  graph_ = contents.graph;
  generation_ = contents.graph->generation();
  people_ = contents.people;
  dayKey_ = key;
  list_ = std::move(found);
  return list_;
}

// Finds direct merges only: with A merged into B and B into C, asking for C yields just the entry
// for B.
std::vector<ActivePersonMerge> mergedInto(const std::vector<ActivePersonMerge>& merges,
                                          const std::string& personId) {
  std::vector<ActivePersonMerge> into;
  for (const ActivePersonMerge& merge : merges)
    if (merge.toId == personId) into.push_back(merge);
  return into;
}

// Looks the id up in the graph and not in the list of people, so a person missing from that list
// can still be named. The fallback text covers a null graph, no single head, another kind of
// object and a missing name.
std::string personNameIncludingMerged(const vardle::VaultGraph* graph, const std::string& personId) {
  const vardle::Json state = singleHeadState(graph, personId);
  const vardle::Json* kind = memberOfObject(state, "kind");
  const std::optional<std::string> name = dataText(state, "name");
  if (kind && kind->isString() && kind->asString() == "person" && name) return *name;
  return l10n::tr(kPersonUnavailable);
}

// Read-only blocks self, merge and edit, while a running operation blocks note and history.
// Merging also needs a second person to merge with.
DetailButtons detailButtons(bool readOnly, bool operationBusy, std::size_t peopleCount, bool historyShown) {
  return {.self = !readOnly,
          .note = !operationBusy,
          .history = !operationBusy && historyShown,
          .merge = !readOnly && peopleCount >= 2,
          .edit = !readOnly};
}

// Entries that do not apply stay in the list with false as their last value, so positions do not
// shift; read-only turns off three of the six.
std::vector<PersonMenuEntry> personMenuEntries(bool isSelf, bool readOnly, bool historyShown) {
  return {
      {"open", "Öffnen", "open_in_new", "person-menu-open", true},
      {"note", "Beschreibungsnotiz", "description", "person-menu-note", true},
      {"self", isSelf ? "Nicht mehr „Das bin ich“" : "Das bin ich", "badge", "person-menu-self", !readOnly},
      {"edit", "Umbenennen und bearbeiten…", "edit", "person-menu-edit", !readOnly},
      {"merge", "Mit anderer Person zusammenführen…", "merge", "person-menu-merge", !readOnly},
      {"history", "Verlauf", "history", "person-menu-history", historyShown},
  };
}

std::vector<PersonMenuEntry> peopleBackgroundMenuEntries(bool readOnly) {
  return {{"new", "Person hinzufügen", "person_add", "people-menu-new", !readOnly}};
}

}  // namespace qavro::people
