#pragma once

// Small helpers of the window that several screens share.
//
//   baseTypeOf             the built-in base type of a document type id:
//                          "note", "knowledge", "meeting" and "decision"
//                          are their own, a custom type of the open vault
//                          answers the base it was defined with, anything
//                          else (unknown, none) "note".
//   portableTextFragment   blocks copied from another document as flowing
//                          text: each root and, recursively, each child
//                          (depth + 1 per level, parents first) must be a
//                          block map of a text type without extensions or
//                          unknown keys; otherwise, for an empty result and
//                          for a tree that names a block twice, none (the
//                          caller inserts whole blocks then).
//   readVerifiedImageAsset the bytes of an image asset of the vault, at most
//                          kLargestImageAsset, by the one verified read of
//                          asset bytes (asset_text::readVerifiedAssetBytes):
//                          "ready" with the bytes when the asset file is a
//                          regular file of exactly the expected length whose
//                          SHA-256 is its hash; "missing" without a file;
//                          "invalid" for a link, another length or content
//                          and a hash that names no asset file; "too_large"
//                          when the expected length is above the cap;
//                          "unavailable" when the file system fails. Blocks:
//                          run it in a one-shot job.
//
// Threads: baseTypeOf and portableTextFragment on any thread (the custom
// types are the caller's copy); readVerifiedImageAsset on a worker.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop_ui/document_types.h"
#include "vardle_domain/json.h"
#include "vardle_editor_core/fragment.h"
#include "vardle_index/asset_text.h"
#include "vardle_storage/file_system/file_system.h"

namespace qavro::home {

inline constexpr std::int64_t kLargestImageAsset = vardle::asset_text::kLargestImageAsset;

std::string baseTypeOf(const std::optional<std::string>& typeId, const ui::CustomDocumentTypes& custom);

std::optional<vardle::editor::Fragment> portableTextFragment(const std::vector<std::string>& rootIds,
                                                             const vardle::JsonObject& blocksById);

struct VerifiedAsset {
  std::string status;  // "ready", "missing", "too_large", "invalid" or "unavailable"
  std::optional<std::string> bytes;
};
VerifiedAsset readVerifiedImageAsset(vardle::FileSystem& files, const std::string& vaultDirectory,
                                     const std::string& hash, std::int64_t length);

}  // namespace qavro::home
