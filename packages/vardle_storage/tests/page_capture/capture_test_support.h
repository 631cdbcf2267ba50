#pragma once

// Shared helpers of the stored capture tests: records built member by
// member, stored through the real asset store of a scratch vault, and the
// failure text of a call.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_domain/json.h"
#include "vardle_domain/json_text.h"
#include "vardle_storage/assets/vault_asset.h"
#include "vardle_storage/page_capture/page_capture.h"
#include "vardle_storage/page_capture/page_capture_store.h"
#include "vardle_testkit/scratch_directory.h"

namespace vardle::page_capture::capture_test {

inline Json textRun(const std::string& text) {
  return Json::object({{"kind", Json("text")}, {"text", Json(text)}, {"marks", Json::object()}});
}

inline Json recordBlock(const std::string& id, const std::string& type, JsonArray runs,
                        std::vector<std::string> children = {}, Json attrs = Json::object()) {
  JsonArray childIds;
  for (std::string& child : children)
    childIds.emplace_back(std::move(child));
  return Json::object({{"id", Json(id)},
                       {"type", Json(type)},
                       {"attrs", std::move(attrs)},
                       {"runs", Json(std::move(runs))},
                       {"children", Json(std::move(childIds))},
                       {"extensions", Json::object()}});
}

// A record of the given roots and blocks (each keyed by its `id`), with
// every header member as a capture writes it.
inline Json captureRecord(const std::vector<std::string>& roots, const std::vector<Json>& blocks,
                          Json anchors = Json::object()) {
  JsonArray rootIds;
  for (const std::string& root : roots)
    rootIds.emplace_back(root);
  Json blocksById = Json::object();
  for (const Json& block : blocks)
    blocksById.mutableObject().set(block["id"].asString(), block);
  return Json::object({{"format", Json("qavro-page-capture")},
                       {"version", Json(1)},
                       {"url", Json("https://example.org/a")},
                       {"finalUrl", Json("https://example.org/a")},
                       {"title", Json("Beispiel")},
                       {"siteName", Json("example.org")},
                       {"language", Json("de")},
                       {"capturedAt", Json("2026-03-01T10:00:00.000Z")},
                       {"mode", Json("plain")},
                       {"status", Json(200)},
                       {"textLength", Json(0)},
                       {"truncated", Json(false)},
                       {"images", Json(0)},
                       {"missingImages", Json(0)},
                       {"source", Json::object({{"hash", Json(std::string(64, 'a'))},
                                                {"length", Json(1)},
                                                {"name", Json("page.html")}})},
                       {"anchors", std::move(anchors)},
                       {"rootBlockIds", Json(std::move(rootIds))},
                       {"blocksById", std::move(blocksById)}});
}

// The record with one member set to `value`.
inline Json withMember(Json record, const std::string& key, Json value) {
  record.mutableObject().set(key, std::move(value));
  return record;
}

// A scratch vault whose assets go through the real asset store.
class CaptureVault {
 public:
  CaptureVault() { std::filesystem::create_directory(path()); }
  std::string path() const { return scratch_ / "vault"; }
  const testkit::ScratchDirectory& scratch() const { return scratch_; }

  // Stores bytes as an asset and returns their reference {hash, length}.
  Json storeBytes(const std::string& bytes) const {
    const vault_asset::VaultAsset asset = importVaultAssetBytes(*FileSystem::posix(), path(), bytes);
    return Json::object({{"hash", Json(asset.hash)}, {"length", Json(asset.length)}});
  }
  Json storeRecord(const Json& record) const { return storeBytes(json_text::compact(record)); }
  PageCapture read(const Json& reference) const {
    return readPageCapture(*FileSystem::posix(), path(), reference);
  }

 private:
  testkit::ScratchDirectory scratch_;
};

// The message of the vault error `call` throws, or "no failure".
inline std::string captureFailure(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& error) {
    return error.what();
  }
  return "no failure";
}

}  // namespace vardle::page_capture::capture_test
