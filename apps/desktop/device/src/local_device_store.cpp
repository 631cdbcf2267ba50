/*
 * Works out where one user's device data lives, from HOME and XDG_DATA_HOME, and hands the places
 * out as path strings. The base folder is settled once, on first use; the other paths go through
 * under(), which joins a relative name to the base and refuses a result outside it. Ids, hashes
 * and names that callers supply are checked before they become part of a path. The store also owns
 * the job ledger and the chain on which preferences are saved one after the other. Two free
 * functions hash a vault's path and seed one cache folder from another.
 */
#include "desktop_device/local_device_store.h"

#include <cstdlib>

#include "desktop_device/private_directory.h"
#include "device_files.h"
#include "device_layout.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"
#include "vardle_storage/file_system/path_containment.h"

namespace qavro::device {

using vardle::ArgumentError;

// An unset variable gets no entry, which variable() later reads as an empty string.
EnvironmentVariables processEnvironment() {
  EnvironmentVariables variables;
  for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
    if (const char* value = std::getenv(name)) variables.emplace(name, value);
  }
  return variables;
}

// Called before a vault id becomes part of a folder name, so that a string of another form throws
// ArgumentError before a path is built from it.
void requireVaultId(std::string_view vaultId) {
  if (!vardle::ids::isLowerUuid(vaultId)) throw ArgumentError(std::string(kInvalidVaultId));
}

namespace {

std::string variable(const EnvironmentVariables& environment, std::string_view name) {
  const auto found = environment.find(name);
  return found == environment.end() ? std::string() : found->second;
}

// The user's data folder by the XDG rules; empty when there is none.
std::string applicationSupportFolder(const EnvironmentVariables& environment) {
  const std::string xdg = variable(environment, "XDG_DATA_HOME");
  // The XDG rules have a relative value ignored: XDG_DATA_HOME=data with HOME=/home/a gives
  // /home/a/.local/share.
  if (!xdg.empty() && xdg.front() == '/') return xdg;
  const std::string home = variable(environment, "HOME");
  if (home.empty()) return {};
  return home + "/.local/share";
}

// True for a name that is one path component: a slash would add a level, "." and ".." would point
// at a folder, and a NUL would cut the path short as a C string.
bool isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Only ASCII a to z pass, so a kind has no hyphen and the first hyphen in a scratch name marks
// where the id begins.
bool isLowerWord(std::string_view word) {
  if (word.empty()) return false;
  for (const char c : word)
    if (c < 'a' || c > 'z') return false;
  return true;
}

std::string join(std::string_view a, std::string_view b) {
  std::string path(a);
  path += '/';
  path += b;
  return path;
}

}  // namespace

// The hash names folders on disk, so a change to how it is made would leave the existing ones
// unfound. The callers here resolve links first, so a vault reached through a link gets the same
// hash as by its real path.
std::string vaultPathHash(const std::string& realVaultPath) {
  return vardle::canonical::jsonHash(vardle::Json(realVaultPath));
}

// The chain takes its executor from the member, as the parameter has been moved from by then;
// seams_ must therefore be declared before preferencesChain_.
LocalDeviceStore::LocalDeviceStore(DeviceStoreSeams seams)
    : seams_(std::move(seams)), preferencesChain_(seams_.fileWork) {}

LocalDeviceStore::~LocalDeviceStore() = default;

std::string LocalDeviceStore::base() const {
  // An exception leaving the lambda would keep the once flag unset and make the next call try
  // again. Stored in baseFailure_ instead, the first failure is final for this store, and later
  // calls rethrow it.
  std::call_once(baseOnce_, [this] {
    try {
      const std::string support = applicationSupportFolder(seams_.environment);
      if (support.empty()) throw vardle::FileSystemError(std::string(kDeviceFolderUnavailable));
      const std::string folder = join(support, layout::kBaseName);
      ensurePrivateDirectory(folder);
      // Kept with links resolved: folders below are created durably, which
      // refuses links on the way, and a user's data folder may well be one.
      base_ = files::realPath(folder);
    } catch (...) {
      baseFailure_ = std::current_exception();
    }
  });
  if (baseFailure_) std::rethrow_exception(baseFailure_);
  return base_;
}

// The last check for paths with parts from a caller: the result must lie inside the base and not
// be the base itself. Nothing is created here; methods that promise an existing folder create it
// themselves.
std::string LocalDeviceStore::under(std::string_view relative) const {
  const std::string root = base();
  std::string path = join(root, relative);
  if (!vardle::path_containment::isSameOrInsidePath(path, root) || path == root)
    throw ArgumentError(std::string(kPathOutsideDeviceFolder));
  return path;
}

std::string LocalDeviceStore::logs() const { return under(layout::kLogsFolder); }

// Unlike logs(), which only names its folder, this creates the folder on each call, so one deleted
// in the meantime comes back.
std::string LocalDeviceStore::cancelMarkers() const {
  std::string folder = under(layout::kCancelFolder);
  files::createDirectories(folder);
  return folder;
}

std::string LocalDeviceStore::shareStaging() const {
  std::string folder = under(layout::kShareFolder);
  // Also tries to set owner-only access on a folder that already exists, not just on a new one.
  ensurePrivateDirectory(folder);
  return folder;
}

std::string LocalDeviceStore::pastedImages() const {
  std::string folder = under(layout::kPastedImagesFolder);
  ensurePrivateDirectory(folder);
  return folder;
}

std::string LocalDeviceStore::printPreviews() const {
  std::string folder = under(layout::kPrintFolder);
  ensurePrivateDirectory(folder);
  return folder;
}

std::string LocalDeviceStore::preferencesFile() const { return under(layout::kPreferencesFile); }
std::string LocalDeviceStore::recentVaultsFile() const { return under(layout::kRecentVaultsFile); }
std::string LocalDeviceStore::shortcutsFile() const { return under(layout::kShortcutsFile); }
std::string LocalDeviceStore::quickCaptureFile() const { return under(layout::kQuickCaptureFile); }
std::string LocalDeviceStore::jobsFile() const { return under(layout::kJobsFile); }
std::string LocalDeviceStore::gettingStartedChoiceFile() const { return under(layout::kGettingStartedFile); }

// The name is the id, a hyphen and the path's hash. A copy of a vault with the same id at another
// path thus gets state of its own, and a moved vault gets a new folder.
std::string LocalDeviceStore::vaultState(std::string_view vaultId, const std::string& vaultFolder) const {
  requireVaultId(vaultId);
  const std::string hash = vaultPathHash(files::realPath(vaultFolder));
  return under(join(layout::kVaultsFolder, std::string(vaultId) + "-" + hash));
}

// Keyed by the path alone, so no vault id is needed to find the cache.
std::string LocalDeviceStore::graphCacheFor(const std::string& vaultFolder) const {
  return under(join(layout::kGraphCacheFolder, vaultPathHash(files::realPath(vaultFolder))));
}

// Keyed by the id alone, so the backups are still found after the vault has moved.
std::string LocalDeviceStore::mirrorEditBackups(std::string_view vaultId) const {
  requireVaultId(vaultId);
  return under(join(layout::kMirrorEditsFolder, vaultId));
}

// The folder sits directly in the base: kind "export" gives export-<id>.
std::string LocalDeviceStore::scratch(std::string_view kind, std::string_view id) const {
  if (!isLowerWord(kind) || !vardle::ids::isLowerUuid(id)) throw ArgumentError(std::string(kInvalidFileName));
  return under(std::string(kind) + "-" + std::string(id));
}

std::string LocalDeviceStore::openedAttachmentPath(std::string_view assetHash,
                                                   std::string_view fileName) const {
  if (!vardle::ids::isLowerHexDigest(assetHash)) throw ArgumentError(std::string(kInvalidAssetHash));
  if (!isPlainName(fileName)) throw ArgumentError(std::string(kInvalidFileName));
  // The hash is a folder level of its own, so two attachments with the same file name but
  // different content don't meet, and each keeps its name.
  return under(join(join(layout::kOpenedAttachmentsFolder, assetHash), fileName));
}

RecentVaultStore LocalDeviceStore::recentVaults() const {
  return RecentVaultStore(recentVaultsFile(), seams_.clock);
}

JobLedger& LocalDeviceStore::jobLedger() const {
  // Built on first use, then shared; the reference is valid as long as this store. If the
  // construction throws, call_once leaves the flag unset and the next call tries again.
  std::call_once(ledgerOnce_, [this] { ledger_ = std::make_unique<JobLedger>(jobsFile(), seams_.fileWork); });
  return *ledger_;
}

AppPreferences LocalDeviceStore::loadPreferences() const { return AppPreferences::load(preferencesFile()); }

// current is called when the step runs, not when it is queued, so the last of several waiting
// saves writes the newest values. The step holds this, so the store must outlive it.
AsyncResult<void> LocalDeviceStore::savePreferences(std::function<AppPreferences()> current) {
  return preferencesChain_.append(
      [this, current = std::move(current)] { current().save(preferencesFile()); });
}

void seedWriterCache(const std::string& graphCacheFolder, const std::string& vaultDeviceFolder) {
  const std::string source = join(graphCacheFolder, layout::kVerifiedTransactionsFile);
  const std::string cacheFolder = join(vaultDeviceFolder, layout::kGraphCacheFolder);
  const std::string destination = join(cacheFolder, layout::kVerifiedTransactionsFile);
  try {
    // A file already at the destination wins, so the writer's own cache is not replaced by the
    // seed.
    if (!files::exists(source) || files::exists(destination)) return;
    files::createDirectories(cacheFolder);
    // Copied under another name and then renamed, so the destination appears whole. A copy broken
    // off halfway under the final name would pass the exists() check above next time.
    const std::string temporary = destination + ".seed.tmp";
    files::copyFile(source, temporary);
    files::rename(temporary, destination);
  } catch (const vardle::FileSystemError&) {
    // The writer then starts without a seeded cache.
  }
}

}  // namespace qavro::device
