/*
 * Builds the row of controls under a web card: an open button, a save or update button, a menu of
 * further actions and a version count. The widget keeps no card data of its own. It asks the state
 * callback for a WebCardControlState whenever refresh() runs or the menu entries are built, and
 * passes clicks on to the callbacks in WebCardControlActions. After a change to the card the owner
 * has to call refresh(), since nothing here watches for one.
 */
#include "desktop_host/web_card_controls.h"

#include <QHBoxLayout>
#include <QLabel>

#include "desktop_i18n/l10n.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/menu.h"

namespace qavro::host {

namespace {

QString webCardControlText(const char* text) { return QString::fromStdString(l10n::tr(text)); }

constexpr int kWebCardControlGap = 4;
constexpr int kWebCardVersionsPoints = 12;

}  // namespace

WebCardControls::WebCardControls(const std::string& blockId, std::function<WebCardControlState()> state,
                                 WebCardControlActions actions, QWidget* parent)
    : QWidget(parent),
      state_(std::move(state)),
      actions_(std::move(actions)),
      open_(new ui::MButton(ui::MButtonKind::secondary, webCardControlText("Gespeicherte Seite öffnen"))),
      update_(new ui::MButton(ui::MButtonKind::secondary, QString())),
      versions_(new QLabel) {
  const QString id = QString::fromStdString(blockId);
  setObjectName("web-card-controls-" + id);
  open_->setObjectName("web-card-open-" + id);
  update_->setObjectName("web-card-update-" + id);
  versions_->setObjectName("web-card-versions-" + id);
  connect(open_, &ui::MButton::clicked, this, [this] {
    if (actions_.open) actions_.open();
  });
  connect(update_, &ui::MButton::clicked, this, [this] {
    if (actions_.capture) actions_.capture(web_cards::WebCaptureMode::automatic);
  });
  // The entries come from a callback that reads the state again, so reloads are disabled while a
  // capture runs or editing is barred; opening the original stays possible. Each value string has
  // to match one compared in the selected handler below.
  auto* more = new ui::MMenuButton(
      [this] {
        const WebCardControlState now = state_ ? state_() : WebCardControlState{};
        const bool mayCapture = !now.capturing && now.mayEdit;
        return ui::MMenuEntries{ui::MMenuItem{.value = QStringLiteral("rendered"),
                                              .label = webCardControlText("Mit Skripten neu laden"),
                                              .enabled = mayCapture,
                                              .key = "web-card-reload-rendered"},
                                ui::MMenuItem{.value = QStringLiteral("plain"),
                                              .label = webCardControlText("Ohne Skripte neu laden"),
                                              .enabled = mayCapture,
                                              .key = "web-card-reload-plain"},
                                ui::MMenuItem{.value = QStringLiteral("browser"),
                                              .label = webCardControlText("Original im Browser öffnen"),
                                              .key = "web-card-browser"}};
      },
      webCardControlText("Weitere Aktionen"), ui::MIcon::rounded("more_horiz"));
  more->setObjectName("web-card-more-" + id);
  connect(more, &ui::MMenuButton::selected, this, [this](const QVariant& value) {
    const QString chosen = value.toString();
    if (chosen == QLatin1String("rendered") && actions_.capture)
      actions_.capture(web_cards::WebCaptureMode::rendered);
    if (chosen == QLatin1String("plain") && actions_.capture)
      actions_.capture(web_cards::WebCaptureMode::plain);
    if (chosen == QLatin1String("browser") && actions_.openOriginal) actions_.openOriginal();
  });
  open_->setCompact(true);
  update_->setCompact(true);
  for (QWidget* control : std::initializer_list<QWidget*>{open_, update_, more})
    control->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  QFont small = versions_->font();
  small.setPixelSize(kWebCardVersionsPoints);
  versions_->setFont(small);
  versions_->setTextFormat(Qt::PlainText);
  versions_->setForegroundRole(QPalette::PlaceholderText);
  // The buttons and the label were created without a parent; adding them to this layout makes the
  // widget their owner.
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kWebCardControlGap);
  row->addWidget(open_);
  row->addWidget(update_);
  row->addWidget(more);
  row->addWidget(versions_);
  row->addStretch(1);
  // The update button still has an empty label here, so the first refresh gives it its text.
  refresh();
}

void WebCardControls::refresh() {
  const WebCardControlState now = state_ ? state_() : WebCardControlState{};
  open_->setEnabled(now.hasCurrent);
  // A running capture outranks a stored version: a card with a current version that is being
  // captured shows the loading text, not the update text.
  update_->setLabel(webCardControlText(now.capturing    ? "Wird geladen…"
                                       : now.hasCurrent ? "Aktualisieren"
                                                        : "Jetzt speichern"));
  update_->setEnabled(!now.capturing && now.mayEdit);
  // The count shows from two versions on; with none or one the label stays hidden, though its text
  // is still set.
  versions_->setVisible(now.versions >= 2);
  versions_->setText(QString::fromStdString(l10n::tr("{0} Versionen", {std::to_string(now.versions)})));
}

}  // namespace qavro::host
