#include "desktop_host/scripted_run.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QColor>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsEffect>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>
#include <QtDebug>
#include <cstdio>
#include <optional>
#include <utility>

#include "desktop_home/home_screen.h"
#include "desktop_ui/painted_rows.h"
#include "desktop_ui/time_source.h"
#include "vardle_editor_ui/block_editor_view.h"
#include "vardle_editor_ui/block_text.h"

namespace qavro::host {

namespace {

constexpr int kPollMs = 20;
constexpr std::chrono::milliseconds kStepTimeout{60000};

void print(const QString& line) {
  std::printf("%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

QString ownText(const QWidget& widget) {
  if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) return button->text();
  if (const auto* label = qobject_cast<const QLabel*>(&widget)) return label->text();
  return {};
}

bool keyMatches(const QWidget& widget, const QString& key) {
  if (key.endsWith('*')) return widget.objectName().startsWith(key.chopped(1));
  return key.isEmpty() || widget.objectName() == key;
}

bool matches(const QWidget& widget, const QString& target) {
  if (const qsizetype at = target.indexOf('@'); at >= 0) {
    const QString text = target.mid(at + 1);
    return keyMatches(widget, target.left(at)) &&
           (widget.accessibleName().contains(text) || ownText(widget).contains(text));
  }
  if (const qsizetype equals = target.indexOf('='); equals > 0) {
    const auto* line = qobject_cast<const QLineEdit*>(&widget);
    return widget.objectName() == target.left(equals) &&
           (line ? line->text() : ownText(widget)) == target.mid(equals + 1);
  }
  return !target.isEmpty() && keyMatches(widget, target);
}

// The first visible widget of any top-level window that matches; with
// `takesInput`, the first that also takes a user's input, passing over the
// disabled ones (a control greyed out, or a dialog that was answered and
// fades out while the next one already shows the same keys).
QWidget* findVisible(const QString& target, bool takesInput = false) {
  const auto found = [&](const QWidget& widget) {
    return widget.isVisible() && (!takesInput || widget.isEnabled()) && matches(widget, target);
  };
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    if (found(*top)) return top;
    for (QWidget* child : top->findChildren<QWidget*>())
      if (found(*child)) return child;
  }
  return nullptr;
}

// The widget a click, a right click or a click on a named point goes to:
// one a user could click. The step waits while only disabled ones match.
QWidget* findClickable(const QString& target) { return findVisible(target, true); }

void sendKey(QWidget* to, int key, Qt::KeyboardModifiers modifiers, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QApplication::sendEvent(to, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
  QApplication::sendEvent(to, &release);
}

// The key code of a typed character as a keyboard reports it: Latin-1
// characters by their upper-case code, others unknown.
int keyOf(QChar character) {
  if (character == ' ') return Qt::Key_Space;
  const char16_t upper = character.toUpper().unicode();
  return upper < 0x100 ? static_cast<int>(upper) : static_cast<int>(Qt::Key_unknown);
}

// Press and release of the left button at `local` of `receiver`, `count`
// times in a row (2: a double click).
void clickAt(QWidget* receiver, QPointF local, int count = 1) {
  const QPointF global = receiver->mapToGlobal(local);
  for (int i = 0; i < count; ++i) {
    QMouseEvent press(i == 1 ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress, local, local, global,
                      Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(receiver, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, local, global, Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(receiver, &release);
  }
}

// The point a widget names for `argument` through its invokable
// `pointOf(QString)`, in its own coordinates; none while it names none.
std::optional<QPointF> pointNamed(QWidget* widget, const QString& argument) {
  QPointF point(-1, -1);
  if (!QMetaObject::invokeMethod(widget, "pointOf", Q_RETURN_ARG(QPointF, point), Q_ARG(QString, argument)))
    return std::nullopt;
  if (point.x() < 0 || point.y() < 0 || point.x() > widget->width() || point.y() > widget->height())
    return std::nullopt;
  return point;
}

// The viewport point over the text of `blockId` at `offset` in the first
// shown editor, and that viewport; none while the text is not laid out.
std::optional<std::pair<QWidget*, QPointF>> editorTextPoint(const QString& argument) {
  const QStringList parts = argument.split(' ');
  if (parts.size() != 2) return std::nullopt;
  for (QWidget* top : QApplication::topLevelWidgets())
    for (auto* view : top->findChildren<vardle::editor::BlockEditorView*>("block-editor")) {
      if (!view->isVisible()) continue;
      vardle::editor::RenderBlockText* text = view->textOf(parts[0].toStdString());
      if (text == nullptr || !text->hasSize()) continue;
      const QRectF caret = text->caretRect(parts[1].toLongLong()).translated(text->origin());
      return std::pair<QWidget*, QPointF>(
          view->viewport(),
          QPointF(caret.center().x() + 1, caret.center().y() - view->verticalScrollBar()->value()));
    }
  return std::nullopt;
}

// Whether an embed block of the editor shows `text` in its title, source,
// excerpt or one of its lines.
bool embedShows(vardle::editor::BlockEditorView& view, const QString& text) {
  const auto& show = view.delegate().embedDisplay;
  if (!show) return false;
  const auto& document = view.controller().engine().document();
  for (const std::string& id : document.order()) {
    const vardle::editor::Block& block = document.block(id);
    if (block.type() != "reference_embed" && block.type() != "web_card") continue;
    const std::optional<vardle::editor::EmbedDisplay> display = show(block);
    if (!display) continue;
    std::vector<std::string> shown{display->title, display->sourceLabel.value_or(""),
                                   display->excerpt.value_or("")};
    for (const vardle::editor::EmbedLine& line : display->lines)
      shown.push_back(line.text);
    for (const std::string& one : shown)
      if (QString::fromStdString(one).contains(text)) return true;
  }
  return false;
}

// `key` and its argument of a step "verb key argument".
std::pair<QString, QString> keyAndArgument(const QString& argument) {
  const qsizetype space = argument.indexOf(' ');
  return space < 0 ? std::pair(argument, QString())
                   : std::pair(argument.left(space), argument.mid(space + 1));
}

void click(QWidget* widget) {
  QWidget* receiver = widget;
  if (auto* area = qobject_cast<QAbstractScrollArea*>(widget)) receiver = area->viewport();
  if (widget->focusPolicy() & Qt::ClickFocus) widget->setFocus(Qt::MouseFocusReason);
  const QPointF local = QRectF(receiver->rect()).center();
  const QPointF global = receiver->mapToGlobal(local);
  QMouseEvent press(QEvent::MouseButtonPress, local, local, global, Qt::LeftButton, Qt::LeftButton, {});
  QApplication::sendEvent(receiver, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, local, global, Qt::LeftButton, Qt::NoButton, {});
  QApplication::sendEvent(receiver, &release);
}

// Whether a dialog or menu is still fading in or out (the kit's transitions
// are the only graphics effects of the window).
bool transitionRuns() {
  for (QWidget* top : QApplication::topLevelWidgets())
    for (QWidget* child : top->findChildren<QWidget*>())
      if (child->isVisible() && child->graphicsEffect()) return true;
  return false;
}

// The window with the dialogs shown over it, as the screen shows them.
QImage windowImage(QWidget& window) {
  QImage image = window.grab().toImage();
  QPainter painter(&image);
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top != &window && top->isVisible() && top->isWindow() && !top->isMinimized())
      painter.drawPixmap(top->geometry().topLeft() - window.geometry().topLeft(), top->grab());
  return image;
}

void printBlocks(const vardle::editor::BlockEditorView& view) {
  const auto& document = const_cast<vardle::editor::BlockEditorView&>(view).controller().engine().document();
  for (const std::string& id : document.order()) {
    const auto& block = document.block(id);
    print(QString("block %1 %2")
              .arg(QString::fromStdString(block.type()), QString::fromStdU16String(block.text())));
  }
}

// Prints each line of `content` as "text <line>", once per distinct line.
void printTextLines(const QString& content, QSet<QString>& printed) {
  for (const QString& line : content.split('\n')) {
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || printed.contains(trimmed)) continue;
    printed.insert(trimmed);
    print("text " + trimmed);
  }
}

// The names and descriptions of an accessible element and its children; the
// painted rows of the kit are seen only there.
void printAccessibleTexts(QAccessibleInterface* element, QSet<QString>& printed, int depth = 0) {
  if (element == nullptr || !element->isValid() || depth > 64) return;
  if (element->state().invisible) return;
  printTextLines(element->text(QAccessible::Name), printed);
  printTextLines(element->text(QAccessible::Description), printed);
  for (int i = 0; i < element->childCount(); ++i)
    printAccessibleTexts(element->child(i), printed, depth + 1);
}

// Every text that the shown windows offer a user: what widgets show, their
// tooltips, placeholders and window titles, and every accessible name and
// description. The contents of editable fields (the user's own text) are left out.
void printTexts() {
  QSet<QString> printed;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    QList<QWidget*> widgets = top->findChildren<QWidget*>();
    widgets.prepend(top);
    for (QWidget* widget : widgets) {
      if (!widget->isVisible()) continue;
      if (widget->isWindow()) printTextLines(widget->windowTitle(), printed);
      printTextLines(ownText(*widget), printed);
      printTextLines(widget->toolTip(), printed);
      if (const auto* line = qobject_cast<const QLineEdit*>(widget))
        printTextLines(line->placeholderText(), printed);
    }
    printAccessibleTexts(QAccessible::queryAccessibleInterface(top), printed);
  }
}

}  // namespace

ScriptedRun::ScriptedRun(const QString& file, Hooks hooks, QObject* parent)
    : QObject(parent), hooks_(std::move(hooks)) {
  QFile script(file);
  if (!script.open(QIODevice::ReadOnly)) {
    failure_ = "cannot read " + file;
    return;
  }
  for (const QString& line : QString::fromUtf8(script.readAll()).split('\n'))
    lines_.push_back(line.endsWith('\r') ? line.chopped(1) : line);
}

void ScriptedRun::start() {
  if (!failure_.isEmpty()) return fail(failure_);
  line_ = 0;
  typed_ = 0;
  stepStarted_ = ui::timeSource().now();
  QTimer::singleShot(0, this, [this] { next(); });
}

void ScriptedRun::next() {
  while (line_ < lines_.size() && lines_[line_].trimmed().isEmpty())
    ++line_;
  if (line_ >= lines_.size()) return;
  bool done = false;
  try {
    done = attempt();
  } catch (const std::exception& failure) {
    return fail(QString::fromUtf8(failure.what()));
  }
  if (!failure_.isEmpty()) return;
  if (done) {
    ++line_;
    typed_ = 0;
    stepStarted_ = ui::timeSource().now();
    QTimer::singleShot(0, this, [this] { next(); });
    return;
  }
  if (ui::timeSource().now() - stepStarted_ > kStepTimeout) return fail("timed out: " + lines_[line_]);
  // A step that types goes on at the next turn of the loop.
  QTimer::singleShot(typed_ > 0 ? 0 : kPollMs, this, [this] { next(); });
}

bool ScriptedRun::attempt() {
  const QString& line = lines_[line_];
  const qsizetype space = line.indexOf(' ');
  const QString verb = space < 0 ? line : line.left(space);
  const QString argument = space < 0 ? QString() : line.mid(space + 1);
  QWidget* window = hooks_.window;
  auto focus = [window]() -> QWidget* {
    QWidget* active = QApplication::activeModalWidget();
    QWidget* top = active ? active : window;
    return top->focusWidget() ? top->focusWidget() : QApplication::focusWidget();
  };
  if (verb == "wait") return findVisible(argument) != nullptr;
  if (verb == "gone") return findVisible(argument) == nullptr;
  if (verb == "disabled") {
    const QWidget* widget = findVisible(argument);
    return widget != nullptr && !widget->isEnabled();
  }
  if (verb == "file") return QFileInfo::exists(argument);
  if (verb == "status") {
    const auto* home = window->findChild<home::HomeScreen*>();
    return home && QString::fromStdString(home->statusMessage()) == argument;
  }
  if (verb == "click") {
    QWidget* widget = findClickable(argument);
    if (widget) click(widget);
    return widget != nullptr;
  }
  if (verb == "clickon" || verb == "doubleclickon") {
    // A point the widget names (a node of a canvas): the child under it gets the click.
    const auto [key, name] = keyAndArgument(argument);
    QWidget* widget = findClickable(key);
    const std::optional<QPointF> point = widget ? pointNamed(widget, name) : std::nullopt;
    if (!point) return false;
    QWidget* child = widget->childAt(point->toPoint());
    QWidget* receiver = child ? child : widget;
    if (receiver->focusPolicy() & Qt::ClickFocus) receiver->setFocus(Qt::MouseFocusReason);
    clickAt(receiver, receiver->mapFrom(widget, *point), verb == "clickon" ? 1 : 2);
    return true;
  }
  if (verb == "hovertext" || verb == "clicktext" || verb == "ctrlclicktext") {
    const auto place = editorTextPoint(argument);
    if (!place) return false;
    const auto [viewport, local] = *place;
    const QPointF global = viewport->mapToGlobal(local);
    if (verb == "hovertext") {
      QMouseEvent move(QEvent::MouseMove, local, local, global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(viewport, &move);
      return true;
    }
    const Qt::KeyboardModifiers held = verb == "ctrlclicktext" ? Qt::ControlModifier : Qt::NoModifier;
    viewport->parentWidget()->setFocus(Qt::MouseFocusReason);
    // Each click stands on its own: far apart in time, never a double click.
    static quint64 clickTime = 0;
    clickTime += 10000;
    QMouseEvent press(QEvent::MouseButtonPress, local, local, global, Qt::LeftButton, Qt::LeftButton, held);
    press.setTimestamp(clickTime);
    QApplication::sendEvent(viewport, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, local, global, Qt::LeftButton, Qt::NoButton, held);
    release.setTimestamp(clickTime + 50);
    QApplication::sendEvent(viewport, &release);
    return true;
  }
  if (verb == "drop") {
    // Files dragged from outside onto the middle of the widget KEY and let go.
    const auto [key, paths] = keyAndArgument(argument);
    QWidget* widget = findVisible(key);
    if (!widget) return false;
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString& path : paths.split('|', Qt::SkipEmptyParts))
      urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    const QPointF middle(widget->width() / 2.0, widget->height() / 2.0);
    QDragEnterEvent enter(middle.toPoint(), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &enter);
    QDropEvent drop(middle, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &drop);
    return true;
  }
  if (verb == "rightclick") {
    QWidget* widget = findClickable(argument);
    if (!widget) return false;
    QWidget* receiver = widget;
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget)) receiver = area->viewport();
    const QPoint local = receiver->rect().center();
    QContextMenuEvent request(QContextMenuEvent::Mouse, local, receiver->mapToGlobal(local));
    QApplication::sendEvent(receiver, &request);
    return true;
  }
  if (verb == "pause")
    return ui::timeSource().now() - stepStarted_ >= std::chrono::milliseconds(argument.toInt());
  if (verb == "wheel") {
    // A wheel turn of `delta` eighths of a degree over the middle of the widget.
    const auto [key, delta] = keyAndArgument(argument);
    QWidget* widget = findVisible(key);
    if (!widget) return false;
    const QPointF local = QRectF(widget->rect()).center();
    QWheelEvent wheel(local, widget->mapToGlobal(local), QPoint(), QPoint(0, delta.toInt()), Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &wheel);
    return true;
  }
  if (verb == "propis") {
    // Until the widget's property reads the value.
    const auto [key, rest] = keyAndArgument(argument);
    const auto [name, value] = keyAndArgument(rest);
    const QWidget* widget = findVisible(key);
    return widget != nullptr && widget->property(name.toUtf8().constData()).toString() == value;
  }
  if (verb == "prop") {
    // Prints "prop <name> <value>" of a property of the widget.
    const auto [key, name] = keyAndArgument(argument);
    const QWidget* widget = findVisible(key);
    if (!widget) return false;
    print("prop " + name + " " + widget->property(name.toUtf8().constData()).toString());
    return true;
  }
  if (verb == "type") {
    if (typed_ >= argument.size()) return true;
    QWidget* to = focus();
    if (to == nullptr) return false;
    const QChar character = argument.at(typed_++);
    sendKey(to, keyOf(character), {}, QString(character));
    return typed_ >= argument.size();
  }
  if (verb == "key") {
    QWidget* to = focus();
    const QKeyCombination combination = QKeySequence::fromString(argument)[0];
    if (to == nullptr || combination.key() == Qt::Key_unknown) return false;
    sendKey(to, combination.key(), combination.keyboardModifiers(), {});
    return true;
  }
  if (verb == "preedit") {
    QWidget* to = focus();
    if (to == nullptr) return false;
    QInputMethodEvent event(argument, {});
    QApplication::sendEvent(to, &event);
    return true;
  }
  if (verb == "command") {
    if (hooks_.command) hooks_.command(argument);
    return true;
  }
  if (verb == "menu") {
    // As a click on the item in the open menu: only an enabled, visible one.
    for (QAction* item : window->findChildren<QAction*>(argument)) {
      if (!item->isEnabled() || !item->isVisible()) continue;
      item->trigger();
      return true;
    }
    // A row the kit's open menu paints itself: a click on its middle.
    for (QWidget* shown : QApplication::topLevelWidgets()) {
      for (QWidget* widget : shown->findChildren<QWidget*>()) {
        auto* rows = dynamic_cast<ui::PaintedRows*>(widget);
        if (rows == nullptr || !widget->isVisible()) continue;
        const int row = ui::paintedRowWithKey(widget, argument);
        if (row < 0 || !rows->paintedRow(row).enabled) continue;
        clickAt(widget, QRectF(rows->paintedRowRect(row)).center());
        return true;
      }
    }
    return false;
  }
  if (verb == "shot") {
    if (transitionRuns()) return false;
    // Quality 80 is zlib's fastest level: a screenshot is looked at once, and
    // the default level took a twentieth of a scripted run.
    if (!windowImage(*window).save(argument, "PNG", 80)) fail("could not write " + argument);
    print("screenshot " + argument);
    return true;
  }
  if (verb == "blocks") {
    auto* view = qobject_cast<vardle::editor::BlockEditorView*>(findVisible("block-editor"));
    if (view) printBlocks(*view);
    return view != nullptr;
  }
  if (verb == "hasblock") {
    auto* view = qobject_cast<vardle::editor::BlockEditorView*>(findVisible("block-editor"));
    if (!view) return false;
    const auto& document = view->controller().engine().document();
    for (const std::string& id : document.order())
      if (QString::fromStdString(document.block(id).type()) == argument) return true;
    return false;
  }
  if (verb == "hasembed") {
    for (QWidget* top : QApplication::topLevelWidgets())
      for (auto* view : top->findChildren<vardle::editor::BlockEditorView*>("block-editor"))
        if (view->isVisible() && embedShows(*view, argument)) return true;
    return false;
  }
  if (verb == "look") {
    auto* view = qobject_cast<vardle::editor::BlockEditorView*>(findVisible("block-editor"));
    if (!view) return false;
    const vardle::editor::EditorStyleFields& look = view->editorStyle().fields();
    print("look " + QColor::fromRgba(look.body->color.value_or(0)).name(QColor::HexArgb) + " " +
          QColor::fromRgba(look.surface).name(QColor::HexArgb));
    return true;
  }
  if (verb == "activate") {
    // The window as the active one of the desktop, where the window's focus
    // routing acts.
    window->activateWindow();
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
  }
  if (verb == "focused") {
    const QWidget* focused = QApplication::focusWidget();
    return focused != nullptr && keyMatches(*focused, argument);
  }
  if (verb == "texts") {
    if (transitionRuns()) return false;
    printTexts();
    return true;
  }
  if (verb == "say") {
    print(argument);
    return true;
  }
  if (verb == "quit") {
    window->close();
    return true;
  }
  fail("unknown step " + verb);
  return false;
}

void ScriptedRun::fail(const QString& reason) {
  if (failure_.isEmpty()) failure_ = reason;
  qWarning().noquote() << QString("Qavro script failed at line %1: %2").arg(line_ + 1).arg(reason);
  QApplication::exit(3);
}

}  // namespace qavro::host
