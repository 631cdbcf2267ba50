#pragma once

// What the people section shows, apart from its widgets: the person shown
// for the navigation's selection, a tile's subtitle, the fact lines of the
// detail column, the open tasks of a person, the upcoming birthdays, the
// merges into a person, and the enabled state of the detail buttons and the
// menus.
//
// The people are the contents' `people` list (live, not archived, one
// head, by lower-cased name then id). A person's data is the `data` of its
// single head; an id without exactly one head has none, and the functions
// here then show nothing of it (no tile text, no facts, no birthday).
//
// Caches: `OpenTaskCache` keeps the last (contents, person) answer and
// `UpcomingBirthdays` the last (graph, day) answer; each is replaced, never
// cleared. A person's parsed birthday is kept per head revision object
// (weakly), so a changed person (a new head) is read again and the entries of
// revisions no longer held by any graph fall away. A graph of the same vault
// that can tell what changed since the last one (`changedSince`), over the
// same list of people, has only the changed people looked up again.
//
// Nothing here fails on odd data: a member of the wrong type reads as
// absent. Threads: user-interface thread only (a graph is read on one thread).

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "desktop_i18n/date_time.h"
#include "desktop_people/person_names.h"
#include "desktop_state/vault_session.h"
#include "vardle_storage/people/person_details.h"

namespace vardle {
class RevisionState;
}

namespace qavro::people {

using vardle::person_details::Birthday;

// The person the detail column shows: `selected` when the list holds it,
// else the first person, else none.
std::optional<std::string> shownPersonId(const std::vector<std::string>& people,
                                         const std::optional<std::string>& selected);

// The state of the object's single head (loaded on first use); the null
// value without a graph or without exactly one head.
vardle::Json singleHeadState(const vardle::VaultGraph* graph, const std::string& id);
// A text member of a state's `data`; none when absent or not a text.
std::optional<std::string> dataText(const vardle::Json& state, std::string_view member);

// The tile's second line: role and company joined by " · ", the one of them
// that is present, or the translated "Person" when neither is.
std::string personSubtitle(const vardle::Json& state);

// One fact line of the detail column: label, "  ·  ", value.
struct PersonFact {
  std::string key;  // "role", "company", "team", "email", "birthday"
  std::string text;
};
// "Rolle", "Firma", "Team", "E-Mail" (not translated) and "Geburtstag", each
// only when its value is present and not empty; the birthday as its label
// followed by the next-birthday label for `now` in parentheses.
std::vector<PersonFact> personFacts(const vardle::Json& state, const i18n::DateTime& now);

// The task rows assigned to a person that are still open ("todo",
// "in_progress", "blocked") and not in a document with conflicting heads, in
// the contents' order. The answer for the same contents object and person
// is reused.
class OpenTaskCache {
 public:
  const std::vector<const vardle::TaskProjection*>& openTasks(
      const std::shared_ptr<const state::VaultContents>& contents, const std::string& personId);
  // How often the list was filtered (for tests and benchmarks).
  std::size_t computations() const noexcept { return computations_; }

 private:
  std::weak_ptr<const state::VaultContents> contents_;
  std::string personId_;
  std::vector<const vardle::TaskProjection*> tasks_;
  std::size_t computations_ = 0;
};

// One person whose birthday is at most 14 days away.
struct UpcomingBirthday {
  std::string personId;
  Birthday birthday;
  int days = 0;  // calendar days from today, 0..14

  friend bool operator==(const UpcomingBirthday&, const UpcomingBirthday&) = default;
};

inline constexpr int kBirthdayWindowDays = 14;
inline constexpr std::size_t kBirthdaysShown = 5;

// The key of a local calendar day: year, month and day as plain decimal
// numbers joined by "-" ("2026-3-9").
std::string dayKey(std::chrono::year_month_day day);

// Calendar days from `today` to the next birthday (0 on the day itself).
int daysUntilBirthday(const Birthday& birthday, std::chrono::year_month_day today);

class UpcomingBirthdays {
 public:
  // The people of `contents` whose next birthday is at most 14 days after
  // `today`, nearest first (ties in list order). Computed once per graph
  // object and day key; empty without a graph.
  const std::vector<UpcomingBirthday>& upcoming(const state::VaultContents& contents,
                                                std::chrono::year_month_day today);
  // Computations, passes over every person, and head states read for a
  // birthday (tests, benchmarks).
  std::size_t computations() const noexcept { return computations_; }
  std::size_t fullReads() const noexcept { return fullReads_; }
  std::size_t statesRead() const noexcept { return statesRead_; }

 private:
  struct Candidate {
    std::string id;
    Birthday birthday;
  };
  std::optional<Birthday> birthdayOf(const vardle::VaultGraph& graph, const std::string& id);
  void readAll(const state::VaultContents& contents);
  bool readChanged(const state::VaultContents& contents);

  // A head revision's parsed birthday; `head` tells whether the revision at
  // that address is still the one read.
  struct KnownBirthday {
    std::weak_ptr<const vardle::RevisionState> head;
    std::optional<Birthday> birthday;
  };
  std::weak_ptr<const vardle::VaultGraph> graph_;
  std::string dayKey_;
  std::vector<UpcomingBirthday> list_;
  std::unordered_map<const vardle::RevisionState*, KnownBirthday> byHead_;
  // The people of the last graph with a valid birthday, in list order.
  std::int64_t generation_ = 0;
  std::vector<std::string> people_;
  std::vector<Candidate> candidates_;
  std::size_t computations_ = 0;
  std::size_t fullReads_ = 0;
  std::size_t statesRead_ = 0;
};

// The merges in force whose target is `personId`, in the given order.
std::vector<ActivePersonMerge> mergedInto(const std::vector<ActivePersonMerge>& merges,
                                          const std::string& personId);

// The name of the id's single head when it is a person, without following
// merges (a person merged away keeps its own name); else the translated
// "Person nicht verfügbar".
std::string personNameIncludingMerged(const vardle::VaultGraph* graph, const std::string& personId);

// The enabled state of the detail column's buttons.
struct DetailButtons {
  bool self = false;
  bool note = false;
  bool history = false;
  bool merge = false;
  bool edit = false;
};
// `historyShown`: a screen shows a document's history at all.
DetailButtons detailButtons(bool readOnly, bool operationBusy, std::size_t peopleCount, bool historyShown);

// One entry of the person menu or the background menu (no dividers here;
// the person menu has one after "self").
struct PersonMenuEntry {
  std::string value;
  std::string label;  // German source text, translated when shown
  std::string icon;
  std::string key;
  bool enabled = true;
};
std::vector<PersonMenuEntry> personMenuEntries(bool isSelf, bool readOnly, bool historyShown);
std::vector<PersonMenuEntry> peopleBackgroundMenuEntries(bool readOnly);

}  // namespace qavro::people
