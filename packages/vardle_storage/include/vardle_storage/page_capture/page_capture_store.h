#pragma once

// Storing one extracted web page as vault assets: the raw page bytes
// ("page.html"), every usable image ("bild-<n>.<ext>") and the record
// `snapshot.json` (page_capture.h), all through the content-addressed asset
// store (vault_asset.h), which publishes a file without ever replacing one.
// What comes back is the snapshot reference a web card keeps for each
// stored version of its page.
//
// Snapshot reference, members in this order: `id` (a new lower-case UUID
// naming the version within its card), `capturedAt` (the record's),
// `title`, `finalUrl`, `mode`, `status`, `textLength` and `asset` (`hash`,
// `length`, `name` "snapshot.json": what `readPageCapture` takes).
//
// Threads: the capture's one-shot worker, never the vault worker; it
// touches no document. Imports of equal bytes from other threads or
// processes agree, as the asset store guarantees.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/assets/vault_asset.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/page_capture/page_capture.h"
#include "vardle_storage/page_capture/web_page_extract.h"
#include "vardle_worker/event_loop.h"
#include "vardle_worker/outcome.h"

namespace vardle::page_capture {

// Downloaded images larger than this (8 MiB) are not looked at.
inline constexpr std::size_t kLargestWebImage = 8'388'608;
// A record the reader would refuse (above 32 MiB) is never stored.
inline constexpr char kCaptureTooLarge[] = "Webseite ist zu groß oder zu tief";

// The page as fetched and extracted, with what the capture downloaded.
struct CapturedPage {
  // The moment of capture; written in UTC with microseconds.
  std::chrono::sys_time<std::chrono::microseconds> capturedAt;
  // The address the user asked for (stored trimmed of white space) and the
  // one the page was finally read from.
  std::string requestedUrl;
  std::string finalUrl;
  // "plain" or "rendered".
  std::string mode;
  std::int64_t status = 0;
  std::string pageBytes;
  WebPageExtract extract;
  // Aligned with `extract.images`: the downloaded bytes of each source, or
  // none when it could not be loaded; missing positions count as none.
  std::vector<std::optional<std::string>> imageBytes;
};

// Source of new ids (the reference's `id`, staging names); the default
// makes random UUIDs.
using CaptureIdSource = std::function<std::string()>;

// Stores the page and returns its snapshot reference. In order:
//   - every "image" block with an integer `attrs.pendingImage` whose bytes
//     are there, at most kLargestWebImage long and of a `webImageType`
//     becomes a stored image (`attrs` {`asset` {hash, length, name
//     "bild-<n>.<ext>"}, `alt`}, n counting stored images from 1 in block
//     order); any other such block becomes a "paragraph" with one italic
//     text run "[Bild: <alt>]" ("[Bild]" without alt), counted in
//     `missingImages`; other blocks are copied as they are (the extract is
//     not changed);
//   - the record is built and its size checked: above kLargestCaptureRecord
//     fails with FormatError "Webseite ist zu groß oder zu tief" before
//     anything is imported;
//   - then the imports run one after the other: page, images in block
//     order, record.
// Failures of an import (disk errors, "Asset publication failed",
// "Published asset failed verification") end the call unchanged: assets
// imported before stay (unreferenced, content-addressed), no record is
// written, no staging file of this call stays.
Json storePageCapture(FileSystem& files, const std::string& vaultDirectory, const CapturedPage& page,
                      const CaptureIdSource& newId = {});

// `storePageCapture` and `readPageCapture` in a fresh one-shot worker
// (vardle_worker/one_shot.h), as the web card capture and its reader run
// them: the arguments are moved in, and `done` runs on the caller's loop
// with the reference or the capture, or the failure. Throws
// std::system_error when no thread can be started.
void storePageCaptureInWorker(worker::Executor caller, SharedFileSystem files, std::string vaultDirectory,
                              CapturedPage page, std::function<void(worker::Outcome<Json>)> done);
void readPageCaptureInWorker(worker::Executor caller, SharedFileSystem files, std::string vaultDirectory,
                             Json reference, std::function<void(worker::Outcome<PageCapture>)> done);

// The bytes of a "data:image/…;base64,<text>" address (the text trimmed of
// white space, then strict Base64), or none: another prefix (letter case
// counts), no comma, no ";base64" right before the comma, or text that is
// not Base64. The media type is not checked against the bytes.
std::optional<std::string> decodeDataImage(std::string_view address);

// "png", "jpg", "gif" or "webp" when the bytes open with that format's
// signature and its header gives a size within the pixel limits (each side
// 1 to 16,384, at most 100,000,000 pixels; vardle_domain/image_header.h);
// none otherwise (SVG, AVIF, truncated or damaged headers). Never fails.
std::optional<std::string> webImageType(std::span<const std::uint8_t> bytes);
std::optional<std::string> webImageType(std::string_view bytes);

// Imports bytes held in memory: writes them to "staging/web-<id>.tmp" (the
// folder made durably when missing), imports that file with
// `importVaultAssetFile` and removes it again, on success and failure
// alike, before the staging folder is next flushed, so that no power cut
// leaves it behind. Failures of the import pass on unchanged.
vault_asset::VaultAsset importVaultAssetBytes(FileSystem& files, const std::string& vaultDirectory,
                                              std::string_view bytes, const CaptureIdSource& newId = {});

}  // namespace vardle::page_capture
