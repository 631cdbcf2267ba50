#include "desktop_documents/bus_vault_access.h"

#include <gtest/gtest.h>

#include <deque>

#include "desktop_vault_worker/protocol.h"
#include "vardle_domain/errors.h"
#include "vardle_testkit/temporary_vault.h"

namespace qavro::documents {
namespace {

// Records the worker commands and answers them by hand.
class ScriptedWorker final : public vault_worker::VaultWorkerCalls {
 public:
  // Both lists grow together, so a command and its answer share an index. Nothing is answered
  // here, which lets a test look at the state between request and reply.
  void call(std::string command, vault_worker::Arguments, Callback done) override {
    commands.push_back(std::move(command));
    answers.push_back(std::move(done));
  }
  std::vector<std::string> commands;
  std::deque<Callback> answers;
};

TEST(BusVaultAccess, CommitFailuresKeepTheWritersMessageAndBranchesTellTheListeners) {
  vardle::testkit::TemporaryVault vault;
  auto worker = std::make_shared<ScriptedWorker>();
  auto bus = std::make_shared<state::VaultCommandBus>(worker);
  std::vector<std::string> heard;
  bus->addListener([&](const state::ChangeSet& change) { heard.push_back(change.toString()); });
  BusVaultAccess::Sources sources;
  sources.vault = [] { return state::VaultSessionPtr(); };
  sources.reload = [](Callback<Nothing> done) { done(vardle::worker::Outcome<Nothing>::success(Nothing{})); };
  sources.publishBranch = [](const vardle::VaultWriter&, vardle::Json, std::vector<std::string>,
                             Callback<std::string> done) {
    done(vardle::worker::Outcome<std::string>::success(std::string(64, 'c')));
  };
  BusVaultAccess access(bus, sources);

  std::optional<vardle::worker::Outcome<std::string>> committed;
  access.commit(vault.writer, "edit_document", vardle::Json::object(), {}, std::string("op"),
                [&](vardle::worker::Outcome<std::string> outcome) { committed.emplace(std::move(outcome)); });
  // This also guards the next step, as calling front() on an empty deque is undefined.
  ASSERT_EQ(worker->commands, std::vector<std::string>{"commit"});
  worker->answers.front()(vardle::worker::Outcome<vault_worker::Value>::failure(
      std::make_exception_ptr(vardle::FormatError("Stale aggregate revision"))));
  ASSERT_TRUE(committed.has_value());
  ASSERT_FALSE(committed->ok());
  try {
    // Another exception type would escape the catch and fail the test, so the type is checked
    // along with the message.
    std::rethrow_exception(committed->error());
  } catch (const vardle::FormatError& e) {
    EXPECT_STREQ(e.what(), "Stale aggregate revision");
  }
  // A failed commit changed nothing, so listeners must not hear of it.
  EXPECT_TRUE(heard.empty());

  std::optional<vardle::worker::Outcome<std::string>> branch;
  access.publishBranch(
      vault.writer, vault.graph()->heads(vault.inboxId).front()->state(), {std::string(64, 'a')},
      [&](vardle::worker::Outcome<std::string> outcome) { branch.emplace(std::move(outcome)); });
  ASSERT_TRUE(branch.has_value() && branch->ok());
  EXPECT_EQ(branch->get(), std::string(64, 'c'));
  ASSERT_EQ(heard.size(), 1u);
  // The change has to name the aggregate whose state was published.
  EXPECT_NE(heard.front().find(vault.inboxId), std::string::npos);
}

}  // namespace
}  // namespace qavro::documents
