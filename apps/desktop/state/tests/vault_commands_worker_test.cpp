// The command bus against the real vault worker: commits travel bus ->
// worker -> writer into a vault on disk, and failures come back classified.

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_state/vault_commands.h"
#include "desktop_vault_worker/vault_worker_client.h"
#include "vardle_testkit/temporary_vault.h"
#include "vardle_worker/event_loop.h"

namespace qavro::state {
namespace {

using vardle::Json;
using vardle::VaultErrorKind;

const std::string kOperationId = "0b7e5a52-3c41-4d8e-9f6a-2b1c0d9e8f71";

// A bus bound to a vault worker client on the test's loop.
struct BusOnWorker {
  vardle::worker::EventLoop loop;
  std::shared_ptr<vault_worker::VaultWorkerClient> client = std::make_shared<vault_worker::VaultWorkerClient>(
      loop.executor(), vault_worker::VaultWorkerOptions{.files = vardle::FileSystem::posix()});
  VaultCommandBus bus{client};

  CommandResult<std::string> commit(const vardle::VaultWriter& writer, const Json& parents, Json state,
                                    std::optional<std::string> operationId = std::nullopt) {
    std::optional<CommandResult<std::string>> result;
    bus.commit(writer, "edit_document", parents, {std::move(state)}, std::move(operationId),
               [&](CommandResult<std::string> outcome) { result.emplace(std::move(outcome)); });
    loop.runUntil([&] { return result.has_value(); });
    return std::move(*result);
  }
};

Json parentsOf(const std::string& id, const std::vector<std::string>& heads) {
  vardle::JsonArray hashes(heads.begin(), heads.end());
  return Json::object({{id, Json(std::move(hashes))}});
}

TEST(BusOnTheVaultWorker, CommitsIntoTheVaultAndReportsTheChange) {
  vardle::testkit::TemporaryVault vault;
  BusOnWorker w;
  std::vector<ChangeSet> heard;
  w.bus.addListener([&](const ChangeSet& changes) { heard.push_back(changes); });
  const auto before = vault.inboxHeads();

  auto result =
      w.commit(vault.writer, parentsOf(vault.inboxId, before), vault.inboxTitled("Eingang"), kOperationId);

  ASSERT_TRUE(result.ok());
  const std::string tx = result.valueOrThrow();
  // The reply names the transaction written under the reusable operation id.
  const auto graph = vault.graph();
  const Json written = graph->transactions().find(kOperationId);
  ASSERT_FALSE(written.isNull());
  EXPECT_EQ(written["transactionHash"], Json(tx));
  const auto heads = graph->heads(vault.inboxId);
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_NE(heads.front()->revisionHash(), before.front());
  EXPECT_EQ(heads.front()->state()["data"]["title"], Json("Eingang"));
  EXPECT_EQ(heard, (std::vector<ChangeSet>{{tx, {}, {vault.inboxId}, {}}}));

  // Retrying the same save writes nothing new and answers the same id.
  auto retried =
      w.commit(vault.writer, parentsOf(vault.inboxId, before), vault.inboxTitled("Eingang"), kOperationId);
  ASSERT_TRUE(retried.ok());
  EXPECT_EQ(retried.valueOrThrow(), tx);
  EXPECT_EQ(vault.inboxHeads(), std::vector<std::string>{heads.front()->revisionHash()});
}

TEST(BusOnTheVaultWorker, AStaleBaseIsAConflictAndTheFormatErrorIsRethrown) {
  vardle::testkit::TemporaryVault vault;
  BusOnWorker w;
  const auto base = vault.inboxHeads();
  ASSERT_TRUE(w.commit(vault.writer, parentsOf(vault.inboxId, base), vault.inboxTitled("first")).ok());
  const auto after = vault.inboxHeads();

  auto stale =
      w.commit(vault.writer, parentsOf(vault.inboxId, base), vault.inboxTitled("second"), kOperationId);

  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().kind(), VaultErrorKind::conflict);
  EXPECT_EQ(stale.error().operationId(), std::optional<std::string>(kOperationId));
  EXPECT_THROW(stale.valueOrThrow(), vardle::FormatError);
  EXPECT_EQ(vault.inboxHeads(), after);
}

// A disk that fails while the transaction is written: the writer's step hook
// throws what the file system would. The worker keeps the first writer of a
// (folder, replica) pair, so each row talks to a worker of its own.
TEST(BusOnTheVaultWorker, FileSystemFailuresKeepTheirKindAcrossTheWorker) {
  struct Row {
    const char* name;
    std::optional<int> osError;
    VaultErrorKind kind;
  };
  const std::vector<Row> rows = {
      {"disk full", ENOSPC, VaultErrorKind::diskFull},
      {"quota", EDQUOT, VaultErrorKind::diskFull},
      {"access denied", EACCES, VaultErrorKind::accessDenied},
      {"read-only", EROFS, VaultErrorKind::accessDenied},
      {"gone", ENOENT, VaultErrorKind::sourceMissing},
      {"device error", EIO, VaultErrorKind::accessDenied},
      {"no errno", std::nullopt, VaultErrorKind::temporarilyUnavailable},
  };
  vardle::testkit::TemporaryVault vault;
  const auto before = vault.inboxHeads();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    vardle::VaultWriter::Sources failingSteps{.fileSystem = vardle::FileSystem::posix()};
    failingSteps.afterWriteStep = [osError = row.osError](std::string_view step) {
      if (step == "staged") throw vardle::FileSystemError("Write failed", "/vault/staging", osError);
    };
    const vardle::VaultWriter failing(vault.writer.vaultDirectory(), vault.writer.vaultId(),
                                      vault.writer.replicaId(), vault.writer.localDirectory(), failingSteps);
    BusOnWorker w;
    auto result =
        w.commit(failing, parentsOf(vault.inboxId, before), vault.inboxTitled(row.name), kOperationId);

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), row.kind);
    EXPECT_EQ(result.error().operationId(), std::optional<std::string>(kOperationId));
    try {
      result.valueOrThrow();
      FAIL();
    } catch (const vardle::FileSystemError& rethrown) {
      EXPECT_EQ(std::string(rethrown.what()), "Write failed");
      EXPECT_EQ(rethrown.osError(), row.osError);
      EXPECT_EQ(rethrown.path(), "");  // the path stays in the worker
    }
    EXPECT_EQ(vault.inboxHeads(), before);
  }
}

}  // namespace
}  // namespace qavro::state
