/*
 * Keeps the encoded bytes of assets in a least-recently-used cache held to a byte budget, and
 * decodes pictures from such bytes. A load answers at once from the cache; otherwise its waiter
 * queues under the asset's key, so one loader call serves all who ask meanwhile. The loader's
 * answer is measured, stored and handed to the waiters, in that order. Pixel sizes live apart in
 * one table shared by the whole process, so they outlast dropped bytes and can serve layout before
 * a picture is loaded again.
 */
#include "vardle_editor_ui/asset_view.h"

#include <QBuffer>
#include <QImageReader>
#include <span>

#include "vardle_editor_ui/image_size.h"

namespace vardle::editor {

namespace {

std::string textOf(const Json* value) {
  if (value == nullptr) return "null";
  return value->isString() ? value->asString() : value->dump();
}

// Remembered pixel sizes, most recent last.
struct RememberedSizes {
  // Each entry of sizes holds the iterator of its key in this list, so a key can be unlinked
  // without a search.
  std::list<std::string> order;
  std::unordered_map<std::string, std::pair<QSizeF, std::list<std::string>::iterator>> sizes;
};

RememberedSizes& remembered() {
  static RememberedSizes sizes;
  return sizes;
}

std::optional<image_size::PixelSize> sizeOfBytes(const QByteArray& bytes) {
  return image_size::imageDimensions(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                               static_cast<std::size_t>(bytes.size())));
}

}  // namespace

// An asset with hash "ab" and length 12 gives "ab/12"; a value that is no object shares
// "null/null" with an object lacking both fields.
std::string AssetCache::keyOf(const Json& asset) {
  if (!asset.isObject()) return "null/null";
  return textOf(asset.find("hash")) + "/" + textOf(asset.find("length"));
}

std::optional<QByteArray> AssetCache::peek(const Json& asset) {
  const auto it = bytes_.find(keyOf(asset));
  if (it == bytes_.end()) return std::nullopt;
  // Splicing relinks the node as most recent and leaves the iterator stored in bytes_ valid.
  order_.splice(order_.end(), order_, it->second.second);
  return it->second.first;
}

void AssetCache::store(const std::string& key, QByteArray bytes) {
  if (const auto it = bytes_.find(key); it != bytes_.end()) {
    total_ -= it->second.first.size();
    order_.erase(it->second.second);
    bytes_.erase(it);
  }
  total_ += bytes.size();
  order_.push_back(key);
  bytes_.emplace(key, std::make_pair(std::move(bytes), std::prev(order_.end())));
  // The newest entry stays even when it alone exceeds the budget.
  while (total_ > kByteBudget && order_.size() > 1) {
    const auto oldest = bytes_.find(order_.front());
    total_ -= oldest->second.first.size();
    bytes_.erase(oldest);
    order_.pop_front();
  }
}

void AssetCache::load(const Json& asset, const Loader& loader, Waiter waiter) {
  const std::string key = keyOf(asset);
  if (auto cached = peek(asset)) {
    waiter(LoadResult{std::move(cached), nullptr});
    return;
  }
  if (const auto it = pending_.find(key); it != pending_.end()) {
    it->second.push_back(std::move(waiter));
    return;
  }
  // Queued before the loader runs, because the loader may answer within the call.
  pending_[key].push_back(std::move(waiter));
  try {
    loader(asset, [this, alive = std::weak_ptr<int>(alive_), key, asset](std::optional<QByteArray> bytes) {
      if (alive.expired()) return;  // the view and its cache are gone
      if (!bytes) {
        finish(key, LoadResult{});
        return;
      }
      const auto size = sizeOfBytes(*bytes);
      if (!size || !image_size::withinDecodeLimits(*size)) {
        finish(key, LoadResult{});
        return;
      }
      store(key, *bytes);
      // A size already remembered is kept, not overwritten.
      if (remembered().sizes.count(key) == 0) rememberSize(asset, QSizeF(size->width, size->height));
      finish(key, LoadResult{std::move(bytes), nullptr});
    });
  } catch (...) {
    finish(key, LoadResult{std::nullopt, std::current_exception()});
  }
}

void AssetCache::finish(const std::string& key, const LoadResult& result) {
  const auto it = pending_.find(key);
  if (it == pending_.end()) return;  // forgotten meanwhile
  std::vector<Waiter> waiters = std::move(it->second);
  // The entry goes before the waiters run, so a waiter may load the same asset again without
  // disturbing this loop.
  pending_.erase(it);
  for (const Waiter& waiter : waiters)
    waiter(result);
}

// Waiters of a pending load are dropped uncalled; the remembered pixel size stays.
void AssetCache::forget(const Json& asset) {
  const std::string key = keyOf(asset);
  pending_.erase(key);
  if (const auto it = bytes_.find(key); it != bytes_.end()) {
    total_ -= it->second.first.size();
    order_.erase(it->second.second);
    bytes_.erase(it);
  }
}

// Pending loads are untouched and still answer their waiters.
void AssetCache::clear() {
  bytes_.clear();
  order_.clear();
  total_ = 0;
}

void AssetCache::rememberSize(const Json& asset, QSizeF size) {
  RememberedSizes& all = remembered();
  const std::string key = keyOf(asset);
  if (const auto it = all.sizes.find(key); it != all.sizes.end()) {
    all.order.erase(it->second.second);
    all.sizes.erase(it);
  }
  all.order.push_back(key);
  all.sizes.emplace(key, std::make_pair(size, std::prev(all.order.end())));
  if (all.order.size() > kRememberedSizes) {
    all.sizes.erase(all.order.front());
    all.order.pop_front();
  }
}

// A remembered size wins over the attributes, which count only when both are positive numbers.
std::optional<QSizeF> AssetCache::sizeOf(const Json& asset, const Json& attributes) {
  const RememberedSizes& all = remembered();
  if (const auto it = all.sizes.find(keyOf(asset)); it != all.sizes.end()) return it->second.first;
  if (!attributes.isObject()) return std::nullopt;
  const Json* width = attributes.find("width");
  const Json* height = attributes.find("height");
  if (width && height && width->isNumber() && height->isNumber() && width->asNumber() > 0 &&
      height->asNumber() > 0)
    return QSizeF(width->asNumber(), height->asNumber());
  return std::nullopt;
}

QImage decodePicture(const QByteArray& bytes, int width) {
  QByteArray data = bytes;
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAllocationLimit(kDecodeAllocationLimitMiB);
  const QSize size = reader.size();
  if (size.isValid()) {
    if (!image_size::withinDecodeLimits(
            {static_cast<std::uint32_t>(size.width()), static_cast<std::uint32_t>(size.height())}))
      return {};
    // Only scales down: 4000 by 3000 at width 800 decodes as 800 by 600. The 64-bit product avoids
    // overflow, and a very flat picture keeps a height of at least 1.
    if (width > 0 && width < size.width())
      reader.setScaledSize(
          QSize(width, std::max(1, static_cast<int>(qint64(size.height()) * width / size.width()))));
  }
  QImage image;
  if (!reader.read(&image)) return {};
  return image;
}

}  // namespace vardle::editor
