/*
 * Builds the widgets that accompany attachment, web card and reference embed blocks. An attachment
 * row takes hash, length and name from the block's asset object and asks the shared state cache
 * for a label, which arrives as a future. The cache holds one future per hash and is emptied when
 * the vault graph's generation changes or on request. Rows are tracked through guarded pointers
 * without being owned, so after a requested clearing the surviving ones can ask again.
 */
#include "desktop_editor_integration/block_accessories.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>
#include <cmath>

#include "desktop_i18n/l10n.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/text_style.h"
#include "desktop_ui/texts.h"
#include "desktop_ui/tokens.h"
#include "document_formats/attachment_policy.h"
#include "vardle_editor_core/document.h"
#include "vardle_storage/assets/vault_asset.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::editor_integration {
namespace {

using vardle::Json;

// The static empty value lets a reference be returned even without an asset. Otherwise the
// reference points into the block and is valid only as long as the block's attributes are.
const Json& accessoryAsset(const vardle::editor::Block& block) {
  static const Json none;
  const Json& attrs = block.attrsValue();
  const Json* asset = attrs.isObject() ? attrs.find("asset") : nullptr;
  return asset != nullptr && asset->isObject() ? *asset : none;
}

std::string accessoryText(const Json& record, const char* name) {
  const Json* value = record.isObject() ? record.find(name) : nullptr;
  return value != nullptr && value->isString() ? value->asString() : std::string();
}

// The asset's length as a plain integer; 0 for anything else.
std::int64_t accessoryLength(const Json& asset) {
  const Json* value = asset.isObject() ? asset.find("length") : nullptr;
  if (value == nullptr) return 0;
  if (value->isInt()) return value->asInt();
  if (!value->isDouble()) return 0;
  // A whole length may be stored as a floating-point number: 2048.0 becomes 2048, while 12.5 is
  // rejected and becomes 0.
  const double length = value->asNumber();
  // Whole numbers that fit; beyond 2^63 a cast would be undefined.
  if (!std::isfinite(length) || std::floor(length) != length || std::fabs(length) >= 9.2e18) return 0;
  return static_cast<std::int64_t>(length);
}

// One muted 12 px line cut with an ellipsis; the text is never markup.
class AccessoryElidedLine final : public QWidget {
 public:
  explicit AccessoryElidedLine(QWidget* parent) : QWidget(parent) {
    // Ignoring the horizontal hint lets the layout make the line narrower than its text; a long
    // state would otherwise push the buttons aside instead of being elided.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  }
  // The text is painted by hand, so the accessible name must be set along with it for screen
  // readers. A repaint is enough, since the height depends on the font alone and the width hint is
  // ignored.
  void setLine(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    update();
  }
  const QString& line() const { return text_; }
  QSize sizeHint() const override {
    return {static_cast<int>(ui::textWidth(text_, font12())), QFontMetrics(font12()).height() + 2};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    ui::drawElidedLine(painter, rect(), text_, font12(), ui::MTokens::of(this).muted());
  }

 private:
  QFont font12() const { return ui::kitFont(this, 12); }
  QString text_;
};

// The attachment row; its state line follows the state's future.
class AttachmentAccessoryLine final : public QWidget {
 public:
  AttachmentAccessoryLine(QWidget* parent, const std::string& blockId, std::string hash, std::int64_t length,
                          const std::string& name, const AccessoryActions& actions)
      : QWidget(parent), hash_(std::move(hash)) {
    setObjectName(QString::fromStdString("attachment-line-" + blockId));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(8);
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    auto* facts = new AccessoryElidedLine(this);
    facts->setObjectName(QString::fromStdString("attachment-facts-" + blockId));
    facts->setLine(ui::trq("{0} Bytes · SHA-256 im Wissensordner", {std::to_string(length)}));
    state_ = new AccessoryElidedLine(this);
    state_->setObjectName(QString::fromStdString("attachment-state-" + blockId));
    state_->setLine(ui::trq("Anhang"));
    column->addWidget(facts);
    column->addWidget(state_);
    row->addLayout(column, 1);
    auto* preview = new ui::MButton(ui::MButtonKind::plain, ui::trq("Vorschau"), this);
    preview->setObjectName(QString::fromStdString("attachment-preview-" + blockId));
    // The name decides only the caption here. Both buttons hand the same hash, length and name to
    // their action, whatever the result.
    const bool confirm = attachment_policy::attachmentNeedsConfirmation(name);
    auto* open = new ui::MButton(ui::MButtonKind::plain, ui::trq(confirm ? "Öffnen ⚠" : "Öffnen…"), this);
    open->setObjectName(QString::fromStdString("attachment-open-" + blockId));
    row->addWidget(preview);
    row->addWidget(open);
    // The handlers capture copies, so a click does not depend on the block or on the constructor's
    // arguments still existing.
    const std::string shownHash = hash_;
    QObject::connect(preview, &QAbstractButton::clicked, this,
                     [run = actions.preview, shownHash, length, name] {
                       if (run) run(shownHash, length, name);
                     });
    QObject::connect(open, &QAbstractButton::clicked, this,
                     [run = actions.openExternally, shownHash, length, name] {
                       if (run) run(shownHash, length, name);
                     });
  }

  // Shows the state of the cache's future for the hash.
  void follow(AttachmentStates& states) {
    const device::AsyncResult<std::string> state = states.cached(hash_);
    // Each call takes a new number, and an answer bearing an older one is dropped. Without it, a
    // slow earlier future could overwrite the state of a later request.
    const int asked = ++asked_;
    // The neutral text appears only while the answer is pending; a finished future goes straight
    // to its result.
    if (!state.ready()) state_->setLine(ui::trq("Anhang"));
    QPointer<AttachmentAccessoryLine> self(this);
    // The row can be destroyed before the future completes, so the handler holds a guarded pointer
    // and tests it before reading the counter.
    state.whenReady([self, state, asked] {
      if (!self || self->asked_ != asked) return;
      self->state_->setLine(state.failure() ? ui::trq("Status offen") : QString::fromStdString(state.get()));
    });
  }

 private:
  std::string hash_;
  AccessoryElidedLine* state_ = nullptr;
  int asked_ = 0;
};

}  // namespace

// No status and "ready" both give the plain label. A status missing from the table falls back to
// the text saying that this type is not read.
std::string attachmentStatusText(const std::optional<std::string>& status) {
  if (!status || *status == "ready") return l10n::tr("Anhang");
  static const std::unordered_map<std::string, const char*> texts{
      {"invalid", "Anhang · Text nicht lesbar (Datei beschädigt)"},
      {"password_protected", "Anhang · passwortgeschützt, Text nicht gelesen"},
      {"too_large", "Anhang · zu groß für die Textsuche"},
      {"unsupported_encoding", "Anhang · Zeichenkodierung nicht unterstützt"},
      {"missing", "Anhang · Bytes nicht lokal geprüft"},
      {"unavailable", "Anhang · Bytes nicht lokal geprüft"}};
  const auto found = texts.find(*status);
  return l10n::tr(found != texts.end() ? found->second : "Anhang · Text wird für diesen Typ nicht gelesen");
}

std::shared_ptr<AttachmentStates> AttachmentStates::create(AttachmentStateSources sources) {
  if (!sources.files) sources.files = vardle::FileSystem::posix();
  return std::shared_ptr<AttachmentStates>(new AttachmentStates(std::move(sources)));
}

// Checks go from the local file outward: no vault root or no file means "Fehlt lokal", then the
// online-only set is asked, and only then the index. An exception while locating the file becomes
// a failed future, which the row shows as "Status offen".
device::AsyncResult<std::string> AttachmentStates::label(const std::string& hash) const {
  ++queries_;
  const std::optional<std::string> root = sources_.vaultRoot ? sources_.vaultRoot() : std::nullopt;
  if (!root) return device::AsyncResult<std::string>::completed(l10n::tr("Fehlt lokal"));
  std::string file;
  try {
    file = vardle::vault_asset::assetFile(*root, hash);
    if (!sources_.files->status(file))
      return device::AsyncResult<std::string>::completed(l10n::tr("Fehlt lokal"));
  } catch (...) {
    device::AsyncPromise<std::string> failed;
    failed.fail(std::current_exception());
    return failed.result();
  }
  if (sources_.onlineOnly) {
    const std::string prefix = *root + "/";
    // The online-only set is keyed by paths relative to the vault: with root `/v`, the file
    // `/v/a/b` is looked up as `a/b`. A path outside the root is used unchanged.
    const std::string relative = file.starts_with(prefix) ? file.substr(prefix.size()) : file;
    if (sources_.onlineOnly().contains(relative))
      return device::AsyncResult<std::string>::completed(
          l10n::tr("Anhang · nur online, wird beim Öffnen geladen"));
  }
  if (!sources_.assetStatus)
    return device::AsyncResult<std::string>::completed(attachmentStatusText(std::nullopt));
  device::AsyncPromise<std::string> promise;
  const device::AsyncResult<std::string> result = promise.result();
  try {
    sources_.assetStatus(hash,
                         [promise](std::exception_ptr failure, std::optional<std::string> status) mutable {
                           // An index failure is treated like an unknown status, so the future
                           // succeeds with the plain label instead of failing.
                           promise.complete(attachmentStatusText(failure ? std::nullopt : status));
                         });
  } catch (...) {
    // A failing index makes the state plain "Anhang".
    if (!result.ready())
      return device::AsyncResult<std::string>::completed(attachmentStatusText(std::nullopt));
  }
  return result;
}

// Futures are stored while still pending, so several rows with the same hash share one query.
// Failures are kept as well, until the generation changes or the cache is cleared. Without a graph
// the generation stays empty and only `clear` discards entries.
device::AsyncResult<std::string> AttachmentStates::cached(const std::string& hash) {
  const auto graph = sources_.graph ? sources_.graph() : nullptr;
  const std::optional<std::int64_t> generation =
      graph ? std::optional<std::int64_t>(graph->generation()) : std::nullopt;
  if (generation != generation_) {
    states_.clear();
    generation_ = generation;
  }
  if (const auto found = states_.find(hash); found != states_.end()) return found->second;
  return states_.emplace(hash, label(hash)).first->second;
}

void AttachmentStates::clear() { states_.clear(); }

BlockAccessories::BlockAccessories(std::shared_ptr<AttachmentStates> states, AccessoryActions actions)
    : states_(std::move(states)), actions_(std::move(actions)) {}

// Returns null for block types without an accessory, and for web cards when no builder is set.
QWidget* BlockAccessories::accessory(QWidget* parent, const vardle::editor::Block& block) {
  if (block.type() == "web_card")
    return actions_.webCardAccessory ? actions_.webCardAccessory(parent, block) : nullptr;
  if (block.type() == "reference_embed") {
    auto* holder = new QWidget(parent);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    auto* open = new ui::MButton(ui::MButtonKind::plain, ui::trq("Quelle bearbeiten"), holder);
    open->setObjectName(QString::fromStdString("reference-embed-open-" + block.id()));
    row->addWidget(open);
    row->addStretch(1);
    const std::string targetId = accessoryText(block.attrsValue(), "targetId");
    QObject::connect(open, &QAbstractButton::clicked, holder, [run = actions_.openReference, targetId] {
      // An embed without a target id still shows its button, but a click on it does nothing.
      if (run && !targetId.empty()) run(targetId);
    });
    return holder;
  }
  if (block.type() != "attachment") return nullptr;
  const Json& asset = accessoryAsset(block);
  auto* line = new AttachmentAccessoryLine(parent, block.id(), accessoryText(asset, "hash"),
                                           accessoryLength(asset), accessoryText(asset, "name"), actions_);
  line->follow(*states_);
  // Rows deleted by their parent leave null pointers behind; dropping them on each addition keeps
  // the list from growing with every rebuilt row.
  std::erase_if(lines_, [](const QPointer<QWidget>& shown) { return shown.isNull(); });
  lines_.emplace_back(line);
  return line;
}

// The cache must be emptied before the rows follow again, or they would receive the old futures.
// The cast below relies on `lines_` receiving nothing but attachment rows.
void BlockAccessories::clearStates() {
  states_->clear();
  std::erase_if(lines_, [](const QPointer<QWidget>& shown) { return shown.isNull(); });
  for (const QPointer<QWidget>& shown : lines_)
    static_cast<AttachmentAccessoryLine*>(shown.data())->follow(*states_);
}

}  // namespace qavro::editor_integration
