#pragma once

// A scripted run of the window for end-to-end tests of the program: a file
// of steps, one a line, played into the running window as keyboard, pointer
// and input-method events, so the real screens do all the work. Not a user
// feature: the option that names the file is hidden from `--help`.
//
// A step is a verb, a space and its argument (the rest of the line, kept as
// it is). Empty lines are skipped. A target names a visible widget of any
// top-level window: its key (object name) or a key prefix ending in "*"; a
// key, "=" and the text that the widget (a line edit, button or label)
// shows; or a key or prefix (may be empty), "@" and a text that the widget's
// accessible name or the text of a button or label contains.
//
//   wait TARGET      until a visible widget matches
//   gone TARGET      until no visible widget matches
//   disabled TARGET  until a visible widget matches and is disabled
//   status TEXT      until the home screen's status line reads TEXT
//   file PATH        until the file PATH exists (a driving process's signal)
//   activate         until the main window is the active window, as on a
//                    desktop (the window's focus routing acts only then)
//   focused TARGET   until the focus widget has the key TARGET (or prefix)
//   click TARGET     a left click in the middle of the widget (the viewport
//                    of a scroll area), which takes the focus when it can;
//                    like `clickon`, `doubleclickon` and `rightclick` it
//                    goes to the first matching widget that is enabled (a
//                    user's click passes over a greyed control, and over a
//                    dialog that was answered and still fades out while the
//                    next one shows the same keys), and waits while only
//                    disabled ones match
//   clickon KEY NAME a left click at the point that the widget KEY names for
//                    NAME through its invokable `pointOf(QString)` (a node of
//                    a canvas), delivered to the child under it; waits while
//                    the widget names no point inside itself
//   doubleclickon KEY NAME  the same as a double click
//   hovertext BLOCK OFFSET  the pointer moved (no button) over the text of
//                    the block at OFFSET in the first shown editor; waits
//                    while that text is not laid out
//   clicktext BLOCK OFFSET  a left click there
//   ctrlclicktext BLOCK OFFSET  a left click with Ctrl held there
//   drop KEY PATHS   files dragged from outside (PATHS joined by "|") and
//                    dropped on the middle of the widget KEY
//   rightclick TARGET  a context menu request (as a right click) in the
//                    middle of the widget (the viewport of a scroll area)
//   pause MS         lets MS milliseconds of the kit's clock pass (timers
//                    that wait for a quiet spell)
//   wheel KEY DELTA  a wheel turn of DELTA eighths of a degree (positive:
//                    away from the user) over the middle of the widget KEY
//   prop KEY NAME    prints the property NAME of the widget KEY:
//                    "prop <name> <value>"
//   propis KEY NAME VALUE  until the property NAME of the widget KEY reads
//                    VALUE (as text: "true", "false", numbers, strings)
//   type TEXT        each character as a key press and release to the focus
//                    widget, one per turn of the event loop
//   key SEQUENCE     one key with its modifiers ("Return", "Ctrl+A") to the
//                    focus widget
//   preedit TEXT     an open input-method composition of TEXT in the focus
//                    widget
//   command ID       the window command ID, as the application menu runs it
//   menu KEY         until the menu bar has an enabled item with the key
//                    KEY, then triggers it as a click in its menu does; or
//                    an open kit menu paints an enabled row with the key,
//                    then clicks its middle
//   shot FILE        a PNG of the main window with its dialogs over it, once
//                    no dialog or menu is fading in or out
//   blocks           prints the open editor's blocks, one line each:
//                    "block <type> <text>"
//   hasblock TYPE    until the open editor holds a block of the type TYPE
//                    (a block that a job adds after a dialog)
//   hasembed TEXT    until an embed block of a shown editor shows TEXT (its
//                    title, source, excerpt or one of its lines)
//   look             prints the open editor's look: "look <body text colour>
//                    <code block colour>" (#aarrggbb)
//   texts            prints every text the shown windows offer (widget
//                    texts, tooltips, placeholders, window titles, accessible
//                    names and descriptions), each line once: "text <line>"
//   say TEXT         prints TEXT on a line of its own
//   quit             closes the main window as the user does
//
// Every waiting step polls every 20 ms and gives up after 60 s. A step that
// fails writes "Qavro script failed at line N: <reason>" to the log and ends
// the program with status 3. Output lines go to standard output, flushed at
// once, so a driving process can act on them (for example end the program
// after a "say").
//
// Threads: user-interface thread only.

#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>

class QWidget;

namespace qavro::host {

class ScriptedRun final : public QObject {
 public:
  struct Hooks {
    // The window that `shot` and `quit` act on.
    QWidget* window = nullptr;
    // Runs a window command.
    std::function<void(const QString& id)> command;
  };

  // Reads `file`; a file that cannot be read fails the run at its start.
  ScriptedRun(const QString& file, Hooks hooks, QObject* parent = nullptr);

  // Plays the steps from the first, on the event loop.
  void start();

 private:
  void next();
  // Runs the current step once; true when it is done.
  bool attempt();
  void fail(const QString& reason);

  Hooks hooks_;
  QStringList lines_;
  // Why the run stopped; empty while it goes on.
  QString failure_;
  int line_ = 0;
  // The characters of a `type` step already sent.
  int typed_ = 0;
  // When the current step began, on the kit's monotonic clock.
  std::chrono::milliseconds stepStarted_{0};
};

}  // namespace qavro::host
