/*
 * Shows a stored copy of a web page in a modal dialog, as a read-only editor view under a header
 * with title, source line and buttons. showReading puts a reading on screen, both the first one
 * and a version picked from the menu; choose loads such a version through the setup's loadVersion
 * callback and ignores answers that come too late. Engine, controller and view are rebuilt for
 * each reading and must be torn down in the reverse order. Changing the card, refreshing it and
 * opening links are left to the callbacks in WebCardReaderSetup.
 */
#include "desktop_host/web_card_reader.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "desktop_i18n/date_format.h"
#include "desktop_i18n/l10n.h"
#include "desktop_web_cards/web_card_excerpt.h"

namespace qavro::host {

namespace {

QString plain(const std::string& text) { return QString::fromStdString(text); }

// Gives an empty string when map is no object, lacks the key or holds another type there.
std::string textIn(const vardle::Json& map, const char* key) {
  const vardle::Json* value = map.isObject() ? map.find(key) : nullptr;
  return value != nullptr && value->isString() ? value->asString() : std::string();
}

QLabel* plainLabel(const QString& name, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

}  // namespace

// shownId_ reads setup_ and not the parameter, which has been moved from; setup_ therefore has to
// be declared before it in the class.
WebCardReader::WebCardReader(WebCardReaderSetup setup, web_cards::PageCaptureReading first, QWidget* window)
    : QDialog(window), setup_(std::move(setup)), reading_(first), shownId_(setup_.currentId) {
  setObjectName("web-card-reader");
  setModal(true);
  if (window) {
    // Resized first, because the centring uses the new rect(): a window of 1000 by 800 gives a
    // dialog of 920 by 736.
    resize(window->width() * 92 / 100, window->height() * 92 / 100);
    move(window->geometry().center() - rect().center());
  }
  layout_ = new QVBoxLayout(this);
  auto* header = new QHBoxLayout();
  auto* texts = new QVBoxLayout();
  title_ = plainLabel("web-card-reader-title", this);
  QFont big = title_->font();
  // pointSizeF() is not positive for a font sized in pixels, so that case scales the pixel size:
  // 10 pt becomes 14 pt, 20 px becomes 28 px.
  if (big.pointSizeF() > 0)
    big.setPointSizeF(big.pointSizeF() * 1.4);
  else
    big.setPixelSize(big.pixelSize() * 7 / 5);
  big.setBold(true);
  title_->setFont(big);
  source_ = plainLabel("web-card-reader-source", this);
  QLabel* note = plainLabel("web-card-reader-note", this);
  note->setText(plain(l10n::tr("Gespeicherte Kopie. Die Seite kann sich inzwischen geändert haben.")));
  texts->addWidget(title_);
  texts->addWidget(source_);
  texts->addWidget(note);
  header->addLayout(texts, 1);
  if (setup_.versions.size() >= 2) {
    versionsButton_ = new QToolButton(this);
    versionsButton_->setObjectName("web-card-reader-versions");
    versionsButton_->setText(plain(l10n::tr("{0} Versionen", {std::to_string(setup_.versions.size())})));
    versionsButton_->setToolTip(plain(l10n::tr("Version wählen")));
    versionsButton_->setPopupMode(QToolButton::InstantPopup);
    versionsButton_->setMenu(new QMenu(versionsButton_));
    header->addWidget(versionsButton_);
  }
  use_ = new QPushButton(plain(l10n::tr("Diese Version in der Karte zeigen")), this);
  use_->setObjectName("web-card-reader-use");
  connect(use_, &QPushButton::clicked, this, [this] {
    // Id and callback are copied before close(), so the call afterwards needs nothing from a
    // dialog that may be on its way out.
    const std::string id = shownId_;
    auto use = setup_.useVersion;
    close();
    if (use) use(id);
  });
  header->addWidget(use_);
  if (setup_.refresh) {
    auto* refresh = new QPushButton(plain(l10n::tr("Aktualisieren")), this);
    refresh->setObjectName("web-card-reader-refresh");
    connect(refresh, &QPushButton::clicked, this, [this] {
      auto again = setup_.refresh;
      close();
      again();
    });
    header->addWidget(refresh);
  }
  auto* browser = new QPushButton(plain(l10n::tr("Original im Browser öffnen")), this);
  browser->setObjectName("web-card-reader-browser");
  connect(browser, &QPushButton::clicked, this, [this] {
    if (setup_.openLink) setup_.openLink(setup_.url);
  });
  header->addWidget(browser);
  auto* closeButton = new QPushButton(plain(l10n::tr("Schließen")), this);
  closeButton->setObjectName("web-card-reader-close");
  connect(closeButton, &QPushButton::clicked, this, &QDialog::close);
  header->addWidget(closeButton);
  layout_->addLayout(header);
  error_ = plainLabel("web-card-reader-error", this);
  error_->setStyleSheet("color: #b3261e;");
  error_->hide();
  layout_->addWidget(error_);
  showReading(std::move(first), shownId_);
}

// The editor goes before the controller and engine it is attached to.
WebCardReader::~WebCardReader() {
  *alive_ = false;
  delete view_;
}

const vardle::Json* WebCardReader::shownReference() const {
  for (const vardle::Json& reference : setup_.versions)
    if (textIn(reference, "id") == shownId_) return &reference;
  // An id that matches no version falls back to the last one, so the source line can still show a
  // date.
  return setup_.versions.empty() ? nullptr : &setup_.versions.back();
}

void WebCardReader::refreshHeader() {
  title_->setText(plain(reading_.capture.title()));
  std::vector<std::string> parts;
  if (const vardle::Json* reference = shownReference())
    parts.push_back(web_cards::webCardSavedLabel(textIn(*reference, "capturedAt")));
  if (!reading_.capture.siteName().empty()) parts.push_back(reading_.capture.siteName());
  if (reading_.capture.mode() == "rendered") parts.push_back(l10n::tr("mit Skripten geladen"));
  std::string source;
  for (const std::string& part : parts)
    source += (source.empty() ? "" : " · ") + part;
  source_->setText(plain(source));
  use_->setVisible(setup_.useVersion && shownId_ != setup_.currentId);
  if (!versionsButton_) return;
  QMenu* menu = versionsButton_->menu();
  menu->clear();
  // Runs backwards, so the last stored version heads the menu. The object name carries the place
  // in versions counted from 1: of three versions the first entry is number 3.
  for (auto it = setup_.versions.rbegin(); it != setup_.versions.rend(); ++it) {
    const std::string id = textIn(*it, "id");
    QAction* entry = menu->addAction(plain(i18n::formatInstant(textIn(*it, "capturedAt"))));
    entry->setObjectName(
        plain("web-card-version-" + std::to_string(std::distance(it, setup_.versions.rend()))));
    entry->setCheckable(true);
    entry->setChecked(id == shownId_);
    const vardle::Json reference = *it;
    connect(entry, &QAction::triggered, this, [this, reference] { choose(reference); });
  }
}

// Expects a reading that holds a document and takes it over, so the same reading cannot be shown
// twice.
void WebCardReader::showReading(web_cards::PageCaptureReading reading, std::string id) {
  reading_ = std::move(reading);
  shownId_ = std::move(id);
  if (view_) {
    layout_->removeWidget(view_);
    delete view_;
    view_ = nullptr;
  }
  // The controller refers to the engine, so it goes before engine_ is replaced below.
  controller_.reset();
  // The reading's document moves into the engine; the reading keeps the rest.
  engine_ = std::make_unique<vardle::editor::EditorEngine>(std::move(*reading_.document));
  engine_->setReadOnly(true);
  controller_ = std::make_unique<vardle::editor::EditorController>(*engine_);
  view_ = new vardle::editor::BlockEditorView(*controller_, timers_, *setup_.style, this);
  if (setup_.strings) view_->setStrings(*setup_.strings);
  layout_->addWidget(view_, 1);
  refreshHeader();
  // The fragment's block comes into view once the editor has laid out.
  if (reading_.anchorBlockId)
    QMetaObject::invokeMethod(
        view_,
        [view = QPointer<vardle::editor::BlockEditorView>(view_), anchor = *reading_.anchorBlockId] {
          if (view) view->revealBlock(anchor, true);
        },
        Qt::QueuedConnection);
}

void WebCardReader::choose(const vardle::Json& reference) {
  const std::string id = textIn(reference, "id");
  if (id == shownId_ || !setup_.loadVersion) return;
  // Numbers the requests so that only the latest one counts: after picks 1 and 2, a late answer to
  // 1 finds generation_ at 2 and is dropped.
  const std::uint64_t generation = ++generation_;
  setup_.loadVersion(reference, [this, alive = std::weak_ptr<bool>(alive_), generation,
                                 id](vardle::bridge::Outcome<web_cards::PageCaptureReading> loaded) {
    // alive is tested first, because generation_ belongs to the dialog and is gone with it.
    if (alive.expired() || generation != generation_) return;
    if (!loaded.ok()) {
      error_->setText(plain(l10n::tr("Diese Version ist nicht verfügbar oder beschädigt.")));
      error_->show();
      return;
    }
    error_->hide();
    showReading(std::move(loaded.get()), id);
  });
}

}  // namespace qavro::host
