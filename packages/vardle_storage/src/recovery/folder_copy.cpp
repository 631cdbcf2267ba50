/*
 * Copies a folder tree by recursion. copyInto creates the target folder, writes its files,
 * descends into sub-folders and collects relative paths in one list shared by the whole recursion,
 * which copyTreeDurably sorts at the end.
 */
#include "folder_copy.h"

#include <algorithm>

#include "vardle_storage/file_system/directory_durability.h"
#include "vardle_storage/file_system/durable_file.h"

namespace vardle::folder_copy {

namespace {

void copyInto(FileSystem& files, const std::string& from, const std::string& to, const std::string& relative,
              std::vector<std::string>& copied) {
  files.createDirectory(to);
  for (const DirectoryEntry& entry : files.list(from)) {
    const std::string source = from + "/" + entry.name;
    const std::string target = to + "/" + entry.name;
    if (entry.type == EntryType::directory) {
      copyInto(files, source, target, relative + "/" + entry.name, copied);
    } else if (entry.type == EntryType::regularFile) {
      durable_file::writeNewFile(files, target, files.readFile(source));
      copied.push_back(relative + "/" + entry.name);
    }
  }
  // Comes after the loop so that the sync covers the entries made in it; sub-folders are thus
  // synchronised before their parent.
  directory_durability::syncDirectory(files, to);
}

}  // namespace

std::vector<std::string> copyTreeDurably(FileSystem& files, const std::string& from, const std::string& to) {
  std::vector<std::string> copied;
  copyInto(files, from, to, "", copied);
  std::sort(copied.begin(), copied.end());
  return copied;
}

}  // namespace vardle::folder_copy
