/*
 * Runs people operations against a real temporary vault and lets a test choose where a commit or a
 * reload goes wrong. Construction reads the vault and puts a session into the container; the
 * operations get that container and a set of hooks. A commit passes through its hook to the
 * writer, while the session stays as it was until a reload builds new contents. The hooks capture
 * the fixture itself, so it must outlive the operations made from it, and flags changed after
 * their creation still take effect.
 */
#pragma once

// A temporary vault behind the people's operations: commits go through the
// real writer (with faults to plant), reloads read the vault from disk.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "desktop_people/people_operations.h"
#include "desktop_state/container.h"
#include "desktop_state/vault_session.h"
#include "vardle_domain/text_case.h"
#include "vardle_storage/vault_messages.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/temporary_vault.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::people::test {

class PeopleVault {
 public:
  // A fault stays planted until the test changes it. The two "before" faults leave the vault
  // unwritten; failAfterWrite reports a failure although the states are already committed.
  enum class Fault { none, failBefore, staleBefore, failAfterWrite };

  PeopleVault() { reload(); }

  // The contents as the vault worker would give them: the graph and the
  // live people by lower-cased name, then id.
  void reload() {
    auto contents = std::make_shared<state::VaultContents>();
    contents->graph = vault.graph();
    for (const std::string& id : contents->graph->objectIds()) {
      const auto summary = contents->graph->summary(id);
      if (!summary || summary->deleted) continue;
      if (summary->kind == "person") contents->people.push_back(id);
      if (summary->kind == "project") contents->projects.push_back(id);
      if (summary->kind == "topic") contents->topics.push_back(id);
      if (summary->kind == "term") contents->terms.push_back(id);
    }
    // An object without a name sorts as the empty string, so ahead of named ones. The id settles
    // equal names: "Ada" with id p2 and "ada" with id p1 come out as p1, p2.
    for (auto* list : {&contents->people, &contents->projects, &contents->topics, &contents->terms})
      std::sort(list->begin(), list->end(), [&](const std::string& a, const std::string& b) {
        return std::make_pair(nameOf(*contents, a), a) < std::make_pair(nameOf(*contents, b), b);
      });
    container.notifier(state::vault_session::vaultSessionProvider)
        .set(std::make_shared<const state::VaultSession>(vault.path(), writer, nullptr, nullptr, contents));
  }

  // Commits states as a new head of their objects, outside the operations.
  void put(std::vector<vardle::Json> states) {
    vardle::VaultWriter::ExpectedHeads heads;
    for (const vardle::Json& state : states) {
      // Looking the id up creates its entry, so a new object goes in with an empty list of
      // expected heads, and one in conflict with all of its heads.
      std::vector<std::string>& expected = heads[state["id"].asString()];
      for (const auto& head : vault.graph()->heads(state["id"].asString()))
        expected.push_back(head->revisionHash());
    }
    vault.writer.beginWrite().commitSnapshots(states, heads, "test_setup");
    reload();
  }

  // Any count but one fails the test without ending it: a conflict still gives the first head, an
  // unknown object a default Json.
  vardle::Json head(const std::string& id) const {
    const auto heads = vault.graph()->heads(id);
    EXPECT_EQ(heads.size(), 1u) << id;
    return heads.empty() ? vardle::Json() : heads.front()->state();
  }

  std::size_t transactions() const { return vault.graph()->transactions().size(); }

  // The operations over this vault; the hooks record what they were told.
  std::shared_ptr<PeopleOperations> operations() { return PeopleOperations::create(container, hooks()); }

  // The road's hooks over this vault; they record what they were told.
  PeopleHooks hooks() {
    PeopleHooks hooks;
    hooks.busy = [this] { return busy; };
    hooks.readOnly = [this] { return readOnly; };
    hooks.commit = [this](const vardle::VaultWriter& to, std::string operation, vardle::Json parents,
                          vardle::JsonArray states, Answer<std::string> done) {
      // Recorded ahead of the faults, so failed attempts are listed too, while committed changes
      // only after a write that went through.
      operations_.push_back(operation);
      vardle::VaultWriter::ExpectedHeads heads;
      for (const auto& [id, hashes] : parents.asObject())
        for (const vardle::Json& hash : hashes.asArray())
          heads[std::string(id)].push_back(hash.asString());
      // An empty parent list got no entry from the loop above; {"p": []} becomes p with no
      // expected heads here. Existing entries stay untouched.
      for (const auto& [id, hashes] : parents.asObject())
        heads.try_emplace(std::string(id));
      std::vector<vardle::Json> written(states.begin(), states.end());
      try {
        if (fault == Fault::failBefore) throw vardle::StateError("Disk on fire");
        if (fault == Fault::staleBefore) throw vardle::FormatError(vardle::vault_messages::kStaleRevision);
        vardle::VaultWriter writing = to;
        const std::string hash = writing.beginWrite().commitSnapshots(written, heads, operation);
        committed = written;
        if (fault == Fault::failAfterWrite) throw vardle::StateError("Reply lost");
        done(vardle::worker::Outcome<std::string>::success(hash));
      } catch (...) {
        done(vardle::worker::Outcome<std::string>::failure(std::current_exception()));
      }
    };
    hooks.reload = [this](Answer<vardle::worker::Nothing> done) {
      // Returns before the session is replaced, so the container keeps the contents it had.
      if (reloadFails)
        return done(vardle::worker::Outcome<vardle::worker::Nothing>::failure(
            std::make_exception_ptr(vardle::StateError("Graph unreadable"))));
      reload();
      done(vardle::worker::Outcome<vardle::worker::Nothing>::success({}));
    };
    hooks.error = [this](const std::string& text) { errors.push_back(text); };
    hooks.status = [this](const std::string& text) { statuses.push_back(text); };
    hooks.showPerson = [this](const std::string& id) { shownPerson = id; };
    hooks.openDocument = [this](const std::string& id) { opened.push_back(id); };
    return hooks;
  }

  const std::vector<std::string>& operationNames() const { return operations_; }

  vardle::testkit::TemporaryVault vault;
  // Points into vault without owning the writer, hence the empty deleter. Keep it declared after
  // vault and before container, so that the session held there is destroyed first.
  std::shared_ptr<const vardle::VaultWriter> writer{&vault.writer, [](const vardle::VaultWriter*) {}};
  state::Container container;
  bool busy = false;
  bool readOnly = false;
  bool reloadFails = false;
  Fault fault = Fault::none;
  std::vector<vardle::Json> committed;
  std::vector<std::string> errors, statuses, opened;
  std::optional<std::string> shownPerson;

 private:
  static std::string nameOf(const state::VaultContents& contents, const std::string& id) {
    const auto summary = contents.graph->summary(id);
    return summary && summary->name ? vardle::text::lowerCase(*summary->name) : std::string();
  }
  std::vector<std::string> operations_;
};

}  // namespace qavro::people::test
