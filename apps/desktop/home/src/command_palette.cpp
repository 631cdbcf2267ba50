/*
 * Shows the commands in a dialog with a search field and runs the one picked. openCommandPalette()
 * first fixes the target editor, its selection and the command list, then showCommandPalette()
 * opens the dialog. Typing, arrow keys and clicks act on positions in the filtered list, and
 * take() closes the route with the index in the full list. With that result the saved selection is
 * put back and the command is asked again whether it may run, because the document can have
 * changed in the meantime.
 */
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
#include "type_ahead.h"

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
                                 .onSubmitted = [this](const QString&) { take(list_.selected); },
                                 .prefixIcon = ui::MIcon::outlined("search")},
                                this);
    field_->setObjectName("command-query");
    // Keys reach the editor inside the field first, so the arrows must be caught there.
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
    list_.build(this, column, paletteText("Kein Befehl gefunden."), "command-none");
    // As tall as the empty message, so the dialog keeps its height when nothing matches.
    list_.scroll->setFixedHeight(320);
    list_.layout->setContentsMargins(6, 6, 6, 6);
    list_.none->setFixedHeight(320);
    QPalette muted = list_.none->palette();
    muted.setColor(QPalette::WindowText, ui::MTokens::of(this).muted());
    list_.none->setPalette(muted);
    setMaximumSize(520, 470);
    rebuild();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      const bool arrow = key->key() == Qt::Key_Down || key->key() == Qt::Key_Up;
      if (arrow && ui::listKey(*key) && !list_.shown.empty()) {
        const std::size_t count = list_.shown.size();
        // Wraps at both ends: with five rows Down from 4 gives 5 % 5 = 0, and Up from 0 gives (0 +
        // 5 - 1) % 5 = 4. Adding the count before subtracting keeps the unsigned value from going
        // below zero.
        list_.selected =
            key->key() == Qt::Key_Down ? (list_.selected + 1) % count : (list_.selected + count - 1) % count;
        // A full rebuild, because the selected row also carries the undo text.
        rebuild();
        return true;
      }
    }
    return QWidget::eventFilter(watched, event);
  }

 private:
  void typed(const QString& text) {
    list_.query = text;
    // The old position could lie past the end of a shorter result.
    list_.selected = 0;
    rebuild();
  }

  void rebuild() {
    list_.refilter(paletteMatches(*commands_, list_.query));
    for (std::size_t i = 0; i < list_.shown.size(); ++i)
      list_.add(makeRow(i));
    list_.finish();
    if (!list_.widgets.empty()) {
      // New rows have no position until the layout has run, and scrolling to one needs it.
      list_.rows->adjustSize();
      list_.scroll->ensureWidgetVisible(list_.widgets[list_.selected], 0, 0);
    }
  }

  // Builds the row at a position of the filtered list; shown[] turns it into an index of the full
  // list, so with shown = {3, 7} row 1 stands for command 7.
  QWidget* makeRow(std::size_t index) {
    const DesktopCommand& command = (*commands_)[list_.shown[index]];
    const bool selected = index == list_.selected;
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
                                 list_.rows);
    row->setObjectName(QString::fromStdString("command-" + command.id));
    // Focus has to stay in the field, where the arrow keys are handled.
    row->setFocusPolicy(Qt::NoFocus);
    return row;
  }

  // An empty predicate and one that throws both count as disabled, so one failure greys a row
  // instead of stopping the rebuild.
  static bool askEnabled(const DesktopCommand& command) {
    try {
      return command.enabled && command.enabled();
    } catch (...) {
      return false;
    }
  }

  // Reached by Enter and by a click. With no matches any index fails the range check, and a
  // command that has become disabled leaves the palette open.
  void take(std::size_t index) {
    if (index >= list_.shown.size() || !route_) return;
    const std::size_t chosen = list_.shown[index];
    if (!askEnabled((*commands_)[chosen])) return;
    route_->requestClose(QVariant::fromValue(static_cast<qulonglong>(chosen)));
  }

  std::shared_ptr<const CommandList> commands_;
  QPointer<ui::DialogRoute> route_;
  ui::MTextField* field_ = nullptr;
  TypeAheadRows list_;
};

}  // namespace

// Both texts of a command are offered to the matcher, its label and its id.
std::vector<std::size_t> paletteMatches(const CommandList& commands, const QString& query) {
  return typeAheadMatches(commands.size(), query, [&](std::size_t i) {
    return std::array<QString, 2>{QString::fromStdString(commands[i].label),
                                  QString::fromStdString(commands[i].id)};
  });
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
        // A close without a choice carries no index, so anything but the unsigned type that take()
        // sends is ignored.
        if (result.typeId() != QMetaType::ULongLong) return;
        const auto index = static_cast<std::size_t>(result.toULongLong());
        if (index < commands->size() && chosen) chosen((*commands)[index]);
      });
}

// The callback keeps the runner by reference, so it must outlive the palette, while screen and
// host are held weakly and tested first.
void openCommandPalette(HomeScreen& screen, const std::shared_ptr<HomeCommandHost>& host,
                        CommandRunner& runner) {
  // The editor of the opening moment and its selection.
  ActingSession target = host->commandTarget();
  state::DocumentSessionPtr session = host->session(target);
  // Without an acting document the active one is taken, which may also be null; then there is no
  // selection to restore.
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
                       // The selection goes back only into a document that is still in one of the
                       // two panes.
                       if (was && saved && !was->disposed() &&
                           (was == sessions.active() || was == sessions.second()) && liveHost->hooks().select)
                         liveHost->hooks().select(*was, *saved);
                       runner.guarded([&] {
                         // Asked after the selection is back, since the predicate may depend on
                         // it.
                         if (command.enabled && command.enabled()) command.action();
                       });
                     });
}

}  // namespace qavro::home
