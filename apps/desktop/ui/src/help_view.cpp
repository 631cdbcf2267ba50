#include "desktop_ui/help_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <memory>

#include "desktop_i18n/l10n.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/help_content.h"
#include "desktop_ui/text_style.h"
#include "desktop_ui/tokens.h"

namespace qavro::ui {

namespace {

// Keys in the system's monospace font, the same as the empty-note examples.
constexpr const char* kKeyCapFont = "DejaVu Sans Mono";

// A key cap: the text in a box with a 1 px border in the line colour.
class KeyCap final : public QWidget {
 public:
  KeyCap(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    font_ = QFont(kKeyCapFont);
    font_.setPixelSize(12);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text);
  }
  QSize sizeHint() const override {
    const QFontMetrics metrics(font_);
    return {metrics.horizontalAdvance(text_) + 12 + 2, metrics.height() + 4 + 2};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const MTokens tokens = MTokens::of(this);
    painter.setPen(QPen(tokens.line(), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    painter.setPen(tokens.text());
    painter.setFont(font_);
    painter.drawText(rect(), Qt::AlignCenter, text_);
  }

 private:
  QString text_;
  QFont font_;
};

QLabel* label(const QString& text, int size, int weight, bool muted, QWidget* parent) {
  auto* made = new QLabel(text, parent);
  made->setWordWrap(true);
  made->setFont(kitFont(parent, size, weight));
  if (muted) made->setForegroundRole(QPalette::PlaceholderText);
  return made;
}

QWidget* entryRow(const HelpEntry& entry, const HelpViewHooks& hooks, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 8, 0, 8);
  line->setSpacing(8);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(label(entry.title, 13, 600, false, row));
  texts->addWidget(label(entry.text, 12, 400, true, row));
  line->addLayout(texts, 1);
  if (entry.keys) line->addWidget(new KeyCap(*entry.keys, row));
  if (entry.commandId) {
    const QString shortcut = hooks.shortcut ? hooks.shortcut(*entry.commandId) : QString();
    if (!shortcut.isEmpty()) line->addWidget(new KeyCap(shortcut, row));
    auto* run = new MButton(MButtonKind::plain, QString::fromStdString(l10n::tr("Jetzt ausführen")), row);
    run->setObjectName("help-run-" + *entry.commandId);
    QObject::connect(run, &QAbstractButton::clicked, run, [run = hooks.run, id = *entry.commandId] {
      if (run) run(id);
    });
    line->addWidget(run);
  }
  return row;
}

}  // namespace

HelpView::HelpView(HelpViewHooks hooks, QWidget* parent) : QScrollArea(parent) {
  setObjectName("help-page");
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  auto* page = new QWidget(this);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 12, 0);
  column->setSpacing(0);
  for (const HelpSection& section : helpSections()) {
    column->addSpacing(12);
    column->addWidget(label(section.title, 15, 700, false, page));
    for (const HelpEntry& entry : section.entries) {
      column->addWidget(entryRow(entry, hooks, page));
      auto* rule = new QFrame(page);
      rule->setFrameShape(QFrame::HLine);
      rule->setForegroundRole(QPalette::Mid);
      column->addWidget(rule);
    }
  }
  column->addStretch(1);
  setWidget(page);
}

DialogRoute* showHelpDialog(QWidget* place, HelpViewHooks hooks) {
  auto run = hooks.run;
  return showMDialog(
      place,
      [hooks](DialogRoute& route) mutable {
        HelpViewHooks inDialog{hooks.shortcut, [&route](const QString& id) { route.requestClose(id); }};
        auto* body = new QWidget;
        body->setMaximumSize(760, 710);
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto* intro = new QLabel(QString::fromStdString(l10n::tr(
            "Alles geht mit der Tastatur. Im Text öffnet „/“ die Befehle, „[[“ verlinkt, „@“ erwähnt eine "
            "Person.")));
        intro->setObjectName("help-intro");
        intro->setTextFormat(Qt::PlainText);
        intro->setWordWrap(true);
        intro->setContentsMargins(2, 0, 2, 12);
        QFont font = intro->font();
        font.setPixelSize(13);
        intro->setFont(font);
        QPalette muted = intro->palette();
        muted.setColor(QPalette::WindowText, MTokens::of(&route).muted());
        intro->setPalette(muted);
        column->addWidget(intro);
        auto* view = new HelpView(std::move(inDialog));
        view->setMinimumHeight(420);
        column->addWidget(view, 1);
        auto* dialog = new MDialog({.title = QString::fromStdString(l10n::tr("Was Qavro kann")),
                                    .content = body,
                                    .actions = {},
                                    .width = 760},
                                   route);
        dialog->setObjectName("help-dialog");
        return dialog;
      },
      {},
      [run](const QVariant& result) {
        if (run && result.typeId() == QMetaType::QString) run(result.toString());
      });
}

}  // namespace qavro::ui
