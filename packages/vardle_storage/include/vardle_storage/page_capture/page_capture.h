#pragma once

// A stored page capture: the record `snapshot.json` that a web card keeps
// for each version of its page, read back from the vault's assets and
// walked as blocks in reading order.
//
// The record is one JSON object in the format "qavro-page-capture",
// version 1, written once by `storePageCapture` (page_capture_store.h) and
// never changed. Its members, in the order they are written: `format`,
// `version`, `url`, `finalUrl`, `title`, `siteName`, `language` (text or
// null), `capturedAt`, `mode` ("plain" or "rendered"), `status`,
// `textLength`, `truncated`, `images`, `missingImages`, `source` (the asset
// reference of the raw page, named "page.html"), `anchors` (fragment
// identifier to block id), `rootBlockIds` and `blocksById` (block id to
// block: `id`, `type`, `attrs`, `runs`, `children`, `extensions`). The reader
// demands only what its checks name; everything else is carried along
// unread.
//
// Lengths count UTF-16 code units. Texts are UTF-8.
//
// The blocks are meant to form a tree, but a record that was synced in from
// elsewhere or crafted may list a child twice or in a cycle: every walk here
// visits each block at most once, with a stack of its own (no call depth
// grows with the record), so a walk ends on any record the reader accepted.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/file_system/file_system.h"

namespace vardle::page_capture {

inline constexpr char kCaptureFormat[] = "qavro-page-capture";
inline constexpr std::int64_t kCaptureVersion = 1;
// The largest record the reader takes (32 MiB).
inline constexpr std::int64_t kLargestCaptureRecord = 33'554'432;

// The reader's failures.
inline constexpr char kInvalidSnapshotReference[] = "Invalid snapshot reference";
inline constexpr char kSnapshotMissing[] = "Snapshot missing or damaged";
inline constexpr char kNotAPageCapture[] = "Not a page capture";
inline constexpr char kBlocksIncomplete[] = "Page capture blocks are incomplete";
inline constexpr char kDanglingAnchor[] = "Page capture anchor is dangling";

// The read-only view over one decoded record. Plain data: it may be copied
// to any thread. The getters read the record without further checks; a
// value wrapped around a record without `blocksById`, `rootBlockIds` and
// `anchors` (only the header members) gives no blocks, no order and no
// text.
class PageCapture {
 public:
  explicit PageCapture(Json data) : data_(std::move(data)) {}

  // The whole decoded record.
  const Json& data() const noexcept { return data_; }

  // The members of the same names. TypeError when one is not a string.
  const std::string& title() const;
  const std::string& siteName() const;
  const std::string& mode() const;

  // The ids of the top-level blocks, in order (strings only).
  std::vector<std::string> rootBlockIds() const;
  // Fragment identifier to block id (string values only).
  std::map<std::string, std::string> anchors() const;

  // Every block reachable from the roots, depth first, each before its
  // children and each at most once (a child already listed is skipped, with
  // its subtree).
  std::vector<std::string> blockOrder() const;

  // The texts of the blocks of `blockOrder` (each the texts of its runs
  // put together; link runs give their text, not their address; runs that
  // are no object or carry no string `text` give nothing), empty ones left
  // out, joined by one line feed. This is what the search index reads.
  std::string plainText() const;

  // The block a URL fragment points to (the fragment without its "#",
  // still percent-encoded; empty when the address has none), or none:
  //   - the fragment identifier (before any ":~:", percent-decoded, see
  //     `fragmentIdentifier` in page_address.h) as an anchor; else as the
  //     slug of a heading's text (`_slug`; one leading "user-content-" is
  //     dropped first), the first such heading in reading order;
  //   - else the first ":~:text=" directive: its start term (the second
  //     piece after a prefix that ends in "-"), percent-decoded where it
  //     decodes, lower-cased and trimmed, found in the first block in
  //     reading order whose lower-cased text holds it.
  // Never fails.
  std::optional<std::string> blockForFragment(std::string_view fragment) const;

 private:
  std::optional<std::string> headingNamed(const std::string& identifier) const;

  Json data_;
};

// The record of the asset that `reference` (a map with at least a string
// `hash` and an integer `length`, as a snapshot reference's `asset`) names,
// checked. Failures, in this order:
//   FormatError "Invalid snapshot reference": no map, `hash` no string,
//     `length` no integer or above kLargestCaptureRecord (no file touched);
//   FormatError "Invalid asset hash": the hash is not 64 lower-case hex
//     digits;
//   FileSystemError "Snapshot missing or damaged" (empty path): no regular
//     file (links not followed) of that length whose SHA-256 is the hash
//     (the bytes are hashed as read, so what is parsed is what was checked);
//   the strict JSON reader's FormatError for bytes that are not UTF-8 or
//     not JSON (json_reader.h);
//   then the checks of `decodePageCapture`.
// Errors of the disk pass through. Reads only; any thread.
PageCapture readPageCapture(FileSystem& files, const std::string& vaultDirectory, const Json& reference);

// The checks of a record's bytes alone (what `readPageCapture` does after
// the asset matched): strict UTF-8 and JSON, then
//   FormatError "Not a page capture": no object, `format` not
//     "qavro-page-capture", `version` not the number 1 (1.0 is), `title`, `url`,
//     `finalUrl`, `siteName`, `mode` or `capturedAt` no string, `capturedAt`
//     no date or date-time, `rootBlockIds` no array, `blocksById` or
//     `anchors` no object;
//   FormatError "Page capture blocks are incomplete": a root or child that
//     names no block object, a block that is no object, whose `id` differs
//     from its key, whose `type` is no string or whose `runs` or `children`
//     is no array;
//   FormatError "Page capture anchor is dangling": an anchor that is not a
//     string naming a block object.
PageCapture decodePageCapture(std::string_view bytes);

// The slug of a heading's text: lower-cased, each run of white space or
// underscores one "-", everything but Unicode letters, numbers and "-"
// removed, runs of "-" collapsed, one "-" dropped at either end
// ("Hello, World_2" gives "hello-world-2").
std::string _slug(std::string_view text);

}  // namespace vardle::page_capture
