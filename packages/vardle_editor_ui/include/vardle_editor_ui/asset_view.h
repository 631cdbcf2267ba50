#pragma once

// Image bytes of one editor view, and the decoding of pictures for display.
//
// `AssetCache` keeps the encoded bytes the host's image loader gave, keyed by
// the asset's "hash", "/" and "length" (`keyOf`), in least-recently-used
// order under a budget of 192 MiB: storing past the budget drops the oldest
// buffers, never the newest one. Concurrent requests for one key share one
// loader call. Bytes whose header gives no size (`image_size`) or a size
// beyond the decode limits are refused (the answer is none, nothing is
// cached). A loader failure reaches every waiting caller and leaves nothing
// behind, so the next request tries again.
//
// Pixel sizes found are remembered process-wide (at most 20000, least
// recently remembered dropped first) so that a row can reserve its picture's
// space before the bytes arrive (`sizeOf`).
//
// `decodePicture` decodes bytes with QImageReader at a requested width under
// a fixed allocation limit (`kDecodeAllocationLimitMiB`): the largest picture
// the limits accept (10000 x 10000 at four bytes a pixel) decodes; a header
// the reader finds larger, or a frame that claims more than the limit, gives
// a null image. It touches no shared state and runs on a worker thread.
//
// The cache and the remembered sizes belong to the user-interface thread.

#include <QByteArray>
#include <QImage>
#include <QSizeF>
#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "vardle_domain/json.h"

namespace vardle::editor {

class AssetCache {
 public:
  static constexpr std::int64_t kByteBudget = 201326592;  // 192 MiB
  static constexpr std::size_t kRememberedSizes = 20000;

  struct LoadResult {
    std::optional<QByteArray> bytes;
    std::exception_ptr error;  // the loader's failure; bytes are none then
  };
  using Loader = std::function<void(const Json& asset, std::function<void(std::optional<QByteArray>)> done)>;
  using Waiter = std::function<void(const LoadResult&)>;

  AssetCache() = default;
  AssetCache(const AssetCache&) = delete;
  AssetCache& operator=(const AssetCache&) = delete;

  static std::string keyOf(const Json& asset);

  // The cached bytes, which become the most recent; none when not cached.
  std::optional<QByteArray> peek(const Json& asset);
  // Cached: `waiter` runs at once. Pending: it joins the running load.
  // Otherwise the loader is called (a loader that throws fails every
  // waiter with its exception).
  void load(const Json& asset, const Loader& loader, Waiter waiter);
  void forget(const Json& asset);
  // Drops every cached entry (under memory pressure); running loads go on
  // and store their bytes when they finish.
  void clear();

  static void rememberSize(const Json& asset, QSizeF size);
  // The remembered size, else the attributes' positive "width" and "height".
  static std::optional<QSizeF> sizeOf(const Json& asset, const Json& attributes);

  std::int64_t totalBytes() const noexcept { return total_; }
  std::size_t entries() const noexcept { return order_.size(); }
  bool pending(const Json& asset) const { return pending_.count(keyOf(asset)) != 0; }
  // Cache keys, least recently used first.
  std::vector<std::string> keys() const { return {order_.begin(), order_.end()}; }

  // Stores under the key as most recent and trims to the budget.
  void store(const std::string& key, QByteArray bytes);

 private:
  void finish(const std::string& key, const LoadResult& result);

  std::list<std::string> order_;  // least recently used first
  std::unordered_map<std::string, std::pair<QByteArray, std::list<std::string>::iterator>> bytes_;
  std::int64_t total_ = 0;
  std::map<std::string, std::vector<Waiter>> pending_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

inline constexpr int kDecodeAllocationLimitMiB = 400;

// The picture decoded at `width` pixels (its own width when smaller or 0);
// a null image for anything the reader cannot or may not decode.
QImage decodePicture(const QByteArray& bytes, int width);

}  // namespace vardle::editor
