/*
 * Stores a captured page in the vault as separate assets, its source, its images and a JSON record
 * that refers to both, and returns a card pointing to the record. storePageCapture first decides
 * which images are kept, then measures the finished record, and only then writes. The record goes
 * last because it contains the hashes of the other assets. Each asset takes the same path through
 * a staged file in importVaultAssetBytes. The two worker functions at the end run storing and
 * reading as one-shot jobs that own their input.
 */
#include "vardle_storage/page_capture/page_capture_store.h"

#include "vardle_domain/base64.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"
#include "vardle_domain/image_header.h"
#include "vardle_domain/iso8601.h"
#include "vardle_domain/json_text.h"
#include "vardle_domain/text_trim.h"
#include "vardle_storage/file_system/directory_durability.h"
#include "vardle_storage/page_capture/page_capture.h"
#include "vardle_storage/vault_layout.h"
#include "vardle_worker/one_shot.h"

namespace vardle::page_capture {
namespace {

// An empty function means the vault's own ids; a caller that passes one decides the ids of staged
// files and of the card.
std::string newIdOf(const CaptureIdSource& newId) { return newId ? newId() : ids::newVaultId(); }

// "hash" and "length" are the two members readPageCapture needs to find and check the file; it
// does not read "name".
Json assetReference(const vault_asset::VaultAsset& asset, std::string name) {
  return Json::object(
      {{"hash", Json(asset.hash)}, {"length", Json(asset.length)}, {"name", Json(std::move(name))}});
}

// An image block of the extract that is to be stored, and the one that is
// to become a placeholder.
struct StoredImage {
  std::string blockId;
  // Points into the page's `imageBytes`, so the CapturedPage must outlive this.
  std::string_view bytes;
  std::string name;
  std::string alt;
};

// The extract's blocks with every pending image decided: placeholders in
// place, stored images still to be given their assets.
struct DecidedBlocks {
  Json blocksById = Json::object();
  std::vector<StoredImage> images;
  // Images replaced by a placeholder; stored in the record as "missingImages".
  std::int64_t missing = 0;
};

// An absent member, or one that is no string, reads as empty text.
std::string textAttribute(const Json& attrs, std::string_view key) {
  const Json* value = attrs.isObject() ? attrs.find(key) : nullptr;
  return value != nullptr && value->isString() ? value->asString() : std::string();
}

// Keeps the block's id and children, so roots, parents and anchors that name it still pass the
// checks on reading. An `alt` of "Karte" gives "[Bild: Karte]".
Json placeholderBlock(const Json& block, const std::string& alt) {
  const std::string text = alt.empty() ? std::string("[Bild]") : "[Bild: " + alt + "]";
  const Json run = Json::object(
      {{"kind", Json("text")}, {"text", Json(text)}, {"marks", Json::object({{"italic", Json(true)}})}});
  return Json::object({{"id", block["id"]},
                       {"type", Json("paragraph")},
                       {"attrs", Json::object()},
                       {"runs", Json::array({run})},
                       {"children", block["children"]},
                       {"extensions", block["extensions"]}});
}

DecidedBlocks decideImages(const CapturedPage& page) {
  DecidedBlocks decided;
  decided.blocksById = page.extract.blocksById;
  // Walks the page's own blocks and changes the copy in `decided`, so replacing a block does not
  // disturb the loop.
  for (const auto& [id, block] : page.extract.blocksById.asObject()) {
    if (!block.isObject() || block["type"] != Json("image")) continue;
    const Json& attrs = block["attrs"];
    const Json* pending = attrs.isObject() ? attrs.find("pendingImage") : nullptr;
    // Only image blocks with an integer "pendingImage" are decided; others stay as they are.
    if (pending == nullptr || !pending->isInt()) continue;
    const std::string alt = textAttribute(attrs, "alt");
    const std::int64_t position = pending->asInt();
    // The position comes from the extract and is checked at both ends before it becomes an index.
    // With three entries, 0 to 2 give bytes, while -1 and 3 give null and lead to a placeholder.
    const std::optional<std::string>* bytes =
        position >= 0 && position < static_cast<std::int64_t>(page.imageBytes.size())
            ? &page.imageBytes[static_cast<std::size_t>(position)]
            : nullptr;
    std::optional<std::string> type;
    // `type` stays empty for an image that is absent, too large or not recognised by its bytes,
    // and all three end as a placeholder.
    if (bytes != nullptr && bytes->has_value() && (*bytes)->size() <= kLargestWebImage)
      type = webImageType(std::string_view(**bytes));
    if (!type) {
      decided.blocksById.mutableObject().set(id, placeholderBlock(block, alt));
      ++decided.missing;
      continue;
    }
    // Counts kept images only: if the second of three fails, the others are named bild-1 and
    // bild-2.
    const std::string name = "bild-" + std::to_string(decided.images.size() + 1) + "." + *type;
    decided.images.push_back({id, std::string_view(**bytes), name, alt});
  }
  return decided;
}

// The record, its images given `imageAssets` (aligned with `decided.images`).
Json captureRecord(const CapturedPage& page, const std::string& capturedAt, const DecidedBlocks& decided,
                   const vault_asset::VaultAsset& source,
                   const std::vector<vault_asset::VaultAsset>& imageAssets) {
  // A copy, because storePageCapture calls this twice with the same `decided`, once to measure and
  // once to store.
  Json blocks = decided.blocksById;
  for (std::size_t i = 0; i < decided.images.size(); ++i) {
    const StoredImage& image = decided.images[i];
    Json block = blocks[image.blockId];
    // Replaces the attributes as a whole, so "pendingImage", a position that means something only
    // during the capture, does not reach the record.
    block.mutableObject().set("attrs", Json::object({{"asset", assetReference(imageAssets[i], image.name)},
                                                     {"alt", Json(image.alt)}}));
    blocks.mutableObject().set(image.blockId, std::move(block));
  }
  JsonArray roots;
  roots.reserve(page.extract.rootBlockIds.size());
  for (const std::string& id : page.extract.rootBlockIds)
    roots.emplace_back(id);
  const WebPageExtract& extract = page.extract;
  return Json::object({{"format", Json(kCaptureFormat)},
                       {"version", Json(kCaptureVersion)},
                       {"url", Json(text::trimmed(page.requestedUrl))},
                       {"finalUrl", Json(page.finalUrl)},
                       {"title", Json(extract.title)},
                       {"siteName", Json(extract.siteName)},
                       {"language", extract.language ? Json(*extract.language) : Json(nullptr)},
                       {"capturedAt", Json(capturedAt)},
                       {"mode", Json(page.mode)},
                       {"status", Json(page.status)},
                       {"textLength", Json(extract.textLength)},
                       {"truncated", Json(extract.truncated)},
                       {"images", Json(static_cast<std::int64_t>(decided.images.size()))},
                       {"missingImages", Json(decided.missing)},
                       {"source", assetReference(source, "page.html")},
                       {"anchors", extract.anchors},
                       {"rootBlockIds", Json(std::move(roots))},
                       {"blocksById", std::move(blocks)}});
}

// An asset of `length` bytes whose hash is not known yet: every hash has 64
// digits, so a record built with it is as long as the one stored.
vault_asset::VaultAsset unhashed(std::size_t length) {
  // The length is the real one, since its digits count towards the record's size too.
  return {std::string(64, '0'), static_cast<std::int64_t>(length)};
}

// Swallows errors so that it can run while another exception is being handled without taking its
// place.
void removeQuietly(FileSystem& files, const std::string& path) noexcept {
  try {
    files.remove(path);
  } catch (...) {
  }
}

}  // namespace

std::optional<std::string> webImageType(std::span<const std::uint8_t> bytes) {
  const std::optional<image_header::ImageFormat> format = image_header::imageFormat(bytes);
  // A known format is not enough: without dimensions that pass the bounds check, the image has no
  // type and is not stored.
  if (!format || !image_header::boundedImageDimensions(bytes)) return std::nullopt;
  // The result also serves as the file extension in decideImages, hence "jpg" for jpeg.
  switch (*format) {
    case image_header::ImageFormat::png:
      return "png";
    case image_header::ImageFormat::jpeg:
      return "jpg";
    case image_header::ImageFormat::gif:
      return "gif";
    case image_header::ImageFormat::webp:
      return "webp";
  }
  return std::nullopt;
}

std::optional<std::string> webImageType(std::string_view bytes) {
  // Views the same bytes as unsigned without copying them.
  return webImageType(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::string> decodeDataImage(std::string_view address) {
  static constexpr std::string_view kPrefix = "data:image/";
  static constexpr std::string_view kMarker = ";base64";
  if (!address.starts_with(kPrefix)) return std::nullopt;
  // The first comma ends the header. For "data:image/png;base64, QUJD" the header is
  // "data:image/png;base64", and the trimmed rest decodes to "ABC".
  const std::size_t comma = address.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  // Only base64 data is taken; an address with percent-encoded data gives nothing. The image type
  // named in the header is not examined, since webImageType goes by the bytes.
  if (!address.substr(0, comma).ends_with(kMarker)) return std::nullopt;
  return base64::decode(text::trimmed(address.substr(comma + 1)));
}

vault_asset::VaultAsset importVaultAssetBytes(FileSystem& files, const std::string& vaultDirectory,
                                              std::string_view bytes, const CaptureIdSource& newId) {
  const std::string staging = vault_layout::stagingDirectory(vaultDirectory);
  directory_durability::createDirectoryDurably(files, staging);
  // The id gives each import a staged name of its own, so imports in the same folder do not meet.
  const std::string staged = staging + "/web-" + newIdOf(newId) + ".tmp";
  try {
    // Declared inside the try, so if a write throws, the file object is destroyed before the
    // handler removes its name.
    std::unique_ptr<NewFile> file = files.createNew(staged);
    file->write(bytes);
    // Closed before the import below, which opens the file by its path.
    file->close();
    // The asset store has its own copy once it publishes: the bytes here go
    // before it flushes the staging folder, so no name of them reaches the
    // device.
    const vault_asset::Publisher publish = [&staged](FileSystem& on, const std::string& copy,
                                                     const std::string& asset) {
      on.remove(staged);
      return vault_asset::publishWithoutReplace(on, copy, asset);
    };
    vault_asset::VaultAsset asset = vault_asset::importVaultAssetFile(files, vaultDirectory, staged, publish);
    // Covers an import that returns without having called `publish`. If the file is already gone,
    // the failed removal is ignored.
    removeQuietly(files, staged);
    return asset;
  } catch (...) {
    removeQuietly(files, staged);
    try {
      // Flushes the folder after the removal, so the staged name does not come back after a crash.
      // An error here is dropped, and the `throw` below passes on the original one.
      directory_durability::syncDirectory(files, staging);
    } catch (...) {
    }
    throw;
  }
}

Json storePageCapture(FileSystem& files, const std::string& vaultDirectory, const CapturedPage& page,
                      const CaptureIdSource& newId) {
  const DecidedBlocks decided = decideImages(page);
  // Written once and used in both record and card, so the two agree.
  const std::string capturedAt = iso8601::writeUtc(page.capturedAt);

  // Sized before anything is stored: a record the reader refuses would
  // leave a card pointing at nothing.
  std::vector<vault_asset::VaultAsset> imageAssets;
  // One entry per kept image in the same order; captureRecord pairs them by index, and the loop
  // after the size check overwrites them with the stored assets.
  for (const StoredImage& image : decided.images)
    imageAssets.push_back(unhashed(image.bytes.size()));
  const std::size_t recordBytes =
      json_text::compact(
          captureRecord(page, capturedAt, decided, unhashed(page.pageBytes.size()), imageAssets))
          .size();
  // The same limit that readPageCapture and decodePageCapture apply, so a record that passes here
  // is not refused for its size later.
  if (recordBytes > static_cast<std::size_t>(kLargestCaptureRecord)) throw FormatError(kCaptureTooLarge);

  const vault_asset::VaultAsset source = importVaultAssetBytes(files, vaultDirectory, page.pageBytes, newId);
  for (std::size_t i = 0; i < decided.images.size(); ++i)
    imageAssets[i] = importVaultAssetBytes(files, vaultDirectory, decided.images[i].bytes, newId);
  // Built again, now with the real hashes; its length is the one measured above.
  const std::string record =
      json_text::compact(captureRecord(page, capturedAt, decided, source, imageAssets));
  const vault_asset::VaultAsset stored = importVaultAssetBytes(files, vaultDirectory, record, newId);

  // The card repeats a few members of the record, so they can be shown without loading it. Its
  // "asset" member is the reference to hand to readPageCapture.
  return Json::object({{"id", Json(newIdOf(newId))},
                       {"capturedAt", Json(capturedAt)},
                       {"title", Json(page.extract.title)},
                       {"finalUrl", Json(page.finalUrl)},
                       {"mode", Json(page.mode)},
                       {"status", Json(page.status)},
                       {"textLength", Json(page.extract.textLength)},
                       {"asset", assetReference(stored, "snapshot.json")}});
}

void storePageCaptureInWorker(worker::Executor caller, SharedFileSystem files, std::string vaultDirectory,
                              CapturedPage page, std::function<void(worker::Outcome<Json>)> done) {
  // The job owns the page and the path, so the caller need not keep anything alive, and the image
  // views made during storing point into the job's own page.
  worker::runOneShot(
      std::move(caller),
      [files = std::move(files), vaultDirectory = std::move(vaultDirectory), page = std::move(page)] {
        return storePageCapture(*files, vaultDirectory, page);
      },
      std::move(done));
}

void readPageCaptureInWorker(worker::Executor caller, SharedFileSystem files, std::string vaultDirectory,
                             Json reference, std::function<void(worker::Outcome<PageCapture>)> done) {
  // The reference moves into the job as well. The checks of readPageCapture run there, so a
  // malformed reference shows up in the outcome and not at this call.
  worker::runOneShot(
      std::move(caller),
      [files = std::move(files), vaultDirectory = std::move(vaultDirectory),
       reference = std::move(reference)] { return readPageCapture(*files, vaultDirectory, reference); },
      std::move(done));
}

}  // namespace vardle::page_capture
