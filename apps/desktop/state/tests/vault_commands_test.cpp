/*
 * Drives a VaultCommandBus against a fake worker that queues requests and answers when the test
 * tells it to. A commit becomes a request; a good reply becomes a transaction id for the caller
 * and a ChangeSet for the listeners. A failure is classified as a VaultErrorKind, while
 * valueOrThrow still throws the underlying error. The tests also cover listeners that throw or
 * change the list during a notification, replies out of order, and a bus destroyed before its
 * reply.
 */
#include "desktop_state/vault_commands.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_state/app_providers.h"
#include "fake_vault_worker.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/writer/vault_writer.h"

namespace qavro::state {
namespace {

using vardle::Json;
using vardle::JsonArray;
using vardle::VaultErrorKind;
using vardle::bridge::Done;
using vardle::bridge::Outcome;

const std::string kTx = "6f1c2d3e-4a5b-4c6d-8e7f-001122334455";

// The smallest state a change set can be made from. A deletedAt that is not null marks the state
// as deleted; the date itself plays no part.
Json state(const std::string& id, bool deleted = false) {
  return Json::object(
      {{"id", id}, {"kind", "document"}, {"deletedAt", deleted ? Json("2026-01-01") : Json()}});
}

// A writer with fixed paths and ids, so that a test can recognise it in the request. The tests
// pass it along as an argument and commit nothing through it themselves.
vardle::VaultWriter writer() {
  return vardle::VaultWriter("/vaults/a", "vault-id", "replica-id", "/device/a",
                             {.fileSystem = vardle::FileSystem::posix()});
}

// The order of the members matters: the bus is built from the worker, and its failure handler
// writes to listenerFailures. Both are declared before it, so they exist first and are destroyed
// after it.
class VaultCommandBusTest : public ::testing::Test {
 protected:
  std::shared_ptr<testing::FakeVaultWorker> worker = std::make_shared<testing::FakeVaultWorker>();
  std::vector<std::exception_ptr> listenerFailures;
  VaultCommandBus bus{worker, [this](std::exception_ptr failure) { listenerFailures.push_back(failure); }};

  // Sends a commit and answers it at once. The callback writes to a local variable by reference,
  // so it has to run inside the reply, before this method returns. An empty return value means
  // that the callback did not run.
  std::optional<CommandResult<std::string>> commitAndReply(
      testing::FakeVaultWorker::Answer reply, std::optional<std::string> operationId = std::nullopt) {
    std::optional<CommandResult<std::string>> result;
    bus.commit(writer(), "edit_document", Json::object(), {state("a")}, std::move(operationId),
               [&](CommandResult<std::string> outcome) { result.emplace(std::move(outcome)); });
    worker->reply(std::move(reply));
    return result;
  }

  // Runs a command whose action reports the given failure through done, without involving the
  // worker. The change set function is required by run but plays no part in a failure.
  template <typename T>
  std::optional<CommandResult<T>> runThrowing(std::exception_ptr failure,
                                              std::optional<std::string> operationId) {
    std::optional<CommandResult<T>> result;
    bus.run<T>([failure](Done<T> done) { done(Outcome<T>::failure(failure)); },
               [](const T&) { return ChangeSet{}; }, std::move(operationId),
               [&](CommandResult<T> outcome) { result.emplace(std::move(outcome)); });
    return result;
  }
};

TEST_F(VaultCommandBusTest, CommitSendsTheFiveElementRequestAndReportsTheChanges) {
  std::vector<ChangeSet> heard;
  bus.addListener([&](const ChangeSet& changes) { heard.push_back(changes); });
  // One state for each case: A has no entry among the parents, B has one, C has one but is
  // deleted, and D has an empty list.
  JsonArray states{state("A"), state("B"), state("C", true), state("D")};
  Json parents = Json::object({{"B", Json::array({"h"})}, {"C", Json::array({"h2"})}, {"D", Json::array()}});
  std::optional<CommandResult<std::string>> result;
  bus.commit(writer(), "edit_document", parents, states, std::string("op-1"),
             [&](CommandResult<std::string> outcome) { result.emplace(std::move(outcome)); });

  ASSERT_EQ(worker->requests.size(), 1u);
  const auto& request = worker->requests.front();
  EXPECT_EQ(request.command, "commit");
  ASSERT_EQ(request.arguments.size(), 5u);
  // The writer crosses as an object of its own type, which is why it is unpacked with as; the
  // other four arguments are plain JSON.
  const auto* sentWriter = request.arguments[0].as<vardle::VaultWriter>();
  ASSERT_TRUE(sentWriter);
  EXPECT_EQ(sentWriter->vaultDirectory(), "/vaults/a");
  EXPECT_EQ(sentWriter->replicaId(), "replica-id");
  EXPECT_EQ(request.arguments[1].json(), Json(states));
  EXPECT_EQ(request.arguments[2].json(), parents);
  EXPECT_EQ(request.arguments[3].json(), Json("edit_document"));
  EXPECT_EQ(request.arguments[4].json(), Json("op-1"));
  EXPECT_FALSE(result);  // nothing before the worker answers

  worker->reply(testing::FakeVaultWorker::value(Json(kTx)));
  ASSERT_TRUE(result && result->ok());
  EXPECT_EQ(result->valueOrThrow(), kTx);
  // A and D count as new, since an empty parent list means the same as none. B is changed, and C
  // is listed as deleted alone although it has a parent.
  ChangeSet expected{kTx, {"A", "D"}, {"B"}, {"C"}};
  EXPECT_EQ(heard, std::vector<ChangeSet>{expected});
}

TEST_F(VaultCommandBusTest, CommitWithoutOperationIdOrParentsSendsNullAndAnEmptyMap) {
  // Null parents become an empty map, so the worker need not handle both forms, while a missing
  // operation id is sent as null and keeps its place among the five arguments. No reply is given,
  // so the empty callback is not reached.
  bus.commit(writer(), "edit_document", Json(), {}, std::nullopt, {});
  EXPECT_EQ(worker->requests.front().arguments[2].json(), Json::object());
  EXPECT_TRUE(worker->requests.front().arguments[4].json().isNull());
}

TEST_F(VaultCommandBusTest, ChangeSetClassifiesEachStateOnItsOwn) {
  // A occurs twice but is listed once. B has a parent and is deleted, and deletion decides.
  JsonArray states{state("A"), state("B", true), state("A")};
  Json parents = Json::object({{"B", Json::array({"h"})}});
  ChangeSet changes = vault_commands::changeSetForCommit(states, parents, kTx);
  EXPECT_EQ(changes, (ChangeSet{kTx, {"A"}, {}, {"B"}}));
  // An id that is not text is an error for the whole change set, not a state to be skipped.
  EXPECT_THROW(vault_commands::changeSetForCommit({Json::object({{"id", 3}})}, Json(), kTx),
               vardle::TypeError);
}

// Each error reply of the worker as it crosses, and the kind the screens get
// for it.
TEST_F(VaultCommandBusTest, WorkerFailuresKeepTheirClassAcrossTheBoundary) {
  struct Row {
    Json wire;
    VaultErrorKind kind;
  };
  // Format errors are told apart by their text, and one with no special text, such as "Bad title",
  // counts as invalid input. File system errors are told apart by the error number in third place;
  // without a number the failure counts as temporary. Other classes come out as unknown. Changing
  // a message on the worker's side can therefore change the kind.
  const std::vector<Row> rows = {
      {Json::array({"FormatException", "Stale aggregate revision"}), VaultErrorKind::conflict},
      {Json::array({"FormatException", "Vault requires a newer app version"}),
       VaultErrorKind::migrationRequired},
      {Json::array({"FormatException", "Transaction hash mismatch"}), VaultErrorKind::corruptSource},
      {Json::array({"FormatException", "Unsupported payload"}), VaultErrorKind::unsupportedFormat},
      {Json::array({"FormatException", "Vault is incomplete or has invalid files"}),
       VaultErrorKind::sourceMissing},
      {Json::array({"FormatException", "Bad title"}), VaultErrorKind::invalidInput},
      {Json::array({"FileSystemException", "write failed", ENOSPC}), VaultErrorKind::diskFull},
      {Json::array({"FileSystemException", "open failed", EACCES}), VaultErrorKind::accessDenied},
      {Json::array({"FileSystemException", "open failed", ENOENT}), VaultErrorKind::sourceMissing},
      {Json::array({"FileSystemException", "read failed"}), VaultErrorKind::temporarilyUnavailable},
      {Json::array({"StateError", "Worker stopped"}), VaultErrorKind::unknown},
      {Json::array({"RangeError", "index"}), VaultErrorKind::unknown},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.wire.dump());
    auto result = commitAndReply(testing::FakeVaultWorker::failure(row.wire), std::string("op-7"));
    ASSERT_TRUE(result && !result->ok());
    EXPECT_EQ(result->error().kind(), row.kind);
    EXPECT_EQ(result->error().operationId(), std::optional<std::string>("op-7"));
    // The classification must not replace the original: the rethrown error still carries the
    // message from the second place of the reply.
    try {
      result->valueOrThrow();
      FAIL();
    } catch (const vardle::Error& rethrown) {
      EXPECT_EQ(rethrown.message(), row.wire[std::size_t{1}].asString());
    }
  }
}

TEST_F(VaultCommandBusTest, ANonTextReplyFailsTheCommit) {
  // The number 42 is no transaction id. The reply arrives as a success, but the commit has to fail
  // with a type error, and no listener may hear of a change.
  int listenerCalls = 0;
  bus.addListener([&](const ChangeSet&) { ++listenerCalls; });
  auto result = commitAndReply(testing::FakeVaultWorker::value(Json(42)));
  ASSERT_TRUE(result && !result->ok());
  EXPECT_EQ(result->error().kind(), VaultErrorKind::unknown);
  EXPECT_THROW(result->valueOrThrow(), vardle::TypeError);
  EXPECT_EQ(listenerCalls, 0);
}

TEST_F(VaultCommandBusTest, AThrownVaultErrorIsTheClassificationAndIsRethrownAsIs) {
  // The error brings its own operation id, "own-op", which must win over the "other-op" of the
  // command.
  auto thrown = std::make_exception_ptr(vardle::VaultError(VaultErrorKind::conflict, std::string("own-op")));
  auto result = runThrowing<int>(thrown, std::string("other-op"));
  ASSERT_TRUE(result && !result->ok());
  EXPECT_EQ(result->error().kind(), VaultErrorKind::conflict);
  EXPECT_EQ(result->error().operationId(), std::optional<std::string>("own-op"));
  EXPECT_EQ(result->cause(), thrown);
  try {
    result->valueOrThrow();
    FAIL();
  } catch (...) {
    // Comparing exception pointers asks for the very same exception object, where comparing kinds
    // would also accept a copy.
    EXPECT_EQ(std::current_exception(), thrown);
  }
}

TEST_F(VaultCommandBusTest, AFormatErrorIsClassifiedButTheFormatErrorIsRethrown) {
  // Unlike a VaultError, a format error has no operation id of its own, so the classification
  // takes "op-9" from the command.
  auto thrown = std::make_exception_ptr(vardle::FormatError("Vault requires a newer app version"));
  auto result = runThrowing<int>(thrown, std::string("op-9"));
  ASSERT_TRUE(result && !result->ok());
  EXPECT_EQ(result->error().kind(), VaultErrorKind::migrationRequired);
  EXPECT_EQ(result->error().operationId(), std::optional<std::string>("op-9"));
  EXPECT_THROW(result->valueOrThrow(), vardle::FormatError);
}

TEST_F(VaultCommandBusTest, AnActionThatThrowsAtOnceFailsTheSameWay) {
  std::optional<CommandResult<int>> result;
  // The action throws before it ever calls done. The bus has to turn this into a result too, or
  // the caller would wait for an outcome that never comes.
  bus.run<int>([](Done<int>) { throw vardle::FileSystemError("no space", "/v", ENOSPC); },
               [](const int&) { return ChangeSet{}; }, std::nullopt,
               [&](CommandResult<int> outcome) { result.emplace(std::move(outcome)); });
  ASSERT_TRUE(result && !result->ok());
  EXPECT_EQ(result->error().kind(), VaultErrorKind::diskFull);
}

TEST_F(VaultCommandBusTest, AThrowingListenerLeavesTheSuccessAndTheOtherListeners) {
  std::vector<std::string> calls;
  bus.addListener([&](const ChangeSet&) { calls.push_back("first"); });
  // Placed between two others to show both sides: the earlier listener was called, and the later
  // one must still be. The failure goes to the bus's handler and not into the result, because the
  // commit has already succeeded.
  bus.addListener([&](const ChangeSet&) {
    calls.push_back("second");
    throw vardle::StateError("view gone");
  });
  bus.addListener([&](const ChangeSet&) { calls.push_back("third"); });
  auto result = commitAndReply(testing::FakeVaultWorker::value(Json(kTx)));
  ASSERT_TRUE(result && result->ok());
  EXPECT_EQ(result->value(), kTx);
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "third"}));
  ASSERT_EQ(listenerFailures.size(), 1u);
  EXPECT_THROW(std::rethrow_exception(listenerFailures[0]), vardle::StateError);
}

TEST_F(VaultCommandBusTest, ListenersChangedDuringNotificationCountFromTheNextCommand) {
  std::vector<std::string> calls;
  // Declared before the listener is added and captured by reference, since the id is known only
  // when addListener returns, while the listener needs it later to remove itself.
  VaultCommandBus::ListenerId self = 0;
  self = bus.addListener([&](const ChangeSet&) {
    calls.push_back("self");
    bus.removeListener(self);
    bus.addListener([&](const ChangeSet&) { calls.push_back("late"); });
  });
  bus.addListener([&](const ChangeSet&) { calls.push_back("other"); });
  commitAndReply(testing::FakeVaultWorker::value(Json(kTx)));
  // The first notification goes to the listeners present when it began: "late" is not called yet.
  // In the second, "self" is gone and "late" comes after "other".
  EXPECT_EQ(calls, (std::vector<std::string>{"self", "other"}));
  calls.clear();
  commitAndReply(testing::FakeVaultWorker::value(Json(kTx)));
  EXPECT_EQ(calls, (std::vector<std::string>{"other", "late"}));
}

TEST_F(VaultCommandBusTest, CallsCompleteIndependentlyInReplyOrder) {
  std::vector<std::string> results;
  for (const char* op : {"first", "second"}) {
    bus.commit(writer(), op, Json(), {state(op)}, std::nullopt,
               [&results](CommandResult<std::string> outcome) { results.push_back(outcome.valueOrThrow()); });
  }
  // Takes the first request out of the queue, so that the second is the one still waiting when the
  // worker replies. The first is then answered through its own done, which gives the reversed
  // order.
  auto first = std::move(worker->requests.front());
  worker->requests.pop_front();
  worker->reply(testing::FakeVaultWorker::value(Json("tx-2")));
  first.done(testing::FakeVaultWorker::value(Json("tx-1")));
  EXPECT_EQ(results, (std::vector<std::string>{"tx-2", "tx-1"}));
}

TEST_F(VaultCommandBusTest, ALateReplyAfterTheBusIsGoneStillCompletes) {
  // Built without a failure handler, on the fixture's worker, which therefore outlives it.
  auto shortLived = std::make_unique<VaultCommandBus>(worker);
  std::optional<CommandResult<std::string>> result;
  shortLived->addListener([](const ChangeSet&) {});
  shortLived->commit(writer(), "edit_document", Json(), {state("a")}, std::nullopt,
                     [&](CommandResult<std::string> outcome) { result.emplace(std::move(outcome)); });
  // The request is still waiting in the worker here. Its completion may not depend on the bus
  // object, and the caller must still get the result.
  shortLived.reset();
  worker->reply(testing::FakeVaultWorker::value(Json(kTx)));
  ASSERT_TRUE(result && result->ok());
}

// The two holders the application root must override.
TEST(RootHolders, MustBeOverridden) {
  Container empty;
  // Gives the text of the StateError thrown by the read, or "no failure" if there was none, so
  // that a missing error shows up as a plain text difference.
  auto failureOf = [&](auto& provider) -> std::string {
    try {
      empty.read(provider);
    } catch (const vardle::StateError& error) {
      return error.what();
    }
    return "no failure";
  };
  EXPECT_EQ(failureOf(vault_commands::vaultCommandBusProvider), "vaultCommandBusProvider must be overridden");
  EXPECT_EQ(failureOf(app_providers::appEnvironmentProvider), "appEnvironmentProvider must be overridden");

  // With both overrides in place the reads must give back the very objects passed in, which the
  // pointer comparisons check.
  auto bus = std::make_shared<VaultCommandBus>(std::make_shared<testing::FakeVaultWorker>());
  auto environment = std::make_shared<const AppEnvironment>();
  Container root({app_providers::appEnvironmentProvider.overrideWithValue(environment),
                  vault_commands::vaultCommandBusProvider.overrideWithValue(bus)});
  EXPECT_EQ(root.read(vault_commands::vaultCommandBusProvider), bus);
  EXPECT_EQ(root.read(app_providers::appEnvironmentProvider), environment);
}

}  // namespace
}  // namespace qavro::state
