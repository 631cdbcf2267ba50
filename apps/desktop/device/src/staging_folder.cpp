/*
 * Empties one of the two known staging folders below the device folder, keeps the folder itself
 * and reports how many entries could not be removed.
 */
#include "desktop_device/staging_folder.h"

#include "vardle_domain/errors.h"

namespace qavro::device {
namespace {

// Removes what is in `folder` (a folder this process reached without a
// link); answers how many entries stayed.
int removeStagedEntries(vardle::FileSystem& files, const std::string& folder) {
  int stayed = 0;
  for (const vardle::DirectoryEntry& entry : files.list(folder)) {
    const std::string path = folder + "/" + entry.name;
    try {
      if (entry.type == vardle::EntryType::directory) {
        const int inside = removeStagedEntries(files, path);
        stayed += inside;
        // A folder goes only once it is empty. One stuck file inside counts as 1, since its parent
        // is not counted again.
        if (inside == 0) files.removeEmptyDirectory(path);
      } else {
        files.remove(path);
      }
    } catch (const vardle::FileSystemError&) {
      // A failure costs one entry and the loop goes on; only a failure to list the top folder
      // reaches the caller.
      ++stayed;
    }
  }
  return stayed;
}

}  // namespace

int emptyStagingFolder(vardle::FileSystem& files, const std::string& deviceFolder, std::string_view name) {
  if (name != kShareStagingName && name != kPrintStagingName)
    throw vardle::ArgumentError("Not a staging folder");
  const std::string folder = deviceFolder + "/" + std::string(name);
  const auto status = files.linkStatus(folder);
  // A folder that does not exist has nothing left to remove.
  if (!status) return 0;
  if (status->type != vardle::EntryType::directory)
    throw vardle::StateError("Staging folder is not a plain folder");
  return removeStagedEntries(files, folder);
}

}  // namespace qavro::device
