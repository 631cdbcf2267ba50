/*
 * Turns the JSON of one note into files in a target folder, either a single Word package or a
 * Markdown text with a companion folder for its assets. exportNoteFile picks the path; both paths
 * take the base name from the title, look for a free name in the target folder and write through
 * the new-file writer. Asset bytes pass through checkedAsset, which compares them with the
 * recorded length and SHA-256 hash before they reach an output. The Word path collects its images
 * and builds the package in memory before it writes, while the Markdown path writes the assets
 * first and the text last. The id collectors read the same JSON without touching the file system.
 */
#include "document_formats/note_export.h"

#include <cerrno>
#include <cstdint>
#include <map>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "document_formats/export_file_names.h"
#include "document_formats/markdown_writer.h"
#include "vardle_domain/digest.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/text_trim.h"
#include "vardle_storage/assets/vault_asset.h"
#include "vardle_storage/file_system/new_file.h"

namespace qavro::document_formats {
namespace {

using vardle::Json;

constexpr std::string_view kMarkdownExtension = ".md";
constexpr std::string_view kWordExtension = ".docx";
// Follows the note's file name without its extension: "Plan.md" goes with the folder "Plan
// Dateien".
constexpr std::string_view kCompanionSuffix = " Dateien";

// The bytes of one vault asset, read once and checked against the length
// and digest the document records for it.
std::string checkedAsset(vardle::FileSystem& files, const std::string& vaultDirectory,
                         const std::string& hash, std::int64_t expectedLength) {
  const std::string path = vardle::vault_asset::assetFile(vaultDirectory, hash);
  // Must come before the cast below, where -1 would become the largest std::size_t and lift the
  // cap. markdownExport passes -1 for an asset with no recorded length, so that case ends here
  // too.
  if (expectedLength < 0) throw vardle::FormatError(kDamagedNoteFile);
  vardle::CappedFileRead read = files.readCappedRegularFile(path, static_cast<std::size_t>(expectedLength));
  // The size is compared as well because the cap bounds the read only from above; a file shorter
  // than recorded has to fail too.
  if (read.outcome != vardle::CappedFileRead::Outcome::read ||
      read.bytes.size() != static_cast<std::size_t>(expectedLength) ||
      vardle::digest::sha256Hex(read.bytes) != hash)
    throw vardle::FormatError(kDamagedNoteFile);
  // A member of a local object is not moved implicitly on return, so without std::move the whole
  // asset would be copied.
  return std::move(read.bytes);
}

// Asset hash to the length the last block naming it records (every block
// of the map, reachable or not).
std::map<std::string, std::int64_t, std::less<>> expectedLengths(const Json& data) {
  std::map<std::string, std::int64_t, std::less<>> lengths;
  const Json& blocks = memberOf(data, "blocksById");
  if (!blocks.isObject()) return lengths;
  for (const auto& [id, block] : blocks.asObject()) {
    const Json& asset = memberOf(memberOf(block, "attrs"), "asset");
    const std::string* hash = stringMember(asset, "hash");
    const Json& length = memberOf(asset, "length");
    // An asset whose length is not a whole number adds no entry, and the lookup in markdownExport
    // then misses.
    if (hash != nullptr && length.isInt()) lengths[*hash] = length.asInt();
  }
  return lengths;
}

// Ids in the order first kept, each once.
struct OrderedIds {
  std::vector<std::string> list;
  std::set<std::string, std::less<>> seen;

  // Takes a pointer so that the result of stringMember can be passed on directly, null included.
  // The insert reports whether the id was new: keeping a, b, a leaves the list a, b.
  void keep(const std::string* id) {
    if (id != nullptr && seen.insert(*id).second) list.push_back(*id);
  }
  // The strings of an array.
  void keepAll(const Json& ids) {
    if (!ids.isArray()) return;
    for (const Json& id : ids.asArray())
      if (id.isString()) keep(&id.asString());
  }
};

// The companion folder: made now, or one already there (never a link).
void makeCompanionFolder(vardle::FileSystem& files, const std::string& folder) {
  try {
    files.createDirectory(folder);
  } catch (const vardle::FileSystemError& failure) {
    // Looked up after the failed creation, not before it, so no gap opens between a check and the
    // creation. With anything but a directory there, the original error goes on to the caller.
    const auto there = files.linkStatus(folder);
    if (!there || there->type != vardle::EntryType::directory) throw;
  }
}

std::string markdownExport(vardle::FileSystem& files, const std::string& vaultDirectory, const Json& data,
                           const std::string& targetFolder, const NamesTable& names) {
  const std::string base = noteExportBaseName(data);
  const std::string noteName = _freeName(files, targetFolder, base, kMarkdownExtension);
  // Cut from the free name and not from the base, so the folder follows the name the note really
  // gets. This relies on that name ending in the Markdown extension.
  const std::string stem = noteName.substr(0, noteName.size() - kMarkdownExtension.size());
  const std::string folderName =
      _freeName(files, targetFolder, stem + std::string(kCompanionSuffix), std::string_view());
  // The folder name has to be settled by now, since the Markdown is produced with it. A note
  // without assets leaves no folder behind.
  const MarkdownDocument markdown = documentToMarkdown(data, folderName, names);
  if (!markdown.assets.empty()) {
    const auto lengths = expectedLengths(data);
    const std::string folder = targetFolder + "/" + folderName;
    makeCompanionFolder(files, folder);
    for (const MarkdownAsset& asset : markdown.assets) {
      const auto length = lengths.find(asset.hash);
      const std::string bytes =
          checkedAsset(files, vaultDirectory, asset.hash, length == lengths.end() ? -1 : length->second);
      vardle::new_file::writeNewFile(files, folder + "/" + asset.fileName, bytes);
    }
  }
  const std::string note = targetFolder + "/" + noteName;
  // Written last: a damaged asset throws above, before the note file exists.
  vardle::new_file::writeNewFile(files, note, markdown.text);
  return note;
}

std::string wordExport(vardle::FileSystem& files, const std::string& vaultDirectory, const Json& data,
                       const std::string& targetFolder, const NamesTable& names) {
  // Reads and checks the images and builds the whole package first, so a damaged image fails the
  // export before anything is written.
  const std::string bytes = documentToDocx(data, reachableImages(files, vaultDirectory, data), names);
  const std::string note =
      targetFolder + "/" + _freeName(files, targetFolder, noteExportBaseName(data), kWordExtension);
  vardle::new_file::writeNewFile(files, note, bytes);
  return note;
}

}  // namespace

std::string noteExportBaseName(const Json& data) {
  std::string_view title = vardle::text::trimmed(textOf(memberOf(data, "title")));
  if (title.empty()) title = kUntitledNoteName;
  // A fresh table for each call, so the result depends on the title alone; clashes with files
  // already in the folder are left to the free-name search.
  UsedFileNames used;
  std::string name = _safeFileName(title, used);
  // Takes off full stops at the end, so "Plan.." becomes "Plan" before an extension follows. A
  // name made of nothing but full stops ends up empty and gets the fallback.
  while (!name.empty() && name.back() == '.')
    name.pop_back();
  return name.empty() ? std::string(kFallbackFileName) : name;
}

std::vector<std::string> referencedIds(const Json& data) {
  OrderedIds ids;
  const Json& blocks = memberOf(data, "blocksById");
  if (!blocks.isObject()) return std::move(ids.list);
  // Goes through the block map and not the block tree, so ids come in map order and blocks outside
  // the tree count too. Within a block its own target comes before those of its runs.
  for (const auto& [key, block] : blocks.asObject()) {
    if (!block.isObject()) continue;
    ids.keep(stringMember(memberOf(block, "attrs"), "targetId"));
    const Json& runs = memberOf(block, "runs");
    if (!runs.isArray()) continue;
    for (const Json& run : runs.asArray())
      if (run.isObject()) ids.keep(stringMember(run, "targetId"));
  }
  return std::move(ids.list);
}

std::vector<std::string> exportNameIds(const Json& data) {
  OrderedIds ids;
  // Referenced ids go in first, so an id that is also a project, topic, participant or assignee
  // keeps its earlier place.
  for (const std::string& id : referencedIds(data))
    ids.keep(&id);
  ids.keepAll(memberOf(data, "projectIds"));
  ids.keepAll(memberOf(data, "topicIds"));
  ids.keepAll(memberOf(memberOf(data, "meeting"), "participantIds"));
  const Json& blocks = memberOf(data, "blocksById");
  if (blocks.isObject())
    for (const auto& [key, block] : blocks.asObject())
      ids.keepAll(memberOf(memberOf(memberOf(block, "attrs"), "task"), "assigneeIds"));
  return std::move(ids.list);
}

ImageTable reachableImages(vardle::FileSystem& files, const std::string& vaultDirectory, const Json& data) {
  const Json& blocks = memberOf(data, "blocksById");
  const std::size_t blockCount = blocks.isObject() ? blocks.size() : 0;
  // The walk of an explicit stack: each id once, and never more ids than
  // there are blocks, whatever cycles the children lists form.
  std::vector<std::string> order;
  std::unordered_set<std::string> met;
  // Holds pointers into data instead of copies, so data must stay unchanged during the walk.
  std::vector<const Json*> stack;
  const Json& roots = memberOf(data, "rootBlockIds");
  if (roots.isArray())
    for (const Json& root : roots.asArray())
      stack.push_back(&root);
  while (!stack.empty() && order.size() <= blockCount) {
    const Json* id = stack.back();
    stack.pop_back();
    // The met set is what breaks cycles: if A has child B and B has child A, the second A is
    // popped and dropped without pushing its children again.
    if (!id->isString() || !met.insert(id->asString()).second) continue;
    order.push_back(id->asString());
    const Json& children = memberOf(memberOf(blocks, id->asString()), "children");
    if (children.isArray())
      for (const Json& child : children.asArray())
        stack.push_back(&child);
  }
  ImageTable images;
  for (const std::string& id : order) {
    const Json& block = memberOf(blocks, id);
    if (textOf(memberOf(block, "type")) != "image") continue;
    const Json& asset = memberOf(memberOf(block, "attrs"), "asset");
    const std::string* hash = stringMember(asset, "hash");
    const Json& length = memberOf(asset, "length");
    // An image without a hash or a whole-number length is left out instead of failing the export.
    // A hash used by several images is read once, with the length from the first block met.
    if (hash == nullptr || !length.isInt() || images.contains(*hash)) continue;
    images.emplace(*hash, checkedAsset(files, vaultDirectory, *hash, length.asInt()));
  }
  return images;
}

std::string exportNoteFile(vardle::FileSystem& files, const std::string& vaultDirectory, const Json& data,
                           const std::string& targetFolder, const NamesTable& names, NoteFileFormat format) {
  // Every format other than word takes the Markdown path.
  return format == NoteFileFormat::word ? wordExport(files, vaultDirectory, data, targetFolder, names)
                                        : markdownExport(files, vaultDirectory, data, targetFolder, names);
}

}  // namespace qavro::document_formats
