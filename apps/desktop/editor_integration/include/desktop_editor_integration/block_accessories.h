#pragma once

// What the editors show under embed and attachment blocks, and the state
// line of an attachment.
//
// `BlockAccessories::accessory(parent, block)`, by the block's type:
//   "web_card"         the web cards' own accessory (`webCardAccessory`;
//                      empty: none);
//   "reference_embed"  one plain button "Quelle bearbeiten", to the left, key
//                      "reference-embed-open-<block id>": opens the block's
//                      `targetId` (`openReference`; nothing without one);
//   "attachment"       one row: a column of two muted 12 px lines cut with
//                      an ellipsis ("{0} Bytes · SHA-256 im Wissensordner"
//                      with the asset's `length` as a plain integer, and the
//                      state text), then the plain buttons "Vorschau" (key
//                      "attachment-preview-<block id>") and "Öffnen…", or
//                      "Öffnen ⚠" when attachment_policy asks to confirm the
//                      name (key "attachment-open-<block id>"), which run
//                      `preview` and `openExternally` with hash, length and
//                      name;
//   any other type     none (null).
// The state line reads "Anhang" while its state is pending, "Status offen"
// when it failed, else the state text. A `length` that is no integer counts
// as 0; missing or mistyped asset members count as "".
//
// `AttachmentStates::label(hash)` (uncached), a future of:
//   no vault, or no asset file            "Fehlt lokal";
//   the file among the files the sync service keeps only online (paths
//   relative to the vault folder, "/" separated)
//                                         "Anhang · nur online, wird beim
//                                         Öffnen geladen";
//   else by the open index's extraction status (no index, a failing query
//   and no status count as none): none or "ready" "Anhang"; "invalid",
//   "password_protected", "too_large", "unsupported_encoding", "missing" and
//   "unavailable" their own texts; any other "Anhang · Text wird für diesen
//   Typ nicht gelesen".
// A hash that is not 64 lower-case hex digits fails (no path is composed),
// as does a file-system failure while checking the file.
// `cached(hash)` keeps one future per hash, all dropped when the open
// vault's graph is another one than they were made under, and by `clear()`
// (every reload: `BlockAccessories::clearStates`, after which the lines on
// screen ask again).
//
// UI thread only; the index answers there. Widgets belong to `parent`.

#include <QPointer>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "desktop_device/async_result.h"

class QWidget;

namespace vardle {
class FileSystem;
class VaultGraph;
}  // namespace vardle
namespace vardle::editor {
class Block;
}

namespace qavro::editor_integration {

// The state text for an extraction status (none: no status).
std::string attachmentStatusText(const std::optional<std::string>& status);

struct AttachmentStateSources {
  // The open vault's folder; none without a vault.
  std::function<std::optional<std::string>()> vaultRoot;
  // The open vault's graph, by which the cache is kept; null without one.
  std::function<std::shared_ptr<const vardle::VaultGraph>()> graph;
  std::shared_ptr<vardle::FileSystem> files;
  // Paths of the files the sync service keeps only online; empty: none.
  std::function<std::set<std::string>()> onlineOnly;
  // The open index's extraction status of a hash; empty without an index.
  std::function<void(const std::string& hash,
                     std::function<void(std::exception_ptr failure, std::optional<std::string> status)> done)>
      assetStatus;
};

class AttachmentStates : public std::enable_shared_from_this<AttachmentStates> {
 public:
  static std::shared_ptr<AttachmentStates> create(AttachmentStateSources sources);

  device::AsyncResult<std::string> label(const std::string& hash) const;
  device::AsyncResult<std::string> cached(const std::string& hash);
  void clear();

  std::int64_t queries() const noexcept { return queries_; }
  std::size_t cachedCount() const noexcept { return states_.size(); }

 private:
  explicit AttachmentStates(AttachmentStateSources sources) : sources_(std::move(sources)) {}

  AttachmentStateSources sources_;
  std::optional<std::int64_t> generation_;
  std::unordered_map<std::string, device::AsyncResult<std::string>> states_;
  mutable std::int64_t queries_ = 0;
};

struct AccessoryActions {
  using AssetAction =
      std::function<void(const std::string& hash, std::int64_t length, const std::string& name)>;
  std::function<void(const std::string& targetId)> openReference;
  AssetAction preview;
  AssetAction openExternally;
  std::function<QWidget*(QWidget* parent, const vardle::editor::Block& block)> webCardAccessory;
};

class BlockAccessories {
 public:
  BlockAccessories(std::shared_ptr<AttachmentStates> states, AccessoryActions actions);
  BlockAccessories(const BlockAccessories&) = delete;
  BlockAccessories& operator=(const BlockAccessories&) = delete;

  QWidget* accessory(QWidget* parent, const vardle::editor::Block& block);
  // Clears the attachment states; the lines on screen ask again.
  void clearStates();
  const std::shared_ptr<AttachmentStates>& states() const noexcept { return states_; }

 private:
  std::shared_ptr<AttachmentStates> states_;
  AccessoryActions actions_;
  // The attachment lines built, asked again after the states were cleared.
  std::vector<QPointer<QWidget>> lines_;
};

}  // namespace qavro::editor_integration
