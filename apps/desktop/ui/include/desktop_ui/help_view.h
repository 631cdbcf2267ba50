#pragma once

// The help page ("help-page"): the help sections, each entry's title and
// explanation, its keys and its command's current shortcut as key caps, and
// "Jetzt ausführen" ("help-run-" + command id) for entries that name a
// command. It shows what it is given and runs nothing itself: `run` gets the
// command id.
//
// showHelpDialog puts the page under a short introduction into the dialog
// "Was Qavro kann" ("help-dialog"); a run button closes it and then hands the
// id to `run`. Escape, the close button or a click outside run nothing.
//
// UI thread only.

#include <QScrollArea>
#include <functional>
#include <string>

namespace qavro::ui {

class DialogRoute;

struct HelpViewHooks {
  // The shortcut text of a command ("Strg+K"), "" when none.
  std::function<QString(const QString& commandId)> shortcut;
  std::function<void(const QString& commandId)> run;
};

class HelpView final : public QScrollArea {
  Q_OBJECT
 public:
  explicit HelpView(HelpViewHooks hooks, QWidget* parent = nullptr);
};

DialogRoute* showHelpDialog(QWidget* place, HelpViewHooks hooks);

}  // namespace qavro::ui
