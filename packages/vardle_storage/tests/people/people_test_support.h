/*
 * Gives the merge tests their input on two levels. The free functions build single aggregates as
 * JSON, which tests can hand straight to a planner or store with put. WrittenVault adds a real
 * vault in a scratch directory: put and commit write to it, and the readers share one opened graph
 * that each write discards. A state fetched before a write is therefore a snapshot and has to be
 * fetched again afterwards.
 */
#pragma once

// Aggregates of people, meetings, tasks, projects, topics and terms for the
// merge tests, and a vault written through the real writer with a ticking
// clock, reopened for every read.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filesystem_test_support.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/people/merge_write.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/writer_sources.h"
#include "writer_test_support.h"

namespace vardle::people_test {

using testkit::idArray;
using testkit::stringsOf;
// A reference to the function, because a using declaration cannot give it a shorter name.
inline constexpr auto& uid = testkit::numberedId;
using testkit::aggregateEnvelope;
using testkit::paragraphBlock;
using testkit::withDataMember;

inline Json personState(const std::string& id, const std::string& name) {
  return testkit::personAggregate(id, name);
}

inline Json entityState(const std::string& id, const std::string& kind, const std::string& name,
                        Json parentTopicId = Json()) {
  JsonObject data{{"name", Json(name)}, {"description", ""}, {"iconId", "folder"}, {"colorToken", nullptr}};
  // Objects keep the order in which members are set, so the parent goes in between the fixed
  // members. For kinds other than topic the argument is ignored.
  if (kind == "topic") data.set("parentTopicId", std::move(parentTopicId));
  data.set("descriptionDocumentId", Json());
  data.set("archived", false);
  return aggregateEnvelope(id, kind, Json(std::move(data)));
}

inline Json scope(const std::vector<std::string>& projectIds, const std::vector<std::string>& topicIds) {
  return Json::object({{"projectIds", idArray(projectIds)}, {"topicIds", idArray(topicIds)}});
}

// A null scope is allowed and stands for an alias without a scope of its own.
inline Json alias(const std::string& id, const std::string& text, Json aliasScope) {
  return Json::object({{"id", id},
                       {"text", text},
                       {"matchPolicy", "folded"},
                       {"scope", std::move(aliasScope)},
                       {"expansion", nullptr}});
}

inline Json termState(const std::string& id, const std::string& name, Json termScope, JsonArray aliases) {
  return aggregateEnvelope(id, "term",
                           Json::object({{"name", name},
                                         {"description", ""},
                                         {"definitionDocumentId", nullptr},
                                         {"scope", std::move(termScope)},
                                         {"aliases", Json(std::move(aliases))}}));
}

inline Json taskBlock(const std::string& id, const std::string& text,
                      const std::vector<std::string>& assignees) {
  return testkit::blockWithRuns(id, "task", testkit::taskAttrs({.assigneeIds = idArray(assignees)}),
                                Json::array({testkit::textRun(text)}));
}

// A document of the given blocks (all at the root) and data members.
inline Json documentState(const std::string& id, const std::vector<Json>& blocks,
                          std::initializer_list<std::pair<std::string_view, Json>> data = {}) {
  std::vector<std::string> roots;
  for (const Json& block : blocks)
    roots.push_back(block["id"].asString());
  Json state = testkit::smallDocument(id, roots, blocks);
  // The data is copied, edited and put back whole, after the small document has been built;
  // members given by the caller thus replace the ones it came with.
  Json changed = state["data"];
  for (const auto& [key, value] : data)
    changed.mutableObject().set(key, value);
  state.mutableObject().set("data", std::move(changed));
  return state;
}

inline Json meetingWith(const std::vector<std::string>& participants) {
  return Json::object({{"when", nullptr},
                       {"participantIds", idArray(participants)},
                       {"location", nullptr},
                       {"url", nullptr}});
}

using storage_test::expectFormatError;

// A vault created through the real writer; every read reopens it from disk.
class WrittenVault {
 public:
  // sources() runs before the writer exists and reads clock_, which works because scratch_ and
  // clock_ are declared ahead of writer_. The fixed seed yields the same ids on every run.
  WrittenVault() : writer_(VaultWriter::create(scratch_ / "vault", scratch_ / "device", {}, sources(1))) {}

  // A time one second after the previous one.
  worker::Instant now() const { return clock_->wallNow(); }

  // The vault as read from disk after the last commit.
  std::shared_ptr<VaultGraph> graph() const {
    // Opened on first use and kept until put or commit resets it, so several reads between two
    // writes share one graph.
    if (!graph_) graph_ = testkit::openGraph(scratch_ / "vault");
    return graph_;
  }

  // The head state and hash of an object with exactly one head.
  Json head(const std::string& id) const {
    auto heads = graph()->heads(id);
    // This must be an EXPECT, since ASSERT cannot be used in a function that returns a value.
    // After a failure the result is null or the first of several heads.
    EXPECT_EQ(heads.size(), 1u) << id;
    return heads.empty() ? Json() : heads.front()->state();
  }
  std::string headHash(const std::string& id) const {
    auto heads = graph()->heads(id);
    // Unlike head(), this records no failure: none or several heads give an empty string.
    return heads.size() == 1 ? heads.front()->revisionHash() : std::string();
  }

  // Commits new objects, or new versions against their current heads.
  void put(std::vector<Json> states, const std::string& operation = "edit") {
    VaultWriter::ExpectedHeads expected;
    // Taken before the reset below; the heads it lists are what the commit is checked against.
    const auto current = graph();
    for (const Json& state : states) {
      // Stays empty for an object the vault does not have yet, which marks it as new.
      std::vector<std::string> heads;
      for (const auto& head : current->heads(state["id"].asString()))
        heads.push_back(head->revisionHash());
      expected[state["id"].asString()] = heads;
    }
    graph_.reset();
    writer_.beginWrite().commitSnapshots(states, expected, operation);
  }

  std::string commit(const std::vector<merges::MergeWrite>& writes, const std::string& operation) {
    // Without the reset the next read would still show the vault as it was before the commit.
    graph_.reset();
    WriteTransaction transaction = writer_.beginWrite();
    return merges::commitMergeWrites(transaction, writes, operation);
  }

  // The id of the vault's workspace settings.
  std::string settingsId() const {
    const auto current = graph();
    for (const std::string& id : current->objectIds()) {
      // Assumes at least one head for every listed id, as front() on an empty list is undefined.
      if (current->heads(id).front()->state()["kind"] == Json("workspace_settings")) return id;
    }
    return {};
  }

 private:
  // A second per reading, from 2027-01-01T00:00:01Z.
  static std::shared_ptr<worker::ManualClock> steppingClock() {
    auto clock = std::make_shared<worker::ManualClock>(worker::Instant{std::chrono::seconds(1798761601)});
    clock->stepEachReading(std::chrono::seconds(1));
    return clock;
  }
  VaultWriter::Sources sources(std::uint64_t seed) const {
    // Held by shared pointer so that copies of the callback draw from one sequence; with a
    // generator of its own, each copy would repeat the same ids.
    auto rng = std::make_shared<testkit::Rng>(seed);
    return {clock_, [rng] { return rng->uuid(); }, FileSystem::posix()};
  }

  // The order of these members matters: the writer is constructed from the directory and the
  // clock, and it is destroyed before them.
  storage_test::ScratchDirectory scratch_;
  std::shared_ptr<worker::ManualClock> clock_ = steppingClock();
  VaultWriter writer_;
  // Mutable because the const readers fill it on demand.
  mutable std::shared_ptr<VaultGraph> graph_;
};

}  // namespace vardle::people_test
