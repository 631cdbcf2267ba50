/*
 * Helps the window with three separate tasks: finding the base type of a document type, turning a
 * block tree into a portable fragment, and reading an image asset checked against its hash. The
 * fragment is all or nothing, so one unsuitable block below a root rejects the whole selection.
 */
#include "desktop_home/window_helpers.h"

#include <set>

#include "vardle_domain/document_templates.h"
#include "vardle_domain/errors.h"

namespace qavro::home {

std::string baseTypeOf(const std::optional<std::string>& typeId, const ui::CustomDocumentTypes& custom) {
  vardle::document_templates::CustomBaseTypes bases;
  for (const ui::CustomDocumentType& type : custom)
    bases.emplace(type.id, type.baseType);
  return vardle::document_templates::baseDocumentTypeOf(typeId ? vardle::Json(*typeId) : vardle::Json(),
                                                        bases);
}

namespace {

// Appends the block and its children; false when one of them is no
// portable text block.
bool visit(const std::string& id, std::int64_t depth, const vardle::JsonObject& blocksById,
           std::set<std::string>& seen, std::vector<vardle::editor::FragmentBlock>& out) {
  const vardle::Json& map = blocksById.get(id);
  // The seen set is shared by all roots, so a cycle ends the walk, and a block reached twice, for
  // example as a root and as a child, rejects the selection.
  if (!map.isObject() || !seen.insert(id).second) return false;
  std::optional<vardle::editor::Block> block;
  try {
    block = vardle::editor::Block::fromJson(map);
  } catch (const std::exception&) {
    return false;
  }
  if (!block->isText() || !block->extensions().empty() || !block->extra().empty()) return false;
  // A parent comes before its children: root a with children b and c, and d under c, gives a0, b1,
  // c1, d2.
  out.emplace_back(block->type(), block->attrs(), block->runs(), depth, id);
  for (const std::string& child : block->children())
    if (!visit(child, depth + 1, blocksById, seen, out)) return false;
  return true;
}

}  // namespace

std::optional<vardle::editor::Fragment> portableTextFragment(const std::vector<std::string>& rootIds,
                                                             const vardle::JsonObject& blocksById) {
  std::vector<vardle::editor::FragmentBlock> blocks;
  std::set<std::string> seen;
  for (const std::string& root : rootIds)
    if (!visit(root, 0, blocksById, seen, blocks)) return std::nullopt;
  vardle::editor::Fragment fragment(std::move(blocks));
  // An empty list of roots ends here and gives nullopt.
  if (fragment.isEmpty()) return std::nullopt;
  return fragment;
}

VerifiedAsset readVerifiedImageAsset(vardle::FileSystem& files, const std::string& vaultDirectory,
                                     const std::string& hash, std::int64_t length) {
  // Only a FormatError becomes a status; other exceptions reach the caller.
  try {
    vardle::asset_text::VerifiedAssetBytes read =
        vardle::asset_text::readVerifiedAssetBytes(files, vaultDirectory, hash, length, kLargestImageAsset);
    return {std::move(read.status), std::move(read.bytes)};
  } catch (const vardle::FormatError&) {
    return {"invalid", std::nullopt};  // a hash that names no asset file
  }
}

}  // namespace qavro::home
