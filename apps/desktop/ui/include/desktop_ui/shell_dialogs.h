#pragma once

// Small dialogs of the window's shell, each shown through showMDialog over
// the window of `place` and answering through `done` once it closes (Escape,
// a click beside it and the cancel buttons answer none):
//
//   name dialog         one field of at most 80 characters (or the caller's
//                       limit), with the caller's hint, its text wholly
//                       selected and focused; Enter and the confirm button
//                       answer the text exactly as typed (the caller trims).
//                       Keys: the caller's field key, "name-dialog-confirm".
//   web-link dialog     "Weblink": the field "web-link-address" with the
//                       current address; its note says "Leer lassen entfernt
//                       den Link" when there is one, else "http, https oder
//                       mailto". Enter and "Übernehmen" ("web-link-apply")
//                       answer the text; the caller checks the address.
//   first-steps guide   "Erste Schritte" ("getting-started"): a chip per
//                       topic ("guide-topic-<topic>"; "capture" only when
//                       offered), the shown topic's icon, heading, text and
//                       example, "Schließen" and, when the caller offers an
//                       action for the shown topic, its label as the primary
//                       button ("guide-action"), which answers the topic.
//
// Texts pass through l10n::tr when the dialog is built; the caller's labels
// are already translated. UI thread only.

#include <QString>

class QWidget;
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qavro::ui {

class DialogRoute;

using TextAnswer = std::function<void(std::optional<QString> text)>;

inline constexpr int kNameDialogMaxLength = 80;

struct NameDialogOptions {
  QString title;
  QString text;
  QString confirmLabel;
  QString fieldKey = QStringLiteral("name-dialog-field");
  // Shown under the field; empty for none.
  QString note{};
  QString hint{};
  int maxLength = kNameDialogMaxLength;
  // A blank field neither confirms nor closes the dialog.
  bool needsText = false;
};
DialogRoute* showNameDialog(QWidget* place, NameDialogOptions options, TextAnswer done);

DialogRoute* showWebLinkDialog(QWidget* place, const QString& currentAddress, TextAnswer done);
// The note under the web-link field for the current address.
QString webLinkNote(const QString& currentAddress);

// The guide's topics in the order shown.
inline constexpr const char* kGuideTopics[] = {"vault", "notes", "tasks", "organize", "search", "capture"};

struct GuideOptions {
  std::string initialTopic = "vault";
  // (topic, action label) of the topics that have an action.
  std::vector<std::pair<std::string, QString>> actions{};
  bool offerCapture = true;
};
DialogRoute* showGettingStartedDialog(QWidget* place, GuideOptions options,
                                      std::function<void(std::optional<std::string> topic)> done);

}  // namespace qavro::ui
