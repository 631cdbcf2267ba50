#include "desktop_home/command_palette.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "desktop_home/command_runner.h"
#include "desktop_home/home_command_host.h"
#include "desktop_home/home_screen.h"
#include "desktop_i18n/l10n.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/document_types.h"
#include "desktop_ui/list.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui/tokens.h"

namespace qavro::home {
namespace {

QString paletteText(std::string_view german) { return QString::fromStdString(l10n::tr(german)); }

// The field, the divider and the rows; answers through the route with the
// index of the chosen command.
class CommandPaletteBody final : public QWidget {
 public:
  CommandPaletteBody(std::shared_ptr<const CommandList> commands, ui::DialogRoute& route)
      : commands_(std::move(commands)), route_(&route) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    field_ = new ui::MTextField({.hint = paletteText("Befehl suchen"),
                                 .label = paletteText("Befehl suchen"),
                                 .autofocus = true,
                                 .onChanged = [this](const QString& text) { typed(text); },
                                 .onSubmitted = [this](const QString&) { take(selected_); },
                                 .prefixIcon = ui::MIcon::outlined("search")},
                                this);
    field_->setObjectName("command-query");
    field_->editor()->installEventFilter(this);
    auto* fieldBox = new QWidget(this);
    auto* fieldLayout = new QVBoxLayout(fieldBox);
    fieldLayout->setContentsMargins(14, 14, 14, 14);
    fieldLayout->addWidget(field_);
    column->addWidget(fieldBox);
    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    divider->setObjectName("command-divider");
    QPalette line = divider->palette();
    line.setColor(QPalette::Window, ui::MTokens::of(this).line());
    divider->setPalette(line);
    column->addWidget(divider);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setFixedHeight(320);
    rows_ = new QWidget(scroll_);
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setContentsMargins(6, 6, 6, 6);
    rowsLayout_->setSpacing(0);
    scroll_->setWidget(rows_);
    column->addWidget(scroll_);
    empty_ = new QLabel(paletteText("Kein Befehl gefunden."), this);
    empty_->setObjectName("command-none");
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setTextFormat(Qt::PlainText);
    empty_->setFixedHeight(320);
    QPalette muted = empty_->palette();
    muted.setColor(QPalette::WindowText, ui::MTokens::of(this).muted());
    empty_->setPalette(muted);
    column->addWidget(empty_);
    setMaximumSize(520, 470);
    rebuild();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      const bool arrow = key->key() == Qt::Key_Down || key->key() == Qt::Key_Up;
      if (arrow && ui::listKey(*key) && !shown_.empty()) {
        const std::size_t count = shown_.size();
        selected_ = key->key() == Qt::Key_Down ? (selected_ + 1) % count : (selected_ + count - 1) % count;
        rebuild();
        return true;
      }
    }
    return QWidget::eventFilter(watched, event);
  }

 private:
  void typed(const QString& text) {
    query_ = text;
    selected_ = 0;
    rebuild();
  }

  void rebuild() {
    for (QWidget* row : rowWidgets_)
      delete row;
    rowWidgets_.clear();
    shown_ = paletteMatches(*commands_, query_);
    if (selected_ >= shown_.size()) selected_ = 0;
    for (std::size_t i = 0; i < shown_.size(); ++i)
      rowWidgets_.push_back(makeRow(i));
    if (rowsLayout_->count() == static_cast<int>(rowWidgets_.size())) rowsLayout_->addStretch(1);
    scroll_->setVisible(!shown_.empty());
    empty_->setVisible(shown_.empty());
    if (!rowWidgets_.empty()) {
      rows_->adjustSize();
      scroll_->ensureWidgetVisible(rowWidgets_[selected_], 0, 0);
    }
  }

  QWidget* makeRow(std::size_t index) {
    const DesktopCommand& command = (*commands_)[shown_[index]];
    const bool selected = index == selected_;
    const bool enabled = askEnabled(command);
    QString subtitle;
    if (!enabled) {
      subtitle = paletteText("Gerade nicht verfügbar");
    } else {
      QStringList lines;
      if (command.detail) lines << QString::fromStdString(*command.detail);
      if (selected)
        if (const CommandSpec* spec = command.spec())
          lines << QString::fromStdString(command_catalog::undoDescription(spec->undo));
      subtitle = lines.join(QStringLiteral(" · "));
    }
    QLabel* keys = nullptr;
    if (!command.shortcut.empty()) {
      keys = new QLabel(QString::fromStdString(command.shortcut));
      keys->setTextFormat(Qt::PlainText);
      keys->setObjectName("command-keys");
    }
    // A disabled row keeps its tap action but, disabled, takes no click.
    std::function<void()> tap = [this, index] { take(index); };
    auto* row = new ui::MListRow({.title = QString::fromStdString(command.label),
                                  .subtitle = subtitle,
                                  .trailing = keys,
                                  .onTap = std::move(tap),
                                  .selected = selected,
                                  .dense = true,
                                  .enabled = enabled},
                                 rows_);
    row->setObjectName(QString::fromStdString("command-" + command.id));
    row->setFocusPolicy(Qt::NoFocus);
    rowsLayout_->insertWidget(static_cast<int>(index), row);
    return row;
  }

  static bool askEnabled(const DesktopCommand& command) {
    try {
      return command.enabled && command.enabled();
    } catch (...) {
      return false;
    }
  }

  void take(std::size_t index) {
    if (index >= shown_.size() || !route_) return;
    const std::size_t chosen = shown_[index];
    if (!askEnabled((*commands_)[chosen])) return;
    route_->requestClose(QVariant::fromValue(static_cast<qulonglong>(chosen)));
  }

  std::shared_ptr<const CommandList> commands_;
  QPointer<ui::DialogRoute> route_;
  ui::MTextField* field_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* rows_ = nullptr;
  QVBoxLayout* rowsLayout_ = nullptr;
  QLabel* empty_ = nullptr;
  std::vector<QWidget*> rowWidgets_;
  std::vector<std::size_t> shown_;
  QString query_;
  std::size_t selected_ = 0;
};

}  // namespace

std::vector<std::size_t> paletteMatches(const CommandList& commands, const QString& query) {
  const QString q = query.trimmed().toLower();
  std::vector<std::size_t> matches;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (q.isEmpty() || QString::fromStdString(commands[i].label).toLower().contains(q) ||
        QString::fromStdString(commands[i].id).toLower().contains(q))
      matches.push_back(i);
  }
  return matches;
}

ui::DialogRoute* showCommandPalette(QWidget* place, std::shared_ptr<const CommandList> commands,
                                    std::function<void(const DesktopCommand& command)> chosen) {
  return ui::showMDialog(
      place,
      [&](ui::DialogRoute& route) {
        auto* dialog = new ui::MDialog({.title = paletteText("Befehle"),
                                        .width = 520,
                                        .padding = QMargins(0, 0, 0, 0),
                                        .body = new CommandPaletteBody(commands, route)},
                                       route);
        dialog->setObjectName("command-palette");
        return dialog;
      },
      {},
      [commands, chosen = std::move(chosen)](const QVariant& result) {
        if (result.typeId() != QMetaType::ULongLong) return;
        const auto index = static_cast<std::size_t>(result.toULongLong());
        if (index < commands->size() && chosen) chosen((*commands)[index]);
      });
}

void openCommandPalette(HomeScreen& screen, const std::shared_ptr<HomeCommandHost>& host,
                        CommandRunner& runner) {
  // The editor of the opening moment and its selection.
  ActingSession target = host->commandTarget();
  state::DocumentSessionPtr session = host->session(target);
  if (!session) session = screen.documentSessions().active();
  std::weak_ptr<state::DocumentSession> editorSession = session;
  std::optional<vardle::editor::DocSelection> saved;
  if (session)
    if (std::optional<EditorFacts> facts = host->editorFacts(*session)) saved = facts->selection;
  auto commands = std::make_shared<const CommandList>(runner.commandsForFocusedDocument());
  QPointer<HomeScreen> alive(&screen);
  std::weak_ptr<HomeCommandHost> weakHost = host;
  showCommandPalette(&screen, commands,
                     [alive, weakHost, &runner, editorSession, saved](const DesktopCommand& command) {
                       const auto liveHost = weakHost.lock();
                       if (!alive || !alive->mounted() || alive->disposed() || !liveHost) return;
                       const state::DocumentSessionPtr was = editorSession.lock();
                       const state::DocumentSessions sessions = alive->documentSessions();
                       if (was && saved && !was->disposed() &&
                           (was == sessions.active() || was == sessions.second()) && liveHost->hooks().select)
                         liveHost->hooks().select(*was, *saved);
                       runner.guarded([&] {
                         if (command.enabled && command.enabled()) command.action();
                       });
                     });
}

}  // namespace qavro::home
