#pragma once

// The dialogs of web cards, each shown through showMDialog over the window
// of `place` and answering through `done` once it has closed (Escape, a
// click beside it and the plain buttons answer no). Without a place `done`
// answers no at once.
//
//   address dialog   "Webseite als Karte einfügen", 440 wide: the field
//                    "web-card-address" (placeholder "https://…", accessible
//                    name "Webadresse", focused, the help line "Mit
//                    #Abschnitt im Link beginnt die Karte an dieser
//                    Stelle."), the box "web-card-scripts" ("Seite mit
//                    Skripten laden", unticked), "Abbrechen" and "Speichern
//                    und einfügen" ("web-card-insert"). Return in the field
//                    and the insert button answer the field's text as typed
//                    and the box's value; the caller checks the address.
//   consent          "Webseiten speichern erlauben?" with the text on what a
//                    capture reveals, "Abbrechen" ("page-captures-cancel")
//                    and "Erlauben" ("page-captures-allow"): true for allow.
//   thin page        "Wenig Inhalt gefunden" (the text for a card with or
//                    without a stored version), "Verwerfen"
//                    ("web-card-discard-thin") and "Trotzdem speichern"
//                    ("web-card-keep-thin"): true for keep.
// Texts go through l10n::tr when the dialog is built and show as plain
// text. User-interface thread only.

#include <QString>
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace qavro::editor_integration {

inline constexpr int kWebCardDialogWidth = 440;
inline constexpr int kWebCardDialogColumn = 480;

struct WebCardAddressAnswer {
  std::string text;  // the field's text as typed
  bool withScripts = false;
};

void showWebCardDialog(QWidget* place, const QString& initialAddress,
                       std::function<void(std::optional<WebCardAddressAnswer>)> done);
void askPageCaptureConsent(QWidget* place, std::function<void(bool allowed)> done);
void askKeepThinCapture(QWidget* place, bool cardHasVersion, std::function<void(bool keep)> done);

}  // namespace qavro::editor_integration
