#include "desktop_vault_worker/graph_projections.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <unordered_set>

#include "shared_values.h"
#include "vardle_domain/document_templates.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/text_case.h"
#include "vardle_storage/cache/head_facts.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/timing/stage_timer.h"
#include "vardle_worker/job_threads.h"
#include "vardle_worker/worker_pool.h"
#include "worker_clock.h"

namespace qavro::vault_worker {

namespace projection_sort {

// Lower-cased sort keys of one run, computed once per id.
class SortKeys {
 public:
  explicit SortKeys(const std::unordered_map<std::string, std::string>& texts) : texts_(texts) {}
  const std::string& of(const std::string& id) {
    auto [entry, inserted] = keys_.try_emplace(id);
    if (inserted) {
      const auto text = texts_.find(id);
      if (text != texts_.end()) entry->second = vardle::text::lowerCase(text->second);
    }
    return entry->second;
  }
  int compare(const std::string& a, const std::string& b) { return compareNames(of(a), a, of(b), b); }

 private:
  const std::unordered_map<std::string, std::string>& texts_;
  std::unordered_map<std::string, std::string> keys_;
};

}  // namespace projection_sort

using projection_sort::SortKeys;

namespace {

using vardle::Json;
using vardle::ObjectSummary;
using vardle::VaultGraph;

std::string kindOf(const ObjectInfo& info) {
  if (info.summary) return info.summary->kind;
  return info.kind.value_or("");
}

bool isLive(const ObjectInfo& info) { return info.summary && !info.deleted; }

bool isPlainDocument(const ObjectInfo& info) {
  return kindOf(info) == "document" && !info.taskInboxDocumentId && !info.documentTypeKey && !info.termSource;
}

bool qualifiesForPatch(const ObjectInfo* info) { return !info || !info->summary || isPlainDocument(*info); }

std::string currentRevisionKey(const std::vector<vardle::RevisionStatePtr>& heads) {
  if (heads.size() == 1) return heads.front()->revisionHash();
  return revisionKeyOf(heads);
}

vardle::document_templates::CustomBaseTypes baseTypesOf(const DocumentTypes& types) {
  vardle::document_templates::CustomBaseTypes bases;
  for (const auto& [key, type] : types)
    bases.insert_or_assign(key, type.baseType);
  return bases;
}

// The meeting of live facts whose document type has base type "meeting".
const MeetingInfo* meetingOf(const ObjectInfo* info,
                             const vardle::document_templates::CustomBaseTypes& bases) {
  if (!info || !isLive(*info) || !info->meeting) return nullptr;
  if (vardle::document_templates::baseDocumentTypeOf(info->meeting->documentType, bases) != "meeting")
    return nullptr;
  return &*info->meeting;
}

bool sameMeeting(const MeetingInfo* a, const MeetingInfo* b) {
  if (!a || !b) return !a && !b;
  return a->documentType == b->documentType && a->documentId == b->documentId &&
         a->participantIds == b->participantIds;
}

SharedIds sortedIds(IdList ids, const SharedIds& hint, SortKeys& keys) {
  return std::make_shared<const IdList>(sortWithHint(
      std::move(ids), hint.get(), [](const std::string& id) -> const std::string& { return id; },
      [&](const std::string& a, const std::string& b) { return keys.compare(a, b); }));
}

// Copy-on-write of a container-to-ids map for the aggregate patch.
class MemberWriter {
 public:
  explicit MemberWriter(const SharedIdListMap& source) : map_(*source) {}
  void remove(const std::string& container, const std::string& id) {
    auto found = map_.find(container);
    if (found == map_.end()) return;
    auto at = std::find(found->second.begin(), found->second.end(), id);
    if (at != found->second.end()) found->second.erase(at);
  }
  template <typename Less>
  void insert(const std::string& container, const std::string& id, Less less) {
    IdList& list = map_[container];
    list.insert(std::lower_bound(list.begin(), list.end(), id, less), id);
  }
  SharedIdListMap result() {
    std::erase_if(map_, [](const auto& entry) { return entry.second.empty(); });
    return std::make_shared<const IdListMap>(std::move(map_));
  }

 private:
  IdListMap map_;
};

struct Change {
  std::string id;
  std::optional<ObjectInfo> old;
  const ObjectInfo* now = nullptr;
};

std::shared_ptr<ProjectionAggregate> patchedAggregate(ProjectionAggregate& previous,
                                                      const std::vector<Change>& changes,
                                                      std::int64_t generation) {
  auto next = std::make_shared<ProjectionAggregate>(std::move(previous));
  next->generation = generation;
  if (changes.empty()) return next;
  auto summaries = std::make_shared<vardle::SummaryMap>(*next->summaries);
  MemberWriter members(next->membersByContainer);
  for (const Change& change : changes) {
    if (!change.old || !isLive(*change.old)) continue;
    next->names.erase(change.id);
    next->titles.erase(change.id);
    for (const std::string& container : change.old->containers)
      members.remove(container, change.id);
  }
  for (const Change& change : changes) {
    if (!change.now->summary) {
      summaries->erase(change.id);
      continue;
    }
    summaries->set(change.id, *change.now->summary);
    if (!isLive(*change.now)) continue;
    if (change.now->name) next->names.insert_or_assign(change.id, *change.now->name);
    if (change.now->title) next->titles.insert_or_assign(change.id, *change.now->title);
  }
  SortKeys titleKeys(next->titles);
  for (const Change& change : changes) {
    if (!isLive(*change.now)) continue;
    for (const std::string& container : change.now->containers)
      members.insert(container, change.id,
                     [&](const std::string& a, const std::string& b) { return titleKeys.compare(a, b) < 0; });
  }
  next->summaries = std::move(summaries);
  next->membersByContainer = members.result();
  return next;
}

}  // namespace

// Named rather than file-local: the run keeps a read of them as a member.
namespace projection_beside {

// The files of a cache folder that a run needs only once the open is over,
// and that it reads beside the open when it holds nothing of its own yet:
// the object facts (with no facts in memory), the list orders (with no
// aggregate) and the task order (with no sorted rows). Each read is the one
// the run would make later; the order files are hints only, so a file
// rewritten by a save in between costs time, never a wrong list.
struct BesideWanted {
  bool facts = false;
  bool listOrders = false;
  bool taskOrder = false;
  bool any() const { return facts || listOrders || taskOrder; }
};

struct OrderFileRead {
  bool read = false;  // false: not read beside the open
  CacheNotes notes;
};

struct BesideRead {
  std::optional<ProjectionCacheRead> facts;
  OrderFileRead listFile;
  std::optional<ListOrders> listOrders;
  OrderFileRead taskFile;
  std::optional<IdList> taskOrder;
};

BesideRead readWanted(vardle::FileSystem& files, const std::string& folder, BesideWanted wanted) {
  BesideRead read;
  if (wanted.facts) read.facts = readProjectionCache(files, folder);
  if (wanted.listOrders) {
    read.listOrders = loadListOrders(files, folder, &read.listFile.notes);
    read.listFile.read = true;
  }
  if (wanted.taskOrder) {
    read.taskOrder = loadTaskOrder(files, folder, &read.taskFile.notes);
    read.taskFile.read = true;
  }
  return read;
}

// The wanted files of `folder`, read beside the caller's own work.
std::future<BesideRead> readBeside(std::shared_ptr<vardle::FileSystem> files, std::string folder,
                                   BesideWanted wanted) {
  return vardle::worker::besideOrNow([files = std::move(files), folder = std::move(folder),
                                      wanted] { return readWanted(*files, folder, wanted); },
                                     "projection-read");
}

}  // namespace projection_beside

using projection_beside::BesideRead;
using projection_beside::BesideWanted;
using projection_beside::OrderFileRead;
using projection_beside::readBeside;
using vardle::worker::besideOrNow;

vardle::VaultGraphOpenSettings projectionGraphOpens(const std::string& cacheFolder) {
  return vardle::VaultGraphOpenSettings{.lean = true, .cacheDirectory = cacheFolder};
}

ListOrders ProjectionAggregate::orders() const {
  return ListOrders{people, projects, topics, terms, savedViews, membersByContainer};
}

namespace {

// Equal sources in the same order, whether or not they are the same objects.
bool sameTermSources(const SharedTermSources& a, const SharedTermSources& b) {
  if (a == b) return true;
  if (!a || !b || a->size() != b->size()) return false;
  return std::equal(a->begin(), a->end(), b->begin(),
                    [](const auto& left, const auto& right) { return sameShared(left, right); });
}

}  // namespace

bool sameAggregate(const ProjectionAggregate& a, const ProjectionAggregate& b) {
  if (a.summaries->size() != b.summaries->size()) return false;
  for (const auto& [id, summary] : *a.summaries) {
    const ObjectSummary* other = b.summaries->find(id);
    if (!other || !(*other == summary)) return false;
  }
  return a.names == b.names && a.titles == b.titles && sameOrders(a.orders(), b.orders()) &&
         sameShared(a.documentTypes, b.documentTypes) && sameShared(a.meetingsByPerson, b.meetingsByPerson) &&
         a.taskInboxDocumentId == b.taskInboxDocumentId && a.timeZone == b.timeZone &&
         sameTermSources(a.termSources, b.termSources);
}

namespace {

// A timing line of the runs, to the environment's sink or standard error.
void writeTimingLine(const ProjectionEnvironment& environment, const std::string& line) {
  if (environment.timingSink)
    environment.timingSink(line);
  else
    std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

struct GraphProjections::VaultMemory {
  std::string cacheFolder;
  FactsMap facts;
  std::shared_ptr<ProjectionAggregate> aggregate;
  std::optional<ReadModelBase> readModelBase;
  SharedTaskRows sortedTasks;
  std::optional<std::int64_t> projectedGeneration;
  std::optional<TaskDelta> lastTaskDelta;
  std::optional<TermTriggers> termTriggers;
};

// One run over one vault, stage by stage.
class GraphProjections::Run {
 public:
  Run(GraphProjections& owner, VaultMemory& vault, const std::string& vaultPath,
      const std::string& cacheFolder)
      : owner_(owner), vault_(vault), vaultPath_(vaultPath), cacheFolder_(cacheFolder) {
    const ProjectionEnvironment& env = owner.environment_;
    timing_ = env.timing.value_or(worker_clock::openTimingFromEnvironment());
    clock_ = env.clock;
    lastMark_ = clock_->now();
  }

  ProjectionResult run(const std::shared_ptr<vardle::VaultGraphMemo>& memo,
                       std::shared_ptr<VaultGraph> opened, const vardle::VaultWriter* writer) {
    openGraph(memo, std::move(opened), writer);
    findStaleFacts();
    const bool patched = tryPatch();
    if (!patched) {
      rebuild();
      // Every object's new facts are the vault's stored facts now.
      fresh_ = {};
    }
    storeAggregate();
    if (owner_.environment_.aggregateReady) owner_.environment_.aggregateReady(*aggregate_);
    updateTermTriggers();
    updateTaskRows();
    queueSave();
    mark("lists");
    attachSummaries(patched);
    buildReadModels();
    VaultGraph::releaseReadWindow();
    mark("models");
    emitTiming();
    return result();
  }

 private:
  void mark(const char* stage) {
    if (!timing_) return;
    const vardle::worker::TimePoint now = clock_->now();
    entries_.push_back(
        stage + std::to_string(std::chrono::floor<std::chrono::milliseconds>(now - lastMark_).count()));
    lastMark_ = now;
  }

  // Cache files met but not used explain the run's time; each is written
  // anew by the saves the run queues.
  void noteUnusable(const CacheNotes& notes) {
    if (!timing_) return;
    for (const std::string& note : notes)
      entries_.push_back(vardle::stage_timer::noteEntry(note));
  }

  // An order file's content: as read beside the open, else read now.
  template <typename Value, typename Load>
  std::optional<Value> orderFile(OrderFileRead& beside, std::optional<Value>& besideValue, Load load) {
    CacheNotes notes;
    std::optional<Value> value =
        beside.read ? std::move(besideValue) : load(*owner_.files_, cacheFolder_, &notes);
    noteUnusable(beside.read ? beside.notes : notes);
    return value;
  }

  // The open, with the files the run needs read beside it.
  void openGraph(const std::shared_ptr<vardle::VaultGraphMemo>& memo, std::shared_ptr<VaultGraph> opened,
                 const vardle::VaultWriter* writer) {
    std::future<BesideRead> besideRead;
    bool warm = !vault_.facts.empty();
    if (vault_.facts.empty()) {
      try {
        const auto file = owner_.files_->linkStatus(cacheFileIn(cacheFolder_, kProjectionFile));
        warm = file && file->type == vardle::EntryType::regularFile;
      } catch (const vardle::FileSystemError&) {
      }
    }
    const BesideWanted wanted{.facts = vault_.facts.empty(),
                              .listOrders = vault_.aggregate == nullptr,
                              .taskOrder = vault_.sortedTasks == nullptr};
    if (wanted.any()) besideRead = readBeside(owner_.files_.shared(), cacheFolder_, wanted);
    if (opened) {
      graph_ = std::move(opened);
    } else {
      vardle::vault_graph::OpenOptions options{.fileSystem = owner_.files_};
      const vardle::VaultGraphOpenSettings opens = projectionGraphOpens(cacheFolder_);
      options.cacheDirectory = opens.cacheDirectory;
      options.memo = memo;
      options.lean = opens.lean;
      options.folderFingerprint = owner_.environment_.folderFingerprint;
      options.timing = owner_.environment_.graphTiming.value_or(worker_clock::graphTimingFromEnvironment());
      options.timingSink = [&env = owner_.environment_](const std::string& line) {
        writeTimingLine(env, line);
      };
      // The open's inspector visits every current object; worth it only when
      // no facts are known yet, in memory or in the cache files.
      if (!warm) options.inspectRead = compactInspector();
      graph_ =
          writer ? writer->openGraphWith(std::move(options)) : vardle::vault_graph::open(vaultPath_, options);
      if (owner_.environment_.graphOpened) owner_.environment_.graphOpened();
    }
    mark("open");
    readFacts_ = graph_->takeEncodedReadInspections();
    if (besideRead.valid()) beside_ = besideRead.get();
    if (vault_.facts.empty() && beside_.facts) {
      ProjectionCacheRead read = std::move(*beside_.facts);
      beside_.facts.reset();
      owner_.stores_[cacheFolder_] = ProjectionStore{read.base, std::move(read.recentIds)};
      vault_.facts = std::move(read.objects);
      rewriteProjectionCache_ = !read.unusable.empty();
      mark("projectionCache");
      noteUnusable(read.unusable);
    } else {
      mark("projectionCache");
    }
    hadSortedRows_ = vault_.sortedTasks != nullptr;
    previous_ = vault_.projectedGeneration;
    changed_ = graph_->changedSince(previous_);
  }

  // Facts the open produced for the object's single head, if any.
  std::optional<ObjectInfo> readFactsFor(const std::string& id,
                                         const std::vector<vardle::RevisionStatePtr>& heads) {
    if (heads.size() != 1) return std::nullopt;
    auto found = readFacts_.find(heads.front()->revisionHash());
    if (found == readFacts_.end()) return std::nullopt;
    // Each entry is decoded once, as it is taken in; its bytes go with it.
    const std::string encoded = std::exchange(found->second, std::string());
    try {
      return objectInfoFromCompact(id, vardle::head_facts::decodeFacts(encoded), table_);
    } catch (const vardle::Error&) {
      return std::nullopt;
    }
  }

  // The objects whose facts are stale, and their facts taken anew.
  void findStaleFacts() {
    const std::vector<std::string>& ids = changed_ ? changed_->inOrder() : graph_->bulkOrder();
    std::vector<std::string> noted;
    knownHeads_.reserve(ids.size());
    if (!changed_) currentFacts_.reserve(ids.size());
    for (const std::string& id : ids) {
      const auto& heads = knownHeads_.insert_or_assign(id, graph_->heads(id)).first->second;
      const auto stored = vault_.facts.find(id);
      const bool current =
          stored != vault_.facts.end() && stored->second.revisionKey == currentRevisionKey(heads);
      if (!changed_) currentFacts_.push_back(current ? &stored->second : nullptr);
      if (current) continue;
      if (auto facts = readFactsFor(id, heads))
        fresh_.insert_or_assign(id, std::move(*facts));
      else
        noted.push_back(id);
      stale_.insert(id);
    }
    if (noted.size() >= kBatchInspectThreshold) inspectBatch(noted);
    // The open's inspections have given their facts; on a vault's first run
    // they are the largest table of the run, freed before the others grow.
    readFacts_ = vardle::head_facts::EncodedFacts();
    mark("inspect");
  }

  void inspectBatch(const std::vector<std::string>& ids) {
    const VaultGraph& graph = *graph_;
    const vardle::head_facts::SpilledLoaderFactory loaders = [&graph] {
      return vardle::head_facts::SpilledLoader([&graph](const Json&, const std::string& revisionHash) {
        const auto* state = graph.states().find(revisionHash);
        if (!state || !(*state)->hasLoader()) throw vardle::FormatError("Spilled state without loader");
        return (*state)->loader()();
      });
    };
    const auto facts = vardle::head_facts::inspectHeads(*graph_, ids, compactInspector(), loaders);
    for (const auto& [id, compact] : facts) {
      try {
        fresh_.insert_or_assign(id, objectInfoFromCompact(id, compact, table_));
        ++owner_.report_.inspectedInBatch;
      } catch (const vardle::Error&) {
      }
    }
  }

  // The new facts of a stale object: found earlier, else inspected now.
  const ObjectInfo& newFacts(const std::string& id) {
    auto found = fresh_.find(id);
    if (found != fresh_.end()) return found->second;
    ++owner_.report_.inspectedOneByOne;
    return fresh_.insert_or_assign(id, inspectObject(*graph_, id)).first->second;
  }

  // The new facts of a stale object, taken out of the run's fresh facts for
  // the rebuild, which needs them nowhere else once stored: no object's facts
  // are held twice while the store fills.
  ObjectInfo takeNewFacts(const std::string& id) {
    newFacts(id);
    return std::move(fresh_.extract(id).mapped());
  }

  // Replaces stored facts; the old facts' rows leave the task list and the new
  // facts' rows join it. A run without sorted rows sorts every row anew from
  // the stored facts, so it notes no rows.
  std::optional<ObjectInfo> replaceFacts(const std::string& id, ObjectInfo facts) {
    std::optional<ObjectInfo> old;
    auto stored = vault_.facts.find(id);
    if (stored != vault_.facts.end()) {
      old = std::move(stored->second);
      if (hadSortedRows_) removedRows_.insert(removedRows_.end(), old->tasks.begin(), old->tasks.end());
    }
    if (hadSortedRows_) addedRows_.insert(addedRows_.end(), facts.tasks.begin(), facts.tasks.end());
    if (stored != vault_.facts.end())
      stored->second = std::move(facts);
    else
      vault_.facts.insert_or_assign(id, std::move(facts));
    changedIds_.push_back(id);
    return old;
  }

  // A few changes patch the aggregate in place of a rebuild.
  bool tryPatch() {
    previousAggregate_ = std::move(vault_.aggregate);
    if (!hadSortedRows_ || !changed_ || changed_->size() > kPatchLimit || !previousAggregate_ ||
        previousAggregate_->generation != previous_) {
      mark("patch");
      return false;
    }
    const auto bases = baseTypesOf(*previousAggregate_->documentTypes);
    std::vector<std::string> stale;
    for (const std::string& id : changed_->inOrder()) {
      const auto heads = graph_->heads(id);
      const auto stored = vault_.facts.find(id);
      const ObjectInfo* old = stored == vault_.facts.end() ? nullptr : &stored->second;
      if (old && old->revisionKey == currentRevisionKey(heads)) continue;
      const ObjectInfo& now = newFacts(id);
      if (!qualifiesForPatch(old) || !qualifiesForPatch(&now) ||
          !sameMeeting(meetingOf(old, bases), meetingOf(&now, bases))) {
        mark("patch");
        return false;
      }
      stale.push_back(id);
    }
    std::vector<Change> changes;
    for (const std::string& id : stale) {
      const ObjectInfo& now = fresh_.at(id);
      changes.push_back(Change{id, replaceFacts(id, now), &now});
    }
    previousSummaries_ = previousAggregate_->summaries;
    aggregate_ = patchedAggregate(*previousAggregate_, changes, graph_->generation());
    previousAggregate_.reset();
    patchedIds_ = stale;
    owner_.report_.aggregatePatched = true;
    mark("patch");
    return true;
  }

  // What the second lane of a rebuild works out from the current facts: the
  // live documents' titles, the members of each project and topic in title
  // order, and, for a run without sorted rows, every task row in task order.
  struct MemberLane {
    std::unordered_map<std::string, std::string> titles;
    IdListMap members;
    std::optional<TaskRows> tasks;
    // The members equal the hint's: the list orders need no new file for them.
    bool membersAsHinted = false;
  };

  // Reads nothing but `objects` (the current facts in bulk order) and the
  // hints, so that it may run on a thread of its own beside the first lane.
  static MemberLane membersAndTasks(const std::vector<const ObjectInfo*>& objects,
                                    const std::vector<std::string>& ids, const IdListMap* hintByEntity,
                                    const IdList* taskHint, bool collectTasks) {
    MemberLane lane;
    lane.titles.reserve(objects.size());
    if (hintByEntity) lane.members.reserve(hintByEntity->size());
    TaskRows tasks;
    for (std::size_t i = 0; i < objects.size(); ++i) {
      const ObjectInfo& info = *objects[i];
      if (collectTasks) tasks.insert(tasks.end(), info.tasks.begin(), info.tasks.end());
      if (!isLive(info)) continue;
      if (info.title) lane.titles.insert_or_assign(ids[i], *info.title);
      for (const std::string& container : info.containers)
        lane.members[container].push_back(ids[i]);
    }
    SortKeys titles(lane.titles);
    for (auto& [container, list] : lane.members) {
      // Many a container holds a single document: that list is sorted.
      if (list.size() < 2) continue;
      const IdList* previousOrder = nullptr;
      if (hintByEntity)
        if (const auto found = hintByEntity->find(container); found != hintByEntity->end())
          previousOrder = &found->second;
      list = sortWithHint(
          std::move(list), previousOrder, [](const std::string& id) -> const std::string& { return id; },
          [&](const std::string& a, const std::string& b) { return titles.compare(a, b); });
    }
    lane.membersAsHinted = hintByEntity && *hintByEntity == lane.members;
    if (collectTasks) lane.tasks = sortTasksWithHint(std::move(tasks), taskHint);
    return lane;
  }

  // The rebuild of the aggregate, in two lanes once the stale facts are taken anew: this
  // thread works out the summaries, names, settings and named lists while a
  // job (with a second processor) works out the members and the task rows.
  void rebuild() {
    const std::vector<std::string>& ids = graph_->bulkOrder();
    std::vector<const ObjectInfo*> objects;
    objects.reserve(ids.size());
    // The walk for stale facts covered the same ids: what it found current is.
    const bool walked = currentFacts_.size() == ids.size();
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const std::string& id = ids[i];
      if (walked && currentFacts_[i]) {
        objects.push_back(currentFacts_[i]);
        continue;
      }
      auto stored = vault_.facts.find(id);
      if (stored == vault_.facts.end() || stale_.contains(id)) {
        ObjectInfo now = takeNewFacts(id);
        const bool term = kindOf(now) == "term";
        const auto old = replaceFacts(id, std::move(now));
        if ((old && kindOf(*old) == "term") || term) termsChanged_ = true;
        stored = vault_.facts.find(id);
      }
      objects.push_back(&stored->second);
    }

    // Orders: the previous aggregate's, else the file's.
    std::optional<ListOrders> hints;
    if (previousAggregate_) {
      hints = previousAggregate_->orders();
    } else {
      hints = orderFile(beside_.listFile, beside_.listOrders, loadListOrders);
    }
    if (!hadSortedRows_) taskHint_ = orderFile(beside_.taskFile, beside_.taskOrder, loadTaskOrder);
    const ListOrders none;
    const ListOrders& hint = hints ? *hints : none;
    const auto lane = [&objects, &ids, byEntity = hint.byEntity.get(),
                       tasks = taskHint_ ? &*taskHint_ : nullptr, collect = !hadSortedRows_] {
      return membersAndTasks(objects, ids, byEntity, tasks, collect);
    };
    std::future<MemberLane> beside;
    if (vardle::worker::processorCount() > 1) beside = besideOrNow(lane, "projection-lane");
    std::shared_ptr<ProjectionAggregate> aggregate;
    try {
      aggregate = namedLists(objects, ids, hint);
    } catch (...) {
      // The lane reads the facts and the hints: it ends before they go.
      if (beside.valid()) beside.wait();
      throw;
    }
    MemberLane members = beside.valid() ? beside.get() : lane();
    aggregate->titles = std::move(members.titles);
    aggregate->membersByContainer = std::make_shared<const IdListMap>(std::move(members.members));
    sortedRows_ = std::move(members.tasks);
    if (!previousAggregate_) {
      ListOrders made = aggregate->orders();
      // Compared by the lane already.
      if (members.membersAsHinted) made.byEntity = hint.byEntity;
      if (!hints || !sameOrders(*hints, made))
        owner_.pendingListOrders_.insert_or_assign(cacheFolder_, aggregate->orders());
    }
    aggregate_ = std::move(aggregate);
  }

  // The first lane: everything of the aggregate but titles and members.
  std::shared_ptr<ProjectionAggregate> namedLists(const std::vector<const ObjectInfo*>& objects,
                                                  const std::vector<std::string>& ids,
                                                  const ListOrders& hint) {
    auto aggregate = std::make_shared<ProjectionAggregate>();
    aggregate->generation = graph_->generation();
    auto summaries = std::make_shared<vardle::SummaryMap>();
    IdList people, projects, topics, terms, savedViews;
    DocumentTypes documentTypes;
    std::vector<const MeetingInfo*> meetings;
    typing::TermTriggerSources termSources;
    for (std::size_t i = 0; i < objects.size(); ++i) {
      const std::string& id = ids[i];
      const ObjectInfo& info = *objects[i];
      if (!info.summary) continue;
      summaries->set(id, *info.summary);
      if (info.deleted) continue;
      if (info.name) aggregate->names.insert_or_assign(id, *info.name);
      takeSettings(*aggregate, info);
      const std::string kind = kindOf(info);
      if (kind == "person") {
        if (!info.archived) people.push_back(id);
      } else if (kind == "project") {
        if (!info.archived) projects.push_back(id);
      } else if (kind == "topic") {
        if (!info.archived) topics.push_back(id);
      } else if (kind == "term") {
        terms.push_back(id);
        if (info.termSource) termSources.push_back(info.termSource.source);
      } else if (kind == "saved_view") {
        savedViews.push_back(id);
      } else if (kind == "document_type") {
        if (info.documentTypeKey && info.documentType)
          documentTypes.insert_or_assign(*info.documentTypeKey, *info.documentType);
      } else if (info.meeting) {
        meetings.push_back(&*info.meeting);
      }
    }
    mark("loop");

    SortKeys names(aggregate->names);
    aggregate->people = sortedIds(std::move(people), hint.people, names);
    const auto bases = baseTypesOf(documentTypes);
    IdListMap meetingsByPerson;
    for (const MeetingInfo* meeting : meetings) {
      if (vardle::document_templates::baseDocumentTypeOf(meeting->documentType, bases) != "meeting") continue;
      for (const Json& participant : meeting->participantIds.asArray())
        if (participant.isString()) meetingsByPerson[participant.asString()].push_back(meeting->documentId);
    }
    aggregate->projects = sortedIds(std::move(projects), hint.projects, names);
    aggregate->topics = sortedIds(std::move(topics), hint.topics, names);
    aggregate->terms = sortedIds(std::move(terms), hint.terms, names);
    aggregate->savedViews = sortedIds(std::move(savedViews), hint.savedViews, names);
    aggregate->summaries = std::move(summaries);
    aggregate->documentTypes = std::make_shared<const DocumentTypes>(std::move(documentTypes));
    aggregate->meetingsByPerson = std::make_shared<const IdListMap>(std::move(meetingsByPerson));
    aggregate->termSources = std::make_shared<const typing::TermTriggerSources>(std::move(termSources));
    return aggregate;
  }

  static void takeSettings(ProjectionAggregate& aggregate, const ObjectInfo& info) {
    if (!info.taskInboxDocumentId) return;
    if (aggregate.taskInboxDocumentId && *aggregate.taskInboxDocumentId != *info.taskInboxDocumentId)
      throw vardle::FormatError(kAmbiguousTaskInbox);
    if (aggregate.timeZone && info.timeZone && *aggregate.timeZone != *info.timeZone)
      throw vardle::FormatError(kAmbiguousTimeZone);
    aggregate.taskInboxDocumentId = info.taskInboxDocumentId;
    aggregate.timeZone = info.timeZone;
  }

  // The aggregate kept as the vault's.
  void storeAggregate() {
    vault_.aggregate = aggregate_;
    vault_.projectedGeneration = graph_->generation();
  }

  // The term triggers, made again only when the terms changed.
  void updateTermTriggers() {
    auto& triggers = vault_.termTriggers;
    if (triggers && !termsChanged_ && triggers->sources->size() == aggregate_->termSources->size()) return;
    triggers = TermTriggers{triggers ? triggers->version + 1 : 1, aggregate_->termSources};
  }

  // The task rows in task order.
  void updateTaskRows() {
    if (hadSortedRows_) {
      // An edit that leaves a document's tasks as they were keeps the rows,
      // the very same object.
      dropUnchangedRows(removedRows_, addedRows_);
      if (!removedRows_.empty() || !addedRows_.empty()) {
        auto rows = std::make_shared<TaskRows>(*vault_.sortedTasks);
        applyTaskDelta(*rows, removedRows_, addedRows_);
        vault_.sortedTasks = std::move(rows);
      }
      vault_.lastTaskDelta = TaskDelta{removedRows_, addedRows_};
    } else {
      // A run without sorted rows rebuilds, and its second lane sorted them.
      auto rows = std::make_shared<TaskRows>(std::move(*sortedRows_));
      sortedRows_.reset();
      const std::optional<IdList>& saved = taskHint_;
      bool same = saved && saved->size() == rows->size();
      for (std::size_t i = 0; same && i < rows->size(); ++i)
        same = (*saved)[i] == (*rows)[i].taskId;
      if (!same) {
        IdList order;
        order.reserve(rows->size());
        for (const auto& row : *rows)
          order.push_back(row.taskId);
        owner_.pendingTaskOrders_.insert_or_assign(cacheFolder_, std::move(order));
      }
      vault_.sortedTasks = std::move(rows);
      vault_.lastTaskDelta.reset();
    }
    mark("sort");
  }

  // The projection files' save queued, when anything changed.
  void queueSave() {
    owner_.report_.changedIds = changedIds_;
    if (!changedIds_.empty() || rewriteProjectionCache_) {
      ProjectionStore& store = owner_.stores_[cacheFolder_];
      store.recentIds.insert(changedIds_.begin(), changedIds_.end());
      GraphProjections* owner = &owner_;
      owner_.pendingProjectionSaves_.insert_or_assign(cacheFolder_, [owner, folder = cacheFolder_,
                                                                     vaultPath = vaultPath_] {
        const auto vault = owner->vaults_.find(vaultPath);
        const auto store = owner->stores_.find(folder);
        if (vault == owner->vaults_.end() || store == owner->stores_.end()) return;
        saveProjectionCache(*owner->files_, folder, vault->second->facts, store->second, owner->nowMicros());
      });
    }
    mark("save");
  }

  // The summaries attached to the graph's heads.
  void attachSummaries(bool patched) {
    if (patched)
      graph_->attachSummaries(aggregate_->summaries, previousSummaries_, patchedIds_);
    else
      graph_->attachSummaries(aggregate_->summaries, nullptr, std::nullopt);
  }

  // The read models, from the aggregate and the heads.
  void buildReadModels() {
    std::optional<ReadModelBase> base = std::move(vault_.readModelBase);
    vault_.readModelBase.reset();
    std::optional<ReadModelBase> next;
    if (hadSortedRows_ && changed_ && base && base->generation == previous_) {
      next = patchedReadModels(*base, *graph_, aggregate_->summaries, changedIds_, removedRows_, addedRows_);
      owner_.report_.readModelsPatched = next.has_value();
    }
    if (!next) {
      // The walk for stale facts asked the graph for these heads already.
      const KnownHeads known = [this](const std::string& id) -> const std::vector<vardle::RevisionStatePtr>* {
        const auto found = knownHeads_.find(id);
        return found == knownHeads_.end() ? nullptr : &found->second;
      };
      next = vault_worker::readModelBaseOf(*graph_, aggregate_->summaries, *vault_.sortedTasks, known);
    }
    vault_.readModelBase = std::move(next);
  }

  void emitTiming() {
    if (entries_.empty()) return;
    std::string line = "graph_projections";
    for (const std::string& entry : entries_)
      line += " " + entry;
    writeTimingLine(owner_.environment_, line);
  }

  ProjectionResult result() const {
    const ProjectionAggregate& a = *aggregate_;
    return ProjectionResult{graph_,
                            vault_.sortedTasks,
                            a.people,
                            a.meetingsByPerson,
                            a.projects,
                            a.topics,
                            a.terms,
                            a.savedViews,
                            a.membersByContainer,
                            a.taskInboxDocumentId,
                            a.timeZone.value_or("UTC"),
                            a.documentTypes,
                            vault_.readModelBase->models};
  }

  GraphProjections& owner_;
  VaultMemory& vault_;
  const std::string& vaultPath_;
  const std::string& cacheFolder_;
  bool timing_ = false;
  std::shared_ptr<const vardle::worker::Clock> clock_;
  vardle::worker::TimePoint lastMark_;
  std::vector<std::string> entries_;

  std::shared_ptr<VaultGraph> graph_;
  vardle::head_facts::EncodedFacts readFacts_;
  vardle::task_projection::SharingTable table_;
  bool hadSortedRows_ = false;
  std::optional<std::int64_t> previous_;
  std::optional<vardle::ObjectIdSet> changed_;
  std::unordered_map<std::string, ObjectInfo> fresh_;
  // The files read beside the open.
  BesideRead beside_;
  // The heads the walk for stale facts found, by views of the ids it walked
  // (the graph's own lists, which live as long as the graph).
  std::unordered_map<std::string_view, std::vector<vardle::RevisionStatePtr>> knownHeads_;
  // Ids whose stored facts the walk for stale facts found missing or out of date.
  std::unordered_set<std::string> stale_;
  // A walk over every object (none changed since a known generation): the
  // stored facts it found current, by the position of the id in the graph's
  // bulk order, null where they were stale or missing. The facts stay where
  // they are until the rebuild, which takes them from here.
  std::vector<const ObjectInfo*> currentFacts_;
  std::shared_ptr<ProjectionAggregate> previousAggregate_;
  std::shared_ptr<ProjectionAggregate> aggregate_;
  SharedSummaries previousSummaries_;
  std::vector<std::string> patchedIds_;
  std::vector<std::string> changedIds_;
  TaskRows removedRows_, addedRows_;
  // The task rows in task order of a run without sorted rows, and the order
  // the task order file gave them.
  std::optional<TaskRows> sortedRows_;
  std::optional<IdList> taskHint_;
  bool termsChanged_ = false;
  // A projection cache file was there but could not be used.
  bool rewriteProjectionCache_ = false;
};

GraphProjections::GraphProjections(ProjectionEnvironment environment)
    : environment_(std::move(environment)), files_(environment_.files) {
  if (!environment_.clock) environment_.clock = vardle::worker::systemClock();
}

GraphProjections::~GraphProjections() = default;

ProjectionResult GraphProjections::run(const std::string& vaultPath, const std::string& cacheFolder,
                                       const std::shared_ptr<vardle::VaultGraphMemo>& memo,
                                       const vardle::VaultWriter* writer) {
  return runWith(vaultPath, cacheFolder, memo, nullptr, writer);
}

ProjectionResult GraphProjections::runOnGraph(const std::string& vaultPath, const std::string& cacheFolder,
                                              std::shared_ptr<vardle::VaultGraph> graph) {
  return runWith(vaultPath, cacheFolder, nullptr, std::move(graph), nullptr);
}

ProjectionResult GraphProjections::runWith(const std::string& vaultPath, const std::string& cacheFolder,
                                           const std::shared_ptr<vardle::VaultGraphMemo>& memo,
                                           std::shared_ptr<vardle::VaultGraph> graph,
                                           const vardle::VaultWriter* writer) {
  report_ = {};
  auto& slot = vaults_[vaultPath];
  if (!slot) slot = std::make_unique<VaultMemory>();
  slot->cacheFolder = cacheFolder;
  Run run(*this, *slot, vaultPath, cacheFolder);
  return run.run(memo, std::move(graph), writer);
}

void GraphProjections::runPendingSaves(const std::string& cacheFolder) {
  if (auto save = pendingProjectionSaves_.extract(cacheFolder)) save.mapped()();
  if (auto order = pendingTaskOrders_.extract(cacheFolder))
    saveTaskOrder(*files_, cacheFolder, order.mapped(), nowMicros());
  if (auto orders = pendingListOrders_.extract(cacheFolder))
    saveListOrders(*files_, cacheFolder, orders.mapped(), nowMicros());
}

void GraphProjections::forget(const std::string& vaultPath) {
  const auto found = vaults_.find(vaultPath);
  if (found == vaults_.end()) return;
  const std::string folder = found->second->cacheFolder;
  vaults_.erase(found);
  stores_.erase(folder);
  pendingProjectionSaves_.erase(folder);
  pendingListOrders_.erase(folder);
  pendingTaskOrders_.erase(folder);
}

const ProjectionAggregate* GraphProjections::aggregateOf(const std::string& vaultPath) const {
  const auto found = vaults_.find(vaultPath);
  return found == vaults_.end() ? nullptr : found->second->aggregate.get();
}

const ReadModelBase* GraphProjections::readModelBaseOf(const std::string& vaultPath) const {
  const auto found = vaults_.find(vaultPath);
  if (found == vaults_.end() || !found->second->readModelBase) return nullptr;
  return &*found->second->readModelBase;
}

SharedTaskRows GraphProjections::sortedTasksOf(const std::string& vaultPath) const {
  const auto found = vaults_.find(vaultPath);
  return found == vaults_.end() ? nullptr : found->second->sortedTasks;
}

const std::optional<TaskDelta>* GraphProjections::lastTaskDeltaOf(const std::string& vaultPath) const {
  const auto found = vaults_.find(vaultPath);
  return found == vaults_.end() ? nullptr : &found->second->lastTaskDelta;
}

std::optional<TermTriggers> GraphProjections::termTriggersOf(const std::string& vaultPath) const {
  const auto found = vaults_.find(vaultPath);
  return found == vaults_.end() ? std::nullopt : found->second->termTriggers;
}

std::optional<std::int64_t> GraphProjections::projectedGenerationOf(const std::string& vaultPath) const {
  const auto found = vaults_.find(vaultPath);
  return found == vaults_.end() ? std::nullopt : found->second->projectedGeneration;
}

const FactsMap* GraphProjections::factsOf(const std::string& vaultPath) const {
  const auto found = vaults_.find(vaultPath);
  return found == vaults_.end() || !found->second->projectedGeneration ? nullptr : &found->second->facts;
}

const ProjectionStore* GraphProjections::storeOf(const std::string& cacheFolder) const {
  const auto found = stores_.find(cacheFolder);
  return found == stores_.end() ? nullptr : &found->second;
}

bool GraphProjections::hasPendingSave(const std::string& cacheFolder) const {
  return pendingProjectionSaves_.contains(cacheFolder) || pendingListOrders_.contains(cacheFolder) ||
         pendingTaskOrders_.contains(cacheFolder);
}

}  // namespace qavro::vault_worker
