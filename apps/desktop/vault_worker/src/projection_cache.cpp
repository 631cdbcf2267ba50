/*
 * Keeps the facts of vault objects on disk in two files: a full one, and a recent one that
 * overlays it. The two are tied by a base text: the recent file counts only when it names the base
 * of the full file that was read. Reading goes from framing to decoding to the overlay, and an
 * unusable file becomes a note instead of an error. Saving writes the recent file while few ids
 * have changed and otherwise starts a new full file with a new base. The remaining functions
 * create folders, write single cache files and remove a cache folder inside the device folder.
 */
#include "desktop_vault_worker/projection_cache.h"

#include <unordered_set>

#include "vardle_domain/errors.h"
#include "vardle_storage/cache/binary_value.h"
#include "vardle_storage/file_system/path_containment.h"

namespace qavro::vault_worker {

namespace {

using vardle::Json;
using vardle::JsonObject;

// "a/b" gives "a", "/a" gives "/" and a bare "a" gives ".", so the result is never empty for these
// forms.
std::string parentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string(slash == 0 ? "/" : ".")
                                                  : path.substr(0, slash);
}

constexpr char kOtherApp[] = "other application version";
constexpr char kOtherShape[] = "unexpected content";
constexpr char kOtherBase[] = "other base";
constexpr char kFactsUndecodable[] = "facts do not decode";

// Why a projection file cannot be used, from its shape (an "app" and a
// "base" text and an "objects" map) and those two texts; null when it can.
const char* projectionShapeProblem(bool shaped, std::string_view app, std::string_view base,
                                   const std::optional<std::string>& requiredBase) {
  // The shape comes first because the callers pass empty texts for app and base when it is wrong.
  // The version precedes the base, so a file of another version is reported as such whatever its
  // base.
  if (!shaped) return kOtherShape;
  if (app != kAppVersion) return kOtherApp;
  if (requiredBase && base != *requiredBase) return kOtherBase;
  return nullptr;
}

// The "objects" map of a usable projection file, or null with the reason in
// `reason`.
const Json* objectsOfProjectionValue(const Json& value, const std::optional<std::string>& requiredBase,
                                     const char** reason) {
  const bool shaped =
      value.isObject() && value["app"].isString() && value["base"].isString() && value["objects"].isObject();
  *reason = projectionShapeProblem(shaped, shaped ? value["app"].asString() : std::string_view(),
                                   shaped ? value["base"].asString() : std::string_view(), requiredBase);
  // The result points into `value`, which must outlive it.
  return *reason ? nullptr : &value["objects"];
}

Json projectionValue(const std::string& base, JsonObject objects) {
  JsonObject map;
  map.set("app", Json(kAppVersion));
  map.set("base", Json(base));
  map.set("objects", Json(std::move(objects)));
  return Json(std::move(map));
}

// Works depth first, since a folder can go only once it is empty. The reported type decides:
// anything but a directory is removed as a single entry and not entered.
void removeEntry(vardle::FileSystem& files, const std::string& path, vardle::EntryType type) {
  if (type != vardle::EntryType::directory) {
    files.remove(path);
    return;
  }
  for (const vardle::DirectoryEntry& entry : files.list(path))
    removeEntry(files, path + "/" + entry.name, entry.type);
  files.removeEmptyDirectory(path);
}

}  // namespace

std::string cacheFileIn(const std::string& folder, const char* name) { return folder + "/" + name; }

std::string unusableNote(const std::string& path, std::string_view reason) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is used as the
  // name.
  return vardle::cache_file::unusableNote(std::string_view(path).substr(path.rfind('/') + 1), reason);
}

namespace {

// The read of the cache file of `kind` at `path` when it is there and framed
// right; none when it is missing, and none with its note when it is not
// usable.
std::optional<vardle::cache_file::Read> framedRead(vardle::FileSystem& files, const std::string& path,
                                                   const vardle::cache_file::Kind& kind, CacheNotes* notes) {
  vardle::cache_file::Read read = vardle::cache_file::read(files, path, kind);
  // A missing file is an ordinary state and leaves no note, unlike a file that is there but
  // unusable.
  if (read.outcome == vardle::cache_file::Read::Outcome::absent) return std::nullopt;
  if (read.outcome == vardle::cache_file::Read::Outcome::unusable) {
    if (notes) notes->push_back(unusableNote(path, read.reason));
    return std::nullopt;
  }
  return read;
}

}  // namespace

std::optional<Json> readCacheValue(vardle::FileSystem& files, const std::string& path,
                                   const vardle::cache_file::Kind& kind, CacheNotes* notes) {
  const std::optional<vardle::cache_file::Read> read = framedRead(files, path, kind, notes);
  if (!read) return std::nullopt;
  // Good framing does not prove that the payload decodes, so this second check ends the same way
  // as the first: a note and no value.
  try {
    return vardle::binary_value::decodeCheckedBinaryValue(read->payload());
  } catch (const vardle::FormatError& error) {
    if (notes) notes->push_back(unusableNote(path, error.what()));
    return std::nullopt;
  }
}

// Returns whether `use` was called. The bytes and the view over them are locals of this function,
// so `use` must copy what it needs and keep no node after it returns.
bool readCacheView(vardle::FileSystem& files, const std::string& path, const vardle::cache_file::Kind& kind,
                   CacheNotes* notes,
                   const std::function<void(vardle::binary_value::CheckedView::Node)>& use) {
  const std::optional<vardle::cache_file::Read> read = framedRead(files, path, kind, notes);
  if (!read) return false;
  // An optional lets the construction alone sit inside the try block. An exception thrown by `use`
  // thus reaches the caller and is not mistaken for an undecodable file.
  std::optional<vardle::binary_value::CheckedView> view;
  try {
    view.emplace(read->payload());
  } catch (const vardle::FormatError& error) {
    if (notes) notes->push_back(unusableNote(path, error.what()));
    return false;
  }
  use(view->root());
  return true;
}

void createFolders(vardle::FileSystem& files, const std::string& folder) {
  const auto status = files.status(folder);
  if (status && status->type == vardle::EntryType::directory) return;
  const std::string parent = parentOf(folder);
  // Creates missing parents first: for "/a/b/c" that is "/a", then "/a/b", then the folder itself.
  // The recursion ends at "/", at "." or at a folder that already exists.
  if (parent != folder && parent != "." && parent != "/") createFolders(files, parent);
  try {
    files.createDirectory(folder);
  } catch (const vardle::FileSystemError&) {
    // Another process may have created the folder after the status check above. If a directory is
    // there now the goal is met; otherwise the original error goes on.
    const auto now = files.status(folder);
    if (!now || now->type != vardle::EntryType::directory) throw;
  }
}

void writeCacheValue(vardle::FileSystem& files, const std::string& path, const vardle::cache_file::Kind& kind,
                     const Json& value, const std::vector<std::string>& legacyNames, std::int64_t nowMicros) {
  // The time becomes part of the temporary suffix, so 1700 gives ".1700.tmp".
  vardle::cache_file::write(files, path, kind, vardle::binary_value::encodeBinaryValue(value),
                            "." + std::to_string(nowMicros) + ".tmp");
  const std::string folder = parentOf(path);
  // Files under the old names go only after the new one is written; if the write throws, they are
  // still there.
  for (const std::string& name : legacyNames)
    files.remove(folder + "/" + name);
}

namespace {

std::optional<ProjectionFile> decodeProjectionFile(const Json& value,
                                                   vardle::task_projection::SharingTable& table,
                                                   const char** reason) {
  const Json* objects = objectsOfProjectionValue(value, std::nullopt, reason);
  if (!objects) return std::nullopt;
  ProjectionFile file{value["base"].asString(), {}};
  // One entry that fails rejects the whole file, unlike the overlay of the recent file, which
  // keeps what it has.
  try {
    for (const auto& [id, compact] : objects->asObject())
      file.objects.insert_or_assign(id, objectInfoFromCompact(id, compact, table));
  } catch (const vardle::Error&) {
    *reason = kFactsUndecodable;
    return std::nullopt;
  }
  return file;
}

// The full file's base and facts from its checked view, deciding as
// `decodeProjectionFile` does on the value the view holds: the facts are
// decoded entry by entry, each from a small value of its own, so that the
// file's whole value is never built. A map that stores an id twice keeps the
// last entry, as the decoded value would; the file fails when the kept entry
// of any id fails.
std::optional<ProjectionFile> decodeProjectionView(vardle::binary_value::CheckedView::Node root,
                                                   vardle::task_projection::SharingTable& table,
                                                   const char** reason) {
  using Node = vardle::binary_value::CheckedView::Node;
  const std::optional<Node> app = root.find("app");
  const std::optional<Node> base = root.find("base");
  const std::optional<Node> objects = root.find("objects");
  const bool shaped = app && app->kind() == vardle::JsonKind::String && base &&
                      base->kind() == vardle::JsonKind::String && objects &&
                      objects->kind() == vardle::JsonKind::Object;
  *reason = projectionShapeProblem(shaped, shaped ? app->asString() : std::string_view(),
                                   shaped ? base->asString() : std::string_view(), std::nullopt);
  if (*reason) return std::nullopt;
  ProjectionFile file{std::string(base->asString()), {}};
  file.objects.reserve(objects->count());
  // Holds the ids whose latest entry failed. If "x" is stored bad and then good, the second entry
  // erases it and the file passes; good and then bad leaves it here and the file fails. The views
  // point into the stored content, so the set must not outlive this call.
  std::unordered_set<std::string_view> failing;
  objects->forEachMember([&](std::string_view id, Node compact) {
    try {
      file.objects.insert_or_assign(std::string(id), objectInfoFromCompact(id, compact.decode(), table));
      if (!failing.empty()) failing.erase(id);
    } catch (const vardle::Error&) {
      failing.insert(id);
    }
  });
  // Can be decided only after the last member, since a later entry may still replace a failed one.
  if (!failing.empty()) {
    *reason = kFactsUndecodable;
    return std::nullopt;
  }
  return file;
}

// Overlays the recent file's facts of the full file's base; a failure part
// way keeps the entries decoded before it.
void overlayRecentFile(vardle::FileSystem& files, const std::string& cacheFolder, ProjectionCacheRead& result,
                       vardle::task_projection::SharingTable& table) {
  const std::string path = cacheFileIn(cacheFolder, kRecentProjectionFile);
  const std::optional<Json> recent = readCacheValue(files, path, kRecentProjectionKind, &result.unusable);
  if (!recent) return;
  const char* reason = nullptr;
  // The caller has already set the base of the full file in `result`, so a recent file written on
  // top of another full file is refused here.
  const Json* recentObjects = objectsOfProjectionValue(*recent, result.base, &reason);
  if (!recentObjects) {
    result.unusable.push_back(unusableNote(path, reason));
    return;
  }
  try {
    for (const auto& [id, compact] : recentObjects->asObject()) {
      // Decoded before either container is touched, so a failing entry leaves neither new facts
      // nor an id in recentIds.
      ObjectInfo info = objectInfoFromCompact(id, compact, table);
      result.objects.insert_or_assign(id, std::move(info));
      result.recentIds.insert(id);
    }
  } catch (const vardle::Error&) {
    result.unusable.push_back(unusableNote(path, kFactsUndecodable));
  }
}

}  // namespace

// The reason is dropped here, so the caller learns just that the value is unusable.
std::optional<ProjectionFile> projectionFileFromValue(const Json& value) {
  vardle::task_projection::SharingTable table;
  const char* reason = nullptr;
  return decodeProjectionFile(value, table, &reason);
}

// Without a usable full file the result holds no objects and the recent file is not opened,
// because its entries build on that full file. One sharing table serves both files, and the full
// file has to be decoded first so that recent facts replace older ones.
ProjectionCacheRead readProjectionCache(vardle::FileSystem& files, const std::string& cacheFolder) {
  ProjectionCacheRead result;
  vardle::task_projection::SharingTable table;
  const std::string path = cacheFileIn(cacheFolder, kProjectionFile);
  std::optional<ProjectionFile> full;
  const char* reason = nullptr;
  // False means there was no readable file, and any note about it has already been added, so none
  // is added here.
  if (!readCacheView(files, path, kProjectionKind, &result.unusable,
                     [&](vardle::binary_value::CheckedView::Node root) {
                       full = decodeProjectionView(root, table, &reason);
                     }))
    return result;
  // The file was readable but its content was refused; `reason` was set by the callback.
  if (!full) {
    result.unusable.push_back(unusableNote(path, reason));
    return result;
  }
  result.objects = std::move(full->objects);
  result.base = std::move(full->base);
  overlayRecentFile(files, cacheFolder, result, table);
  return result;
}

// Chooses between the two files. A FileSystemError ends the save without reaching the caller, so
// success is not reported; errors of other types pass through.
void saveProjectionCache(vardle::FileSystem& files, const std::string& cacheFolder, const FactsMap& facts,
                         ProjectionStore& store, std::int64_t nowMicros) {
  try {
    createFolders(files, cacheFolder);
    // A recent file needs a full file to refer to, so without a base the full path is taken, as it
    // is once recentIds grows past the limit.
    if (store.base && store.recentIds.size() <= kRecentIdLimit) {
      JsonObject objects;
      // recentIds is not cleared on this path, so each recent file carries the whole set gathered
      // since the last full write. Ids without facts are left out.
      for (const std::string& id : store.recentIds)
        if (const auto found = facts.find(id); found != facts.end())
          objects.set(id, found->second.toCompact(id));
      writeCacheValue(files, cacheFileIn(cacheFolder, kRecentProjectionFile), kRecentProjectionKind,
                      projectionValue(*store.base, std::move(objects)), {"projections-recent.json"},
                      nowMicros);
      return;
    }
    // The time serves as the new base. If the last full file had base "1200" and this one gets
    // "1700", a recent file that still says "1200" no longer matches.
    const std::string base = std::to_string(nowMicros);
    JsonObject objects;
    objects.reserve(facts.size());
    for (const auto& [id, info] : facts)
      objects.set(id, info.toCompact(id));
    writeCacheValue(files, cacheFileIn(cacheFolder, kProjectionFile), kProjectionKind,
                    projectionValue(base, std::move(objects)),
                    {"projections.json", "projections-recent.json"}, nowMicros);
    // Changed only after the full file is written. If that write throws, the store keeps its old
    // base and ids, and the next save starts from them.
    store.base = base;
    store.recentIds.clear();
    // Comes last on purpose: should the process stop before it, the leftover recent file names the
    // old base and is refused on reading.
    files.remove(cacheFileIn(cacheFolder, kRecentProjectionFile));
  } catch (const vardle::FileSystemError&) {
  }
}

// Throws when the folder is the device folder itself, lies outside it, has dot steps or is reached
// through something other than directories. A folder that does not exist is no error.
void removeCacheFolder(vardle::FileSystem& files, const std::string& deviceFolder,
                       const std::string& cacheFolder) {
  const std::string device = vardle::path_containment::normalPath(deviceFolder);
  const std::string folder = vardle::path_containment::normalPath(cacheFolder);
  // A path such as "/d/a/../../x" begins with the device folder "/d" as text but leads out of it,
  // so dot steps that remain after normalPath are refused.
  const bool dotted = folder.find("/../") != std::string::npos || folder.ends_with("/..") ||
                      folder.find("/./") != std::string::npos || folder.ends_with("/.");
  if (device.empty() || folder == device || dotted ||
      !vardle::path_containment::isSameOrInsidePath(folder, device))
    throw vardle::FileSystemError(kCacheFolderOutside, cacheFolder);
  // A link on the way down would lead the removal out of the device folder.
  for (auto slash = folder.find('/', device.size() + 1); slash != std::string::npos;
       slash = folder.find('/', slash + 1)) {
    // Checks each folder between the two: for device "/d" and folder "/d/a/b" that is "/d/a".
    // linkStatus is used so that a link is seen as a link and not as the directory it leads to.
    const auto step = files.linkStatus(folder.substr(0, slash));
    if (!step) return;
    if (step->type != vardle::EntryType::directory)
      throw vardle::FileSystemError(kCacheFolderOutside, cacheFolder);
  }
  // The last step may be a link as well. It is then reported as something other than a directory,
  // and removeEntry removes that entry without listing what lies behind it.
  const auto status = files.linkStatus(folder);
  if (!status) return;
  removeEntry(files, folder, status->type);
}

}  // namespace qavro::vault_worker
