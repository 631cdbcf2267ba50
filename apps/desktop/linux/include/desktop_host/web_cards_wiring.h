#pragma once

// The window's web cards in the editors of the main view.
//
// Display (web_card_display.h): a "web_card" block shows its title, a
// source line of its host and its state and, once the current capture was
// read in a one-shot worker, its excerpt (`webCardLines`). Read excerpts
// are kept by capture asset and address, 24 at most, for the open vault
// (web_card_excerpt_cache.h); the card is laid out again when its read
// ends. Other blocks are not answered.
//
// Inserting ("link.insertWebCard", "Webseite als Karte einfügen…", in the
// acting view): the address dialog (web_card_dialogs.h) starts with the
// clipboard's text when that names a card address (webCardAddress), else
// empty. Its answer, while the acting view still shows the same editor, is
// checked ("Bitte eine vollständige http- oder https-Adresse angeben." and
// nothing else otherwise), then consent is asked; only when it is given the
// card ("web_card", title its host, no versions) goes in after the caret's
// block at the selection the command found, the view's editor takes the
// keys and the first capture starts (mode rendered when the scripts box was
// ticked, else automatic) without asking again. Nothing happens without an
// editor and a selection, while busy or in a read-only vault.
//
// Consent: unless the preference `pageCaptures` is on, every capture first
// asks "Webseiten speichern erlauben?"; "Erlauben" turns the preference on
// (stored, not awaited) and goes on, anything else captures nothing. No
// request leaves the window before that answer.
//
// Opening a card (double click, or Ctrl+Shift+Enter on it):
//   - with a current capture: that version opens in the reader
//     (web_card_reader.h), also in a read-only vault; there the user
//     switches versions, makes one current and saves a new one
//     ("Aktualisieren", with consent) unless the home screen is busy or the
//     vault read-only. A current version that cannot be read says "Die
//     gespeicherte Kopie fehlt oder ist beschädigt. Eine andere Version oder
//     „Aktualisieren“ hilft weiter." and opens nothing;
//   - without: the page is saved (web_card_capture.h, mode automatic) after
//     the consent; in a read-only vault the status line says "Gerade nicht
//     möglich: Ordner schreibgeschützt oder Konflikt." instead.
// Controls under each card (web_card_controls.h, through the document
// wiring's web card accessory): open the saved page, save or refresh it,
// reload it with or without scripts (each with consent) and open the
// original in the browser; they are refreshed whenever a capture starts or
// ends or a version is made current.
//
// While a card's capture runs its source line says "Wird gespeichert…".
// A thin page (under 400 characters of text) asks "Wenig Inhalt gefunden";
// "Verwerfen" leaves the card as it was (the stored assets stay in the
// vault unreferenced, for compaction). A saved page is added to the card as
// its current version through the editor core's web card update; a card
// whose title is still its host name takes the page's title. Messages go
// to the home screen's status line: "Seite gespeichert." (or "Neue Version
// der Seite gespeichert." when the card had a current version), followed
// by "{0} Bilder konnten nicht geladen werden." when images were left out;
// a capture failure says "Seite nicht gespeichert: {0}" (or "Seite nicht
// aktualisiert: {0} Die gespeicherte Version bleibt erhalten."), any other
// failure "Seite konnte nicht gespeichert werden: {0}", and the card stays
// as it was.
//
// A capture acts on the document as it was when the card was opened: when
// that document was closed or replaced, or the card was removed or
// retyped, by the time the page is stored, the stored version stays
// unreferenced and the card is not touched; a busy window or a read-only
// vault at that moment drop it the same way. One capture per card runs at
// a time; opening it again meanwhile does nothing. No capture starts while
// the home screen is busy, not shown or its vault is read-only.
//
// Ownership: the home parts keep the wiring while the home screen lives; it
// clears the document wiring's slots when it goes. Threads: user-interface
// thread.

#include <memory>

#include "desktop_home/command_table.h"

namespace qavro::app {
class AppContext;
}
namespace qavro::home {
class HomeScreen;
}

namespace qavro::host {

class DocumentWiring;

class WebCardsWiring {
 public:
  WebCardsWiring(app::AppContext& context, home::HomeScreen& screen,
                 std::shared_ptr<DocumentWiring> documents, home::CommandTable& commands);
  ~WebCardsWiring();
  WebCardsWiring(const WebCardsWiring&) = delete;
  WebCardsWiring& operator=(const WebCardsWiring&) = delete;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qavro::host
