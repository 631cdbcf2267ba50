/*
 * Decides whether a vault can be opened, needs a migration or cannot be used, and runs the
 * migration if the user agrees. check() starts a GateRun that reads the vault id, asks for the
 * device folder, detects the format and, where needed, gets consent and a backup folder before
 * migrating. File work runs on the worker executor, and each continuation is posted to the loop
 * executor. The result settles once with an outcome or with the error that stopped the run.
 */
#include "desktop_device/vault_format_gate.h"

#include "desktop_device/local_device_store.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"
#include "vardle_domain/iso8601.h"
#include "vardle_storage/graph/vault_manifest.h"
#include "vardle_storage/vault_layout.h"

namespace qavro::device {

std::string migrationBackupFolder(const std::string& chosenFolder, Instant now) {
  std::string stamp = vardle::iso8601::writeUtc(now);
  // Colons and dots are replaced to keep the time usable as a folder name: 03:04:05.678 becomes
  // 03-04-05-678.
  for (char& c : stamp)
    if (c == ':' || c == '.') c = '-';
  return chosenFolder + "/" + std::string(kMigrationBackupPrefix) + stamp;
}

std::string VaultFormatGate::vaultIdOf(const std::string& vaultFolder) {
  const vardle::Json manifest = vardle::vault_manifest::readJson(vaultFolder, *vardle::FileSystem::posix());
  const vardle::Json& id = manifest["vaultId"];
  // The id must be a lower-case UUID before anything is looked up by it; otherwise the check fails
  // with a FormatError.
  if (!id.isString() || !vardle::ids::isLowerUuid(id.asString()))
    throw vardle::FormatError(std::string(kInvalidVaultId));
  return id.asString();
}

// Held through a shared pointer to const, so that a run still in progress can outlive the gate
// that started it.
struct VaultFormatGate::Shared {
  VaultFormatGateHooks hooks;
  VaultMigratorFactory migrators;
  std::shared_ptr<const vardle::worker::Clock> clock;
  Executor worker;
  Executor loop;
};

namespace {

// One check from the manifest to its outcome, one stage per method; every
// stage after an asynchronous step continues on the event loop.
class GateRun : public std::enable_shared_from_this<GateRun> {
 public:
  using Shared = VaultFormatGate::Shared;

  GateRun(std::shared_ptr<const Shared> shared, std::string vaultFolder)
      : shared_(std::move(shared)), vaultFolder_(std::move(vaultFolder)) {}

  AsyncResult<VaultFormatOutcome> outcome() const { return outcome_.result(); }

  void readVaultId() {
    // The path is captured by copy, so the worker does not touch the run's own fields.
    after(offThread([vault = vaultFolder_] { return VaultFormatGate::vaultIdOf(vault); }),
          [](GateRun& run, const std::string& id) { run.resolveDeviceFolder(id); });
  }

 private:
  void resolveDeviceFolder(const std::string& vaultId) {
    after(shared_->hooks.stateDirectoryFor(vaultId), [](GateRun& run, const std::string& folder) {
      // Kept in the run because both detect() and migrate() need it.
      run.deviceFolder_ = folder;
      run.detect();
    });
  }

  void detect() {
    after(offThread([migrators = shared_->migrators, vault = vaultFolder_, device = deviceFolder_] {
            // Each job asks the factory for its own migrator, so detection and migration share no
            // migrator object through the run.
            return migrators()->detect(vault, device);
          }),
          [](GateRun& run, const VaultFormatStatus& status) { run.decide(status); });
  }

  void decide(const VaultFormatStatus& status) {
    switch (status.state) {
      case VaultFormatState::current:
        // A current vault opens without any report, so the user sees nothing of the check.
        return finish(VaultFormatOutcome::open);
      case VaultFormatState::newerThanApp:
      case VaultFormatState::noMigrationPath:
        report({"unsupported", status.formatVersion, status.targetVersion, std::nullopt});
        return finish(VaultFormatOutcome::unsupported);
      case VaultFormatState::migrationNeeded:
        return askConsent(status);
    }
  }

  void askConsent(const VaultFormatStatus& status) {
    after(shared_->hooks.confirm(status), [](GateRun& run, bool agreed) {
      if (!agreed) return run.decline();
      run.askBackupFolder();
    });
  }

  void askBackupFolder() {
    after(shared_->hooks.chooseBackupFolder(), [](GateRun& run, const std::optional<std::string>& folder) {
      // Closing the folder choice without a folder counts as declining; no migration starts
      // without a place for the backup.
      if (!folder) return run.decline();
      // The time is taken after the choice, so the folder name tells when the migration began and
      // not when the question was asked.
      run.migrate(migrationBackupFolder(*folder, run.shared_->clock->wallNow()));
    });
  }

  void migrate(const std::string& backupFolder) {
    report({"running", std::nullopt, std::nullopt, std::nullopt});
    auto migrated = offThread([migrators = shared_->migrators, vault = vaultFolder_, device = deviceFolder_,
                               backupFolder] { return migrators()->migrate(vault, device, backupFolder); });
    // Uses onLoop and not after, because a refusal is an outcome of its own here: it is reported
    // as "refused" and ends as declined. Any other exception fails the check.
    onLoop(migrated, [](GateRun& run, const AsyncResult<VaultMigrationResult>& result) {
      try {
        const VaultMigrationResult done = result.get();
        // Reported before the outcome settles, so a listener has the versions and the backup path
        // before the caller goes on.
        run.report({"migrated", done.fromVersion, done.toVersion, done.backup.value_or("")});
        run.finish(VaultFormatOutcome::migrated);
      } catch (const VaultMigrationRefused& refused) {
        run.report({"refused", std::nullopt, std::nullopt,
                    std::string(vaultMigrationRefusalName(refused.refusal()))});
        run.finish(VaultFormatOutcome::declined);
      } catch (...) {
        run.outcome_.fail(std::current_exception());
      }
    });
  }

  void decline() {
    report({"declined", std::nullopt, std::nullopt, std::nullopt});
    finish(VaultFormatOutcome::declined);
  }

  void report(const VaultFormatReport& notice) {
    // The report hook may be left empty; the other hooks are called without such a test.
    if (shared_->hooks.report) shared_->hooks.report(notice);
  }
  void finish(VaultFormatOutcome outcome) { outcome_.complete(outcome); }

  template <typename Work>
  auto offThread(Work work) -> AsyncResult<std::invoke_result_t<Work&>> {
    return runOffThread(shared_->worker, shared_->loop, std::move(work));
  }

  // Continues with `next(run, result)` on the event loop once `result` is in.
  template <typename T, typename Next>
  void onLoop(const AsyncResult<T>& result, Next next) {
    // The waiter holds the run, which keeps it alive between stages after check() has dropped its
    // own pointer. It holds the result too, so that `next` can read it later. shared_from_this()
    // needs the run to be owned by a shared pointer already, so no stage may start in the
    // constructor.
    result.whenReady([self = shared_from_this(), result, next]() {
      self->shared_->loop.post([self, result, next] { next(*self, result); });
    });
  }

  // As onLoop, with the value; a failure fails the check.
  template <typename T, typename Next>
  void after(const AsyncResult<T>& result, Next next) {
    onLoop(result, [next](GateRun& run, const AsyncResult<T>& settled) {
      // Covers both the failed step, rethrown by get(), and an exception thrown by the next stage
      // itself, such as from a hook. Either one settles the outcome.
      try {
        next(run, settled.get());
      } catch (...) {
        run.outcome_.fail(std::current_exception());
      }
    });
  }

  std::shared_ptr<const Shared> shared_;
  std::string vaultFolder_;
  std::string deviceFolder_;
  AsyncPromise<VaultFormatOutcome> outcome_;
};

}  // namespace

VaultFormatGate::VaultFormatGate(VaultFormatGateHooks hooks, VaultMigratorFactory migrators,
                                 std::shared_ptr<const vardle::worker::Clock> clock, Executor worker,
                                 Executor loop)
    : shared_(std::make_shared<const Shared>(Shared{std::move(hooks), std::move(migrators), std::move(clock),
                                                    std::move(worker), std::move(loop)})) {}

AsyncResult<VaultFormatOutcome> VaultFormatGate::check(const std::string& vaultFolder) const {
  // The run starts only after it is owned by a shared pointer, as onLoop requires.
  auto run = std::make_shared<GateRun>(shared_, vaultFolder);
  run->readVaultId();
  return run->outcome();
}

}  // namespace qavro::device
