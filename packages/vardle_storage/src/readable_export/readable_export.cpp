/*
 * Exports chosen live documents of a vault as HTML pages, text files or both, with copies of the
 * assets they refer to. The site is built in a temporary folder beside the destination, checked,
 * synced and then renamed into place, so a half-written export does not show up under the
 * requested name. If a step before or during the rename fails, the temporary folder is removed and
 * the error passed on. While pages are rendered, a hook reports their assets to SiteBuild, whose
 * asset list then drives the second check and the final count.
 */
#include "vardle_storage/readable_export/readable_export.h"

#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "recovery/folder_removal.h"
#include "vardle_domain/digest.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"
#include "vardle_storage/assets/vault_asset.h"
#include "vardle_storage/file_system/directory_durability.h"
#include "vardle_storage/file_system/path_containment.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/readable_export/readable_page.h"

namespace vardle::readable_export {

// Written by writeIndex next to the index page, so an export of text alone has no stylesheet.
const char kSiteStylesheet[] =
    "html{font:16px/1.55 system-ui,-apple-system,Segoe UI,sans-serif;color:#20242c;background:#fff}\n"
    "main{max-width:780px;margin:3rem auto;padding:0 1.5rem}a{color:#335eaa}\n"
    ".meta,small{color:#596171}.missing{color:#8b4e38;text-decoration:underline dotted}\n"
    ".task{font-weight:700}.attachment{padding:.8rem;background:#f4f5f8;border-radius:.5rem}\n"
    "img{max-width:100%;height:auto}figure{margin:1rem 0}figcaption{color:#596171;font-size:.85em}\n"
    "table{border-collapse:collapse;margin:1rem 0}td{border:1px solid #c9ced8;padding:.3rem "
    ".5rem;vertical-align:"
    "top}\n"
    "caption{text-align:left;font-weight:700}td>p{margin:0}\n"
    "pre{background:#f4f5f8;padding:.8rem;border-radius:.5rem;white-space:pre-wrap;overflow-wrap:anywhere}\n"
    "blockquote{margin:1rem 0;padding-left:1rem;border-left:3px solid #c9ced8;color:#3f4552}\n"
    "aside{margin:1rem 0;padding:.8rem;background:#f4f5f8;border-radius:.5rem}\n"
    "@media print{html{font-size:11pt}main{max-width:none;margin:0;padding:0}nav,.ident{display:none}\n"
    "a{color:inherit}h1,h2,h3,h4{break-after:avoid}figure,pre,tr,aside,blockquote{break-inside:avoid}\n"
    "pre,aside,.attachment{-webkit-print-color-adjust:exact;print-color-adjust:exact}}\n";

// Tells the reader in German that the export is not lossless and that a native backup is the way
// to restore a vault. It goes into both HTML and text exports.
const char kSiteReadme[] =
    "Lesbarer Austausch-Export. HTML und Text sind nicht verlustfrei. Für Wiederherstellung und vollständige "
    "Historie ein natives Backup verwenden.\n";

namespace {

// Assets are read in pieces of 1 MiB, so a large one need not fit in memory.
constexpr std::size_t kAssetChunkBytes = 1 << 20;

// Examples: "site" gives ".", "/site" gives "/", and "/home/site" gives "/home".
std::string parentFolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The destination as its real parent folder and its last segment.
struct Destination {
  std::string parent;
  std::string path;
};

Destination resolveDestination(FileSystem& files, const std::string& vaultRoot,
                               const std::string& destination) {
  const std::string trimmed = path_containment::normalPath(destination);
  const std::size_t slash = trimmed.rfind('/');
  const std::string segment = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  // The last segment becomes the name of the new folder, so it must be a real name and not a step
  // within the path.
  if (segment.empty() || segment == "." || segment == "..") throw FormatError(kDestinationNotNew);
  // Only the parent is resolved, because the destination itself must not exist yet.
  const std::string parent = files.resolvedPath(parentFolderOf(trimmed));
  // A parent of "/" already ends in a slash; joining it like the others would give "//name".
  Destination resolved{parent,
                       path_containment::normalPath(parent) == "/" ? "/" + segment : parent + "/" + segment};
  const std::string vault = path_containment::normalPath(files.resolvedPath(vaultRoot));
  // Both paths are resolved before they are compared, so another spelling of the vault's path does
  // not hide that the export would land inside it. An entry already at the destination is refused
  // as well.
  if (path_containment::isSameOrInsidePath(resolved.path, vault) || files.linkStatus(resolved.path))
    throw FormatError(kDestinationNotNew);
  return resolved;
}

// The live documents chosen and the names of every live object.
struct VaultContent {
  std::map<std::string, Json> documents;  // id → data, in ascending id order
  NameTable names;
};

VaultContent readVault(const std::string& vaultRoot, const ReadableExportRequest& request,
                       const SharedFileSystem& files) {
  const std::shared_ptr<VaultGraph> graph = vault_graph::open(vaultRoot, {.fileSystem = files});
  if (!graph->issues().empty() || !graph->unresolved().empty()) {
    for (auto& i : graph->issues())
      fprintf(stderr, "ISSUE %s\n", i.c_str());
    throw FormatError(kVaultIncomplete);
  }
  VaultContent content;
  for (const std::string& id : graph->objectIds()) {
    const std::vector<RevisionStatePtr> heads = graph->heads(id);
    // Checked before the deletion mark and the selection, so an object with other than one head
    // stops the export even if it was not chosen.
    if (heads.size() != 1) throw FormatError(kResolveConflicts);
    const Json state = heads.front()->state();
    // Deleted objects give neither a name nor content; one that was requested is reported by the
    // check after the loop.
    if (!state["deletedAt"].isNull()) continue;
    const Json& data = state["data"];
    if (state["kind"].isString() && state["kind"].asString() == "document") {
      if (request.documentIds.contains(id)) content.documents.emplace(id, data);
      // Names are also collected for documents that were not chosen, as a chosen page may mention
      // them.
      content.names[id] = data["title"].asString();
    } else if (data.isObject() && data["name"].isString()) {
      content.names[id] = data["name"].asString();
    }
  }
  // The ids become file names and link targets, so besides being available each must be a
  // lowercase UUID, which has no slash or dot in it.
  for (const std::string& id : request.documentIds)
    if (!content.documents.contains(id) || !ids::isLowerUuid(id)) throw FormatError(kDocumentUnavailable);
  // An empty selection passes the loop above without a complaint and is caught here.
  if (content.documents.empty()) throw FormatError(kNothingSelected);
  return content;
}

// Targets are relative to the documents folder: block b of document d leads to "d.html#b". Only
// chosen documents and their blocks get an entry, so no target points to a page that was not
// exported.
LinkTable linkTableOf(const std::map<std::string, Json>& documents) {
  LinkTable links;
  for (const auto& [id, data] : documents) {
    links[id] = id + ".html";
    if (const Json* blocks = data.find("blocksById"); blocks && blocks->isObject())
      for (const auto& [blockId, block] : blocks->asObject())
        links[blockId] = id + ".html#" + blockId;
  }
  return links;
}

std::string newTemporaryFolder(FileSystem& files, const Destination& destination,
                               const std::function<std::string()>& uniqueSuffix) {
  for (int attempt = 0;; ++attempt) {
    const std::string suffix = uniqueSuffix ? uniqueSuffix() : ids::newVaultId();
    // Placed in the destination's parent because a rename works only within one file system.
    const std::string folder =
        destination.parent + (destination.parent == "/" ? "" : "/") + kTemporaryPrefix + suffix;
    try {
      files.createDirectory(folder);
      return folder;
    } catch (const FileSystemError& error) {
      // A name already taken is tried again with a new suffix, up to eight attempts in all; any
      // other error is passed on at once.
      if (error.osError() != EEXIST || attempt >= 7) throw;
    }
  }
}

void writeWholeFile(FileSystem& files, const std::string& path, std::string_view bytes) {
  const std::unique_ptr<NewFile> file = files.createNew(path);
  file->write(bytes);
  file->flush();
  file->close();
}

// The SHA-256 of the regular file at `path`, read in pieces; none when it is
// no regular file.
std::optional<std::string> streamedHash(FileSystem& files, const std::string& path) {
  digest::Sha256 hasher;
  if (!files.readRegularFileInChunks(path, kAssetChunkBytes,
                                     [&](std::string_view chunk) { hasher.update(chunk); }))
    return std::nullopt;
  return hasher.finishHex();
}

// The site being built in its temporary folder.
class SiteBuild {
 public:
  SiteBuild(FileSystem& files, std::string vaultRoot, std::string folder)
      : files_(files), vaultRoot_(std::move(vaultRoot)), folder_(std::move(folder)) {}

  const std::string& folder() const noexcept { return folder_; }
  std::int64_t assetCount() const noexcept { return static_cast<std::int64_t>(assets_.size()); }

  void writeDocuments(const VaultContent& content, const LinkTable& links, bool html, bool text) {
    files_.createDirectory(folder_ + "/documents");
    // Called during rendering, so an asset is checked and copied before the page that names it is
    // written. This happens for text exports too.
    const AssetHook hook = [this](const std::string& hash, std::int64_t length) { addAsset(hash, length); };
    for (const auto& [id, data] : content.documents) {
      const ReadablePage page = renderReadablePage(id, data, content.names, links, hook);
      if (html) writeWholeFile(files_, folder_ + "/documents/" + id + ".html", page.html);
      if (text) writeWholeFile(files_, folder_ + "/documents/" + id + ".txt", page.text);
    }
  }

  void writeIndex(const VaultContent& content) {
    std::string index =
        "<!doctype html><html lang=\"de\"><head><meta charset=\"utf-8\"><link rel=\"stylesheet\" "
        "href=\"style.css\"><title>Qavro-Export</title></head><body><main><h1>Qavro-Export</h1><ul>";
    // Id and title are escaped because they are put into markup. The entries follow the ascending
    // id order of the map.
    for (const auto& [id, data] : content.documents)
      index += "<li><a href=\"documents/" + escapeHtml(id) + ".html\">" +
               escapeHtml(data["title"].asString()) + "</a></li>\n";
    index += "</ul></main></body></html>\n";
    writeWholeFile(files_, folder_ + "/index.html", index);
    writeWholeFile(files_, folder_ + "/style.css", kSiteStylesheet);
  }

  void writeReadme() { writeWholeFile(files_, folder_ + "/README.txt", kSiteReadme); }

  // The vault may change while the export runs, so source and copy are both compared once more by
  // size and hash. It has to run after the last document is written, when the asset list is
  // complete.
  void checkAssetsAgain() {
    for (const auto& [hash, length] : assets_) {
      const std::string source = vault_asset::assetFile(vaultRoot_, hash);
      const std::optional<EntryStatus> original = files_.linkStatus(source);
      const std::optional<EntryStatus> copied = files_.linkStatus(copyOf(hash));
      if (!original || !copied || original->type != EntryType::regularFile || original->size != length ||
          copied->size != length || !vault_asset::verifyVaultAsset(files_, vaultRoot_, hash, length) ||
          streamedHash(files_, copyOf(hash)) != hash)
        throw FormatError(kAssetChanged);
    }
  }

  void sync() {
    directory_durability::syncDirectory(files_, folder_ + "/documents");
    // The folder exists only if some asset was copied; syncing it otherwise would fail. The site
    // folder comes last, after its subfolders.
    if (!assets_.empty()) directory_durability::syncDirectory(files_, folder_ + "/assets");
    directory_durability::syncDirectory(files_, folder_);
  }

 private:
  std::string copyOf(const std::string& hash) const { return folder_ + "/assets/" + hash + ".bin"; }

  void addAsset(const std::string& hash, std::int64_t length) {
    // An asset used in several places is copied once, under its hash as the name.
    if (assets_.contains(hash)) return;
    if (!vault_asset::verifyVaultAsset(files_, vaultRoot_, hash, length))
      throw FormatError(kReferencedAssetBad);
    // Recorded before the copy is made; if the copy fails, the exception ends the whole build, so
    // the early entry is not used.
    assets_.emplace(hash, length);
    if (!files_.linkStatus(folder_ + "/assets")) files_.createDirectory(folder_ + "/assets");
    const std::string copy = copyOf(hash);
    {
      // The inner block ends the life of the file object before the copy is read back below.
      const std::unique_ptr<NewFile> file = files_.createNew(copy);
      if (!files_.readRegularFileInChunks(vault_asset::assetFile(vaultRoot_, hash), kAssetChunkBytes,
                                          [&](std::string_view chunk) { file->write(chunk); }))
        throw FormatError(kReferencedAssetBad);
      file->flush();
      file->close();
    }
    const std::optional<EntryStatus> copied = files_.linkStatus(copy);
    // Hashes the copy itself, which shows that the bytes written match the source and not just
    // that the source was good.
    if (!copied || copied->size != length || streamedHash(files_, copy) != hash)
      throw FormatError(kCopiedAssetBad);
  }

  // Held by reference, so the file system must outlive the build.
  FileSystem& files_;
  std::string vaultRoot_;
  std::string folder_;
  std::map<std::string, std::int64_t> assets_;
};

// Removes the temporary folder, but only one this export made: in the
// destination's parent and named with the export's prefix.
void removeTemporaryFolder(FileSystem& files, const Destination& destination,
                           const std::string& folder) noexcept {
  const std::string name = folder.substr(folder.rfind('/') + 1);
  if (parentFolderOf(folder) != destination.parent || !name.starts_with(kTemporaryPrefix)) return;
  // This runs while another exception is being handled and the function is noexcept, so an
  // exception leaving it would end the program.
  try {
    if (files.linkStatus(folder)) folder_removal::removeTree(files, folder);
  } catch (...) {
    // The first failure is the one reported.
  }
}

void publish(FileSystem& files, const std::string& folder, const Destination& destination) {
  try {
    files.renameNoReplace(folder, destination.path);
  } catch (const FileSystemError& error) {
    // Something may have been created at the destination since resolveDestination looked. Error
    // codes for that differ, so the path is also looked up before the error is passed on
    // unchanged.
    if (error.osError() == EEXIST || error.osError() == ENOTEMPTY || files.linkStatus(destination.path))
      throw FormatError(kDestinationNotNew);
    throw;
  }
}

}  // namespace

ReadableExportReport exportReadableVault(const ReadableExportRequest& request,
                                         const ReadableExportSources& sources) {
  FileSystem& files = *sources.files;
  // The checks and the reading of the vault come before the temporary folder is made, so a bad
  // request leaves nothing on disk.
  if (!request.html && !request.text) throw FormatError(kSelectFormat);
  const std::optional<EntryStatus> root = files.linkStatus(request.vaultRoot);
  if (!root || root->type != EntryType::directory) throw FormatError(kVaultNotDirectory);
  const Destination destination = resolveDestination(files, request.vaultRoot, request.destination);
  const VaultContent content = readVault(request.vaultRoot, request, sources.files);
  const LinkTable links = linkTableOf(content.documents);

  // Stands outside the try block so that the handler can still ask for the folder; if creating it
  // fails, there is nothing to remove.
  SiteBuild site(files, request.vaultRoot, newTemporaryFolder(files, destination, sources.uniqueSuffix));
  try {
    site.writeDocuments(content, links, request.html, request.text);
    if (request.html) site.writeIndex(content);
    site.writeReadme();
    // The order matters: the check needs the finished asset list, and the sync must come before
    // the rename, so that the site's content is on disk before its final name appears.
    site.checkAssetsAgain();
    site.sync();
    publish(files, site.folder(), destination);
  } catch (...) {
    removeTemporaryFolder(files, destination, site.folder());
    throw;
  }
  // Makes the rename itself durable. The site is already in place, so a failure here is reported
  // but removes nothing.
  directory_durability::syncDirectory(files, destination.parent);
  // Reports the destination as the caller wrote it, not the resolved path.
  return {request.destination, static_cast<std::int64_t>(content.documents.size()), site.assetCount()};
}

}  // namespace vardle::readable_export
