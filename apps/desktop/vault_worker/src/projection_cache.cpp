#include "desktop_vault_worker/projection_cache.h"

#include "vardle_domain/errors.h"
#include "vardle_storage/binary_value.h"
#include "vardle_storage/path_containment.h"

namespace qavro::vault_worker {

namespace {

using vardle::Json;
using vardle::JsonObject;

std::string parentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string(slash == 0 ? "/" : ".")
                                                  : path.substr(0, slash);
}

// The "objects" map of a usable projection file, or null.
const Json* objectsOfProjectionValue(const Json& value, const std::optional<std::string>& requiredBase) {
  if (!value.isObject()) return nullptr;
  const Json& format = value["format"];
  const Json& app = value["app"];
  const Json& base = value["base"];
  const Json& objects = value["objects"];
  if (!format.isInt() || format.asInt() != kProjectionFormat) return nullptr;
  if (!app.isString() || app.asString() != kAppVersion) return nullptr;
  if (!base.isString() || !objects.isObject()) return nullptr;
  if (requiredBase && base.asString() != *requiredBase) return nullptr;
  return &objects;
}

Json projectionValue(const std::string& base, JsonObject objects) {
  JsonObject map;
  map.set("format", Json(kProjectionFormat));
  map.set("app", Json(kAppVersion));
  map.set("base", Json(base));
  map.set("objects", Json(std::move(objects)));
  return Json(std::move(map));
}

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

Json readCacheValue(vardle::FileSystem& files, const std::string& path) {
  try {
    const vardle::CappedFileRead read = files.readCappedRegularFile(path, kMaxCacheFileBytes);
    if (read.outcome != vardle::CappedFileRead::Outcome::read) return Json();
    return vardle::binary_value::decodeBinaryValue(read.bytes);
  } catch (const vardle::FormatError&) {
    return Json();
  } catch (const vardle::FileSystemError&) {
    return Json();
  }
}

void createFolders(vardle::FileSystem& files, const std::string& folder) {
  const auto status = files.status(folder);
  if (status && status->type == vardle::EntryType::directory) return;
  const std::string parent = parentOf(folder);
  if (parent != folder && parent != "." && parent != "/") createFolders(files, parent);
  try {
    files.createDirectory(folder);
  } catch (const vardle::FileSystemError&) {
    const auto now = files.status(folder);
    if (!now || now->type != vardle::EntryType::directory) throw;
  }
}

void writeCacheValue(vardle::FileSystem& files, const std::string& path, const Json& value,
                     const std::vector<std::string>& legacyNames, std::int64_t nowMicros) {
  const std::string temporary = path + "." + std::to_string(nowMicros) + ".tmp";
  try {
    auto file = files.createNew(temporary);
    file->write(vardle::binary_value::encodeBinaryValue(value));
    file->close();
    files.renameReplacing(temporary, path);
  } catch (...) {
    try {
      files.remove(temporary);
    } catch (const vardle::FileSystemError&) {
    }
    throw;
  }
  const std::string folder = parentOf(path);
  for (const std::string& name : legacyNames)
    files.remove(folder + "/" + name);
}

namespace {

std::optional<ProjectionFile> decodeProjectionFile(const Json& value,
                                                   vardle::task_projection::SharingTable& table) {
  const Json* objects = objectsOfProjectionValue(value, std::nullopt);
  if (!objects) return std::nullopt;
  ProjectionFile file{value["base"].asString(), {}};
  try {
    for (const auto& [id, compact] : objects->asObject())
      file.objects.insert_or_assign(id, objectInfoFromCompact(id, compact, table));
  } catch (const vardle::Error&) {
    return std::nullopt;
  }
  return file;
}

}  // namespace

std::optional<ProjectionFile> projectionFileFromValue(const Json& value) {
  vardle::task_projection::SharingTable table;
  return decodeProjectionFile(value, table);
}

ProjectionCacheRead readProjectionCache(vardle::FileSystem& files, const std::string& cacheFolder) {
  ProjectionCacheRead result;
  vardle::task_projection::SharingTable table;
  auto full = decodeProjectionFile(readCacheValue(files, cacheFileIn(cacheFolder, kProjectionFile)), table);
  if (!full) return result;
  result.objects = std::move(full->objects);
  result.base = std::move(full->base);

  const Json recent = readCacheValue(files, cacheFileIn(cacheFolder, kRecentProjectionFile));
  const Json* recentObjects = objectsOfProjectionValue(recent, result.base);
  if (!recentObjects) return result;
  try {
    for (const auto& [id, compact] : recentObjects->asObject()) {
      ObjectInfo info = objectInfoFromCompact(id, compact, table);
      result.objects.insert_or_assign(id, std::move(info));
      result.recentIds.insert(id);
    }
  } catch (const vardle::Error&) {
    // Entries decoded before the failure stay.
  }
  return result;
}

void saveProjectionCache(vardle::FileSystem& files, const std::string& cacheFolder, const FactsMap& facts,
                         ProjectionStore& store, std::int64_t nowMicros) {
  try {
    createFolders(files, cacheFolder);
    if (store.base && store.recentIds.size() <= kRecentIdLimit) {
      JsonObject objects;
      for (const std::string& id : store.recentIds)
        if (const auto found = facts.find(id); found != facts.end())
          objects.set(id, found->second.toCompact(id));
      writeCacheValue(files, cacheFileIn(cacheFolder, kRecentProjectionFile),
                      projectionValue(*store.base, std::move(objects)), {"projections-recent.json"},
                      nowMicros);
      return;
    }
    const std::string base = std::to_string(nowMicros);
    JsonObject objects;
    objects.reserve(facts.size());
    for (const auto& [id, info] : facts)
      objects.set(id, info.toCompact(id));
    writeCacheValue(files, cacheFileIn(cacheFolder, kProjectionFile),
                    projectionValue(base, std::move(objects)),
                    {"projections.json", "projections-recent.json"}, nowMicros);
    store.base = base;
    store.recentIds.clear();
    files.remove(cacheFileIn(cacheFolder, kRecentProjectionFile));
  } catch (const vardle::FileSystemError&) {
  }
}

void removeCacheFolder(vardle::FileSystem& files, const std::string& deviceFolder,
                       const std::string& cacheFolder) {
  const std::string device = vardle::path_containment::normalPath(deviceFolder);
  const std::string folder = vardle::path_containment::normalPath(cacheFolder);
  const bool dotted = folder.find("/../") != std::string::npos || folder.ends_with("/..") ||
                      folder.find("/./") != std::string::npos || folder.ends_with("/.");
  if (device.empty() || folder == device || dotted ||
      !vardle::path_containment::isSameOrInsidePath(folder, device))
    throw vardle::FileSystemError(kCacheFolderOutside, cacheFolder);
  // A link on the way down would lead the removal out of the device folder.
  for (auto slash = folder.find('/', device.size() + 1); slash != std::string::npos;
       slash = folder.find('/', slash + 1)) {
    const auto step = files.linkStatus(folder.substr(0, slash));
    if (!step) return;
    if (step->type != vardle::EntryType::directory)
      throw vardle::FileSystemError(kCacheFolderOutside, cacheFolder);
  }
  const auto status = files.linkStatus(folder);
  if (!status) return;
  removeEntry(files, folder, status->type);
}

}  // namespace qavro::vault_worker
