// Two replicas of one vault commit a seeded random mix of saves: new objects
// of many kinds, document edits that the writer stores as deltas or as
// snapshots, trash and restore, commits racing on one head (a conflict),
// commits that end a conflict, and stale commits that must be refused. The
// test keeps its own model of every object's heads and of the state behind
// each head, and holds the reopened revision graph against it along the way.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "filesystem_test_support.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/document_templates.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/iso8601.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/vault_layout.h"
#include "vardle_storage/writer/materialized_copy.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/processor_count.h"
#include "vardle_testkit/writer_sources.h"
#include "writer_test_support.h"

using namespace vardle;
using storage_test::filesBelow;
using storage_test::ScratchDirectory;
using testkit::Rng;

namespace {

constexpr std::array<std::string_view, 16> kWords = {
    "Anfrage", "Budget",  "Entwurf", "Freigabe", "Kunde",  "Lieferung", "Meilenstein", "Notiz",
    "Plan",    "Prüfung", "Risiko",  "Sitzung",  "Termin", "Umsetzung", "Vertrag",     "Ziel"};

std::string words(Rng& rng, int low, int high) {
  std::string text;
  const int count = rng.between(low, high);
  for (int i = 0; i < count; ++i) {
    if (!text.empty()) text += ' ';
    text += kWords[rng.below(kWords.size())];
  }
  return text;
}

std::string canonicalText(const Json& value) { return canonical::canonicalJson(value); }

Json stringList(const std::vector<std::string>& items) {
  JsonArray list;
  for (const std::string& item : items)
    list.emplace_back(item);
  return Json(std::move(list));
}

Json textRuns(const std::string& text) {
  return Json::array({Json::object({{"kind", "text"}, {"text", Json(text)}, {"marks", Json::object()}})});
}

Json newBlock(const std::string& id, std::string_view type, Json attrs, Json runs) {
  return Json::object({{"id", Json(id)},
                       {"type", Json(type)},
                       {"attrs", std::move(attrs)},
                       {"runs", std::move(runs)},
                       {"children", Json::array()},
                       {"extensions", Json::object()}});
}

Json openTask() {
  return Json::object({{"task", Json::object({{"status", "todo"},
                                              {"priority", "normal"},
                                              {"plannedDate", nullptr},
                                              {"due", nullptr},
                                              {"assigneeIds", Json::array()},
                                              {"completedAt", nullptr},
                                              {"reminders", Json::array()},
                                              {"recurrence", nullptr}})}});
}

// The state with `change` applied to a private copy of its `data`.
Json withData(const Json& state, const std::function<void(JsonObject&)>& change) {
  Json copy = state;
  Json data = state["data"];
  change(data.mutableObject());
  copy.mutableObject().set("data", std::move(data));
  return copy;
}

// The same for the `blocksById` map and `rootBlockIds` list of a document.
Json withBlocks(const Json& state, const std::function<void(JsonObject& blocks, JsonArray& roots)>& change) {
  return withData(state, [&](JsonObject& data) {
    Json blocks = data.get("blocksById");
    Json roots = data.get("rootBlockIds");
    change(blocks.mutableObject(), roots.mutableArray());
    data.set("blocksById", std::move(blocks));
    data.set("rootBlockIds", std::move(roots));
  });
}

std::vector<std::string> blockIdsWhere(const Json& state, const std::function<bool(const Json&)>& wanted) {
  std::vector<std::string> ids;
  for (const auto& [id, block] : state["data"]["blocksById"].asObject()) {
    if (wanted(block)) ids.push_back(id);
  }
  return ids;
}

bool hasTextRuns(const Json& block) {
  static const std::set<std::string> kTypes = {"paragraph", "heading", "bullet_item", "numbered_item",
                                               "task",      "quote",   "callout"};
  return kTypes.contains(block["type"].asString());
}

void removeSubtree(JsonObject& blocks, const std::string& rootId) {
  std::vector<std::string> pending{rootId};
  while (!pending.empty()) {
    const std::string id = pending.back();
    pending.pop_back();
    const Json block = blocks.get(id);
    for (const Json& child : block["children"].asArray())
      pending.push_back(child.asString());
    blocks.erase(id);
  }
}

// A vault clock that moves on by a millisecond at each reading, shared by
// both replicas and by the documents the test builds, from 2027-01-01.
class SteppingClock {
 public:
  SteppingClock() { clock_->stepEachReading(std::chrono::milliseconds(1)); }
  worker::Instant now() const { return clock_->wallNow(); }
  std::string text() const { return iso8601::writeUtc(now()); }

  // The clock, with fresh ids drawn from `seed`.
  VaultWriter::Sources sources(std::uint64_t seed) const {
    auto rng = std::make_shared<Rng>(seed);
    return {.clock = clock_, .newId = [rng] { return rng->uuid(); }, .fileSystem = FileSystem::posix()};
  }

 private:
  std::shared_ptr<worker::ManualClock> clock_ =
      std::make_shared<worker::ManualClock>(worker::Instant{std::chrono::seconds(1798761600)});
};

struct ObjectModel {
  std::string kind;
  // Revision hash of each head to the state committed there.
  std::map<std::string, Json> heads;
  // The revision the materialized copy shows: the last one written here.
  std::string copyRevision;
  Json copyState;

  std::vector<std::string> headHashes() const {
    std::vector<std::string> hashes;
    for (const auto& [hash, state] : heads)
      hashes.push_back(hash);
    return hashes;
  }
};

struct Tally {
  int deltas = 0;
  int documentSnapshots = 0;  // document edits with one parent stored whole
  int merges = 0;
  int conflicts = 0;
  int staleRefusals = 0;
  int multiStateCommits = 0;
};

class ReplicaRun {
 public:
  ReplicaRun(const std::string& root, std::uint64_t seed) : rng_(seed), vault_(root + "/vault") {
    VaultWriter::create(vault_, root + "/creator", {}, clock_.sources(seed + 1));
    devices_ = {root + "/device-a", root + "/device-b"};
    replicas_.push_back(VaultWriter::open(vault_, devices_[0], replicaSources(seed + 2)));
    replicas_.push_back(VaultWriter::open(vault_, devices_[1], replicaSources(seed + 3)));
    const auto graph = testkit::openGraph(vault_);
    for (const std::string& id : graph->objectIds()) {
      ObjectModel& object = objects_[id];
      const RevisionStatePtr head = graph->heads(id).front();
      object.kind = head->state()["kind"].asString();
      object.heads[head->revisionHash()] = head->state();
      object.copyRevision = head->revisionHash();
      object.copyState = head->state();
      order_.push_back(id);
    }
  }

  const Tally& tally() const { return tally_; }

  // The clock and ids from `seed`, with the step hook of the run.
  VaultWriter::Sources replicaSources(std::uint64_t seed) const {
    return testkit::withStepHookSlot(clock_.sources(seed), duringStep_);
  }

  // The replica's writer opened again, as after a restart of the app: same
  // replica id, nothing remembered of earlier saves, so its next saves take
  // their delta bases and chain lengths from the graph.
  void restartReplica(std::size_t index) {
    const std::string replicaId = replicas_[index].replicaId();
    replicas_[index] = VaultWriter::open(vault_, devices_[index], replicaSources(rng_.next()));
    EXPECT_EQ(replicas_[index].replicaId(), replicaId);
  }

  const std::vector<VaultWriter>& replicas() const { return replicas_; }

  // One random operation.
  void step() {
    const int roll = rng_.between(0, 99);
    if (roll < 10) return createDocuments();
    if (roll < 16) return createOther();
    if (roll < 58) return editDocuments();
    if (roll < 64) return editOther();
    if (roll < 69) return trashOrRestore();
    if (roll < 79) return race();
    if (roll < 93) return resolve();
    return staleCommit();
  }

  // The reopened graph against the model: no issues, nothing unresolved,
  // exactly the model's objects, heads and head states, and every
  // materialized copy showing the last revision written of its object.
  void verifyVault() const {
    const auto graph = testkit::openGraph(vault_);
    EXPECT_EQ(graph->issues(), std::vector<std::string>{});
    EXPECT_TRUE(graph->unresolved().empty());
    std::set<std::string> graphIds(graph->objectIds().begin(), graph->objectIds().end());
    std::set<std::string> modelIds;
    for (const auto& [id, object] : objects_)
      modelIds.insert(id);
    EXPECT_EQ(graphIds, modelIds);

    for (const auto& [id, object] : objects_) {
      SCOPED_TRACE(object.kind + " " + id);
      std::map<std::string, std::string> heads;
      for (const RevisionStatePtr& head : graph->heads(id))
        heads[head->revisionHash()] = canonicalText(head->state());
      std::map<std::string, std::string> expected;
      for (const auto& [hash, state] : object.heads)
        expected[hash] = canonicalText(state);
      EXPECT_EQ(heads, expected);

      const Json copy = strict_json::readVaultJsonFile(*vardle::FileSystem::posix(),
                                                       materialized_copy::copyPath(vault_, object.copyState));
      EXPECT_EQ(copy["displayRevisionHash"], Json(object.copyRevision));
      EXPECT_EQ(canonicalText(copy["state"]), canonicalText(object.copyState));
    }
  }

 private:
  VaultWriter& anyReplica() { return replicas_[rng_.below(replicas_.size())]; }
  VaultWriter& otherReplica(const VaultWriter& one) {
    return &one == &replicas_[0] ? replicas_[1] : replicas_[0];
  }

  std::string newId() { return rng_.uuid(); }

  std::vector<std::string> idsWhere(const std::function<bool(const ObjectModel&)>& wanted) const {
    std::vector<std::string> ids;
    for (const std::string& id : order_) {
      if (wanted(objects_.at(id))) ids.push_back(id);
    }
    return ids;
  }
  // None when no object fits.
  std::optional<std::string> pick(const std::vector<std::string>& ids) {
    if (ids.empty()) return std::nullopt;
    return ids[rng_.below(ids.size())];
  }
  static bool singleDocument(const ObjectModel& object) {
    return object.kind == "document" && object.heads.size() == 1;
  }
  static bool singleOther(const ObjectModel& object) {
    return object.kind != "document" && object.heads.size() == 1;
  }
  const Json& onlyHead(const std::string& id) const { return objects_.at(id).heads.begin()->second; }

  // --- Building states ------------------------------------------------------

  Json newDocument() {
    const int roll = rng_.between(0, 99);
    if (roll < 45) return testkit::documentState(rng_.between(1, 8), rng_.next());
    if (roll < 55) return testkit::meetingNoteState(rng_.between(2, 6), rng_.next());
    static constexpr std::array<std::string_view, 4> kTypes = {"note", "knowledge", "meeting", "decision"};
    const std::string_view type = kTypes[rng_.below(kTypes.size())];
    const document_templates::IdSource ids = [this] { return newId(); };
    const Json blueprint = document_templates::builtInBlueprint(type, ids);
    return document_templates::instantiateBlueprint(blueprint, type, "2027-01-04", clock_.now(), std::nullopt,
                                                    "Europe/Berlin", words(rng_, 1, 3), ids)
        .state;
  }

  Json newOther() {
    static constexpr std::array<std::string_view, 7> kKinds = {
        "person", "project", "topic", "term", "saved_view", "document_type", "template"};
    const std::string_view kind = kKinds[rng_.below(kKinds.size())];
    const document_templates::IdSource ids = [this] { return newId(); };
    if (kind == "document_type") {
      return document_templates::documentTypeState(clock_.now(), "knowledge", "book", words(rng_, 1, 2),
                                                   std::nullopt, ids);
    }
    if (kind == "template") {
      return document_templates::templateState(clock_.now(),
                                               document_templates::builtInBlueprint("decision", ids),
                                               words(rng_, 1, 2), std::nullopt, ids);
    }
    return testkit::aggregate(kind, rng_.next());
  }

  // One random edit of a document: a new title, one block's text, blocks
  // added or removed, a task done or reopened, or every block replaced.
  Json editedDocument(const Json& state) {
    const int roll = rng_.between(0, 99);
    if (roll < 12) {
      return withData(state, [&](JsonObject& data) { data.set("title", Json(words(rng_, 1, 4))); });
    }
    if (roll < 45) {
      const std::vector<std::string> ids = blockIdsWhere(state, hasTextRuns);
      if (!ids.empty()) {
        const std::string id = ids[rng_.below(ids.size())];
        return withBlocks(state, [&](JsonObject& blocks, JsonArray&) {
          Json block = blocks.get(id);
          block.mutableObject().set("runs", textRuns(words(rng_, 2, 9)));
          blocks.set(id, std::move(block));
        });
      }
    }
    if (roll >= 45 && roll < 60 && !state["data"]["rootBlockIds"].asArray().empty()) {
      const JsonArray& roots = state["data"]["rootBlockIds"].asArray();
      const std::string victim = roots[rng_.below(roots.size())].asString();
      return withBlocks(state, [&](JsonObject& blocks, JsonArray& rootIds) {
        removeSubtree(blocks, victim);
        std::erase_if(rootIds, [&](const Json& id) { return id.asString() == victim; });
      });
    }
    if (roll >= 60 && roll < 72) {
      const std::vector<std::string> tasks =
          blockIdsWhere(state, [](const Json& block) { return block["type"] == Json("task"); });
      if (!tasks.empty()) {
        const std::string id = tasks[rng_.below(tasks.size())];
        const std::string completedAt = clock_.text();
        return withBlocks(state, [&](JsonObject& blocks, JsonArray&) {
          Json block = blocks.get(id);
          Json attrs = block["attrs"];
          Json task = attrs["task"];
          const bool done = task["status"] == Json("done");
          task.mutableObject().set("status", done ? "todo" : "done");
          task.mutableObject().set("completedAt", done ? Json() : Json(completedAt));
          attrs.mutableObject().set("task", std::move(task));
          block.mutableObject().set("attrs", std::move(attrs));
          blocks.set(id, std::move(block));
        });
      }
    }
    if (roll >= 92) {
      // Most of the text replaced: a delta would be no smaller than the state.
      return withBlocks(state, [&](JsonObject& blocks, JsonArray& roots) {
        blocks.clear();
        roots.clear();
        const int count = rng_.between(2, 6);
        for (int i = 0; i < count; ++i) {
          const std::string id = newId();
          blocks.set(id, newBlock(id, "paragraph", Json::object(), textRuns(words(rng_, 6, 14))));
          roots.emplace_back(id);
        }
      });
    }
    return withBlocks(state, [&](JsonObject& blocks, JsonArray& roots) {
      const int count = rng_.between(1, 3);
      for (int i = 0; i < count; ++i) {
        const std::string id = newId();
        const int type = rng_.between(0, 2);
        Json block = type == 0 ? newBlock(id, "paragraph", Json::object(), textRuns(words(rng_, 1, 8)))
                     : type == 1
                         ? newBlock(id, "task", openTask(), textRuns(words(rng_, 1, 4)))
                         : newBlock(id, "heading", Json::object({{"level", 2}}), textRuns(words(rng_, 1, 3)));
        blocks.set(id, std::move(block));
        roots.insert(roots.begin() + static_cast<std::ptrdiff_t>(rng_.below(roots.size() + 1)), Json(id));
      }
    });
  }

  Json editedOther(const Json& state) {
    return withData(state, [&](JsonObject& data) {
      if (const Json* name = data.find("name"); name != nullptr && name->isString())
        data.set("name", Json(words(rng_, 1, 3)));
    });
  }

  Json edited(const Json& state) {
    return state["kind"] == Json("document") ? editedDocument(state) : editedOther(state);
  }

  // --- Committing -------------------------------------------------------------

  // Commits `states` through `writer` on the heads the model holds, checks
  // the transaction written and moves the model on. `during`, when given,
  // runs once after the transaction was staged: another replica committing
  // then does not see this one.
  void commit(VaultWriter& writer, std::vector<Json> states, std::string_view operation,
              const std::function<void()>& during = {}) {
    VaultWriter::ExpectedHeads expected;
    std::vector<std::vector<std::string>> parents;
    for (const Json& state : states) {
      const std::string id = state["id"].asString();
      const auto found = objects_.find(id);
      parents.push_back(found == objects_.end() ? std::vector<std::string>{} : found->second.headHashes());
      if (!parents.back().empty()) expected[id] = parents.back();
    }
    VaultCommitOptions options;
    options.operationId = newId();
    bool ran = false;
    if (during) {
      duringStep_ = [&](std::string_view step) {
        if (step != "staged" || ran) return;
        ran = true;
        during();
      };
    }
    std::string hash;
    try {
      hash = writer.beginWrite().commitSnapshots(states, expected, operation, options);
    } catch (...) {
      duringStep_ = nullptr;
      throw;
    }
    duringStep_ = nullptr;
    if (during) {
      EXPECT_TRUE(ran);
    }
    record(writer, options.operationId, hash, states, parents);
  }

  void record(const VaultWriter& writer, const std::string& transactionId, const std::string& hash,
              const std::vector<Json>& states, const std::vector<std::vector<std::string>>& parents) {
    const Json tx = strict_json::readVaultJsonFile(
        *vardle::FileSystem::posix(),
        vault_layout::looseTransactionPath(vault_, writer.replicaId(), transactionId));
    ASSERT_EQ(tx["transactionHash"], Json(hash));
    ASSERT_EQ(tx["revisions"].size(), states.size());
    if (states.size() > 1) ++tally_.multiStateCommits;
    for (std::size_t i = 0; i < states.size(); ++i) {
      const Json& revision = tx["revisions"][i];
      const Json& state = states[i];
      const std::string id = state["id"].asString();
      EXPECT_EQ(revision["objectId"], state["id"]);
      EXPECT_EQ(revision["parents"], stringList(parents[i]));
      EXPECT_EQ(revision["author"]["replicaId"], Json(writer.replicaId()));
      EXPECT_EQ(revision["stateHash"], Json(canonical::jsonHash(state)));
      EXPECT_EQ(state["updatedAt"], revision["authoredAt"]);

      const Json& payload = revision["payload"];
      if (payload["kind"] == Json("document_delta")) {
        // Only a document with one parent may be stored as a delta.
        EXPECT_EQ(state["kind"], Json("document"));
        EXPECT_EQ(parents[i].size(), 1u);
        EXPECT_EQ(payload["baseRevisionHash"], revision["parents"][0]);
        ++tally_.deltas;
      } else {
        EXPECT_EQ(payload["kind"], Json("snapshot"));
        EXPECT_EQ(canonicalText(payload["state"]), canonicalText(state));
        if (state["kind"] == Json("document") && parents[i].size() == 1) ++tally_.documentSnapshots;
        if (parents[i].size() > 1) ++tally_.merges;
      }

      const auto [slot, created] = objects_.try_emplace(id);
      ObjectModel& object = slot->second;
      if (created) {
        object.kind = state["kind"].asString();
        order_.push_back(id);
      }
      // A revision replaces the heads it names; a head it does not name
      // (written meanwhile by the other replica) stays.
      for (const std::string& parent : parents[i])
        object.heads.erase(parent);
      const std::string revisionHash = revision["revisionHash"].asString();
      object.heads[revisionHash] = state;
      object.copyRevision = revisionHash;
      object.copyState = state;
    }
  }

  // --- Operations ---------------------------------------------------------------

  void createDocuments() {
    std::vector<Json> states{newDocument()};
    // Now and then a document and a person or project arrive together.
    if (rng_.chance(25))
      states.push_back(testkit::aggregate(rng_.chance(50) ? "person" : "project", rng_.next()));
    commit(anyReplica(), std::move(states), "create_document");
  }

  void createOther() { commit(anyReplica(), {newOther()}, "create_entity"); }

  void editDocuments() {
    const std::vector<std::string> ids = idsWhere(singleDocument);
    const std::optional<std::string> first = pick(ids);
    if (!first) return createDocuments();
    std::vector<Json> states{editedDocument(onlyHead(*first))};
    // Sometimes two documents change in one save.
    const std::optional<std::string> second = pick(ids);
    if (rng_.chance(10) && *second != *first) states.push_back(editedDocument(onlyHead(*second)));
    commit(anyReplica(), std::move(states), "edit_document");
  }

  void editOther() {
    const std::optional<std::string> id = pick(idsWhere(singleOther));
    if (!id) return createOther();
    commit(anyReplica(), {editedOther(onlyHead(*id))}, "edit_entity");
  }

  void trashOrRestore() {
    const std::optional<std::string> id =
        pick(idsWhere([](const ObjectModel& object) { return object.heads.size() == 1; }));
    if (!id) return;
    const Json& state = onlyHead(*id);
    Json changed = state;
    changed.mutableObject().set("deletedAt", state["deletedAt"].isNull() ? Json(clock_.text()) : Json());
    commit(anyReplica(), {std::move(changed)}, "trash_object");
  }

  // Both replicas edit the same head, each without seeing the other's
  // transaction: the object ends with two heads.
  void race() {
    const std::vector<std::string> documents = idsWhere(singleDocument);
    const std::vector<std::string> others = idsWhere(singleOther);
    const std::optional<std::string> id = pick(rng_.chance(80) && !documents.empty() ? documents : others);
    if (!id) return;
    const Json& base = onlyHead(*id);
    VaultWriter& first = anyReplica();
    VaultWriter& second = otherReplica(first);
    Json mine = edited(base);
    Json theirs = edited(base);
    commit(first, {std::move(mine)}, "edit_document",
           [&] { commit(second, {std::move(theirs)}, "edit_document"); });
    ++tally_.conflicts;
  }

  // A commit expecting every head of a conflicted object ends the conflict
  // with a merge revision. Now and then both replicas resolve it at once,
  // which leaves two merge revisions as the new heads.
  void resolve() {
    const std::optional<std::string> id =
        pick(idsWhere([](const ObjectModel& object) { return object.heads.size() > 1; }));
    if (!id) return editDocuments();
    const ObjectModel& object = objects_.at(*id);
    const auto chosen =
        std::next(object.heads.begin(), static_cast<std::ptrdiff_t>(rng_.below(object.heads.size())));
    Json merged = edited(chosen->second);
    VaultWriter& first = anyReplica();
    if (rng_.chance(20)) {
      Json theirs = edited(std::prev(object.heads.end())->second);
      VaultWriter& second = otherReplica(first);
      commit(first, {std::move(merged)}, "resolve_conflict",
             [&] { commit(second, {std::move(theirs)}, "resolve_conflict"); });
      ++tally_.conflicts;
      return;
    }
    commit(first, {std::move(merged)}, "resolve_conflict");
  }

  // A save based on heads that are no longer the object's heads is refused
  // and writes nothing.
  void staleCommit() {
    const std::optional<std::string> id = pick(order_);
    const ObjectModel& object = objects_.at(*id);
    std::vector<std::string> expected = object.headHashes();
    if (expected.size() > 1)
      expected.pop_back();  // one head of a conflict only
    else if (rng_.chance(50))
      expected.clear();  // taken for a new object
    else
      expected = {rng_.digest()};  // an edit of a revision that was replaced
    std::vector<Json> states{edited(object.heads.begin()->second)};
    const auto before = filesBelow(vault_ + "/revisions");
    VaultWriter& writer = anyReplica();
    VaultCommitOptions options;
    options.operationId = newId();
    storage_test::expectFormatError(
        [&] {
          writer.beginWrite().commitSnapshots(states, {{*id, expected}}, "edit_document", options);
        },
        "Stale aggregate revision");
    EXPECT_EQ(filesBelow(vault_ + "/revisions"), before);
    ++tally_.staleRefusals;
  }

  Rng rng_;
  SteppingClock clock_;
  std::string vault_;
  std::vector<std::string> devices_;  // the per-device vault folder of each replica
  // Called after each write step of any replica while set.
  VaultStepHook duringStep_;
  std::vector<VaultWriter> replicas_;
  std::map<std::string, ObjectModel> objects_;
  std::vector<std::string> order_;  // object ids in the order they appeared
  Tally tally_;
};

// Every save re-opens the whole graph, so the run is quadratic in its length;
// one processor keeps the reading sequential, which is what costs least for
// vaults this small.
class FewProcessors : public testkit::ProcessorCountForTest {
 public:
  FewProcessors() : ProcessorCountForTest(1) {}
};

TEST(VaultWriterReplicas, RandomSavesOfTwoReplicasMatchTheModel) {
  constexpr std::uint64_t kSeed = 20270101;
  constexpr int kSteps = 96;
  constexpr int kCheckEvery = 32;
  const FewProcessors processors;
  ScratchDirectory scratch;
  ReplicaRun run(scratch.path(), kSeed);
  ASSERT_NE(run.replicas()[0].replicaId(), run.replicas()[1].replicaId());
  for (int i = 1; i <= kSteps; ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    try {
      run.step();
    } catch (const std::exception& error) {
      FAIL() << "step " << i << ": " << error.what();
    }
    if (::testing::Test::HasFailure()) return;
    if (i % kCheckEvery == 0) {
      run.verifyVault();
      run.restartReplica(static_cast<std::size_t>(i / kCheckEvery) % 2);
    }
  }
  // The mix reached every path it is meant to exercise.
  const Tally& tally = run.tally();
  EXPECT_GT(tally.deltas, 20);
  EXPECT_GT(tally.documentSnapshots, 0);
  EXPECT_GT(tally.conflicts, 3);
  EXPECT_GT(tally.merges, 3);
  EXPECT_GT(tally.staleRefusals, 0);
  EXPECT_GT(tally.multiStateCommits, 0);
}

// One document saved by the two replicas in turn: each walks the chain in
// the graph through the other's deltas and stops at its own remembered ones,
// and both keep to the one limit of 49 deltas on top of a snapshot.
TEST(VaultWriterReplicas, SavesInTurnShareOneDeltaChain) {
  const FewProcessors processors;
  ScratchDirectory scratch;
  const SteppingClock clock;
  const std::string vault = scratch / "vault";
  VaultWriter::create(vault, scratch / "creator", {}, clock.sources(1));
  std::vector<VaultWriter> replicas{VaultWriter::open(vault, scratch / "device-a", clock.sources(2)),
                                    VaultWriter::open(vault, scratch / "device-b", clock.sources(3))};
  Rng rng(4);
  std::vector<Json> states{testkit::documentState(60, 5)};
  const std::string id = states[0]["id"].asString();
  std::vector<std::string> head;
  std::vector<std::string> kinds;
  for (int save = 0; save <= 51; ++save) {
    VaultWriter& writer = replicas[static_cast<std::size_t>(save) % 2];
    states[0] = withData(states[0], [&](JsonObject& data) { data.set("title", Json(words(rng, 2, 4))); });
    VaultCommitOptions options;
    options.operationId = rng.uuid();
    writer.beginWrite().commitSnapshots(states, {{id, head}}, "edit_document", options);
    const Json revision = strict_json::readVaultJsonFile(
        *vardle::FileSystem::posix(),
        vault_layout::looseTransactionPath(vault, writer.replicaId(), options.operationId))["revisions"][0];
    head = {revision["revisionHash"].asString()};
    kinds.push_back(revision["payload"]["kind"].asString());
  }
  std::vector<std::string> expected(52, "document_delta");
  expected[0] = "snapshot";
  expected[50] = "snapshot";
  EXPECT_EQ(kinds, expected);
  const auto graph = testkit::openGraph(vault);
  EXPECT_FALSE(graph->isIncomplete());
  EXPECT_EQ(canonicalText(graph->heads(id).front()->state()), canonicalText(states[0]));
}

}  // namespace
