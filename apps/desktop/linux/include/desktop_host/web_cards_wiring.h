#pragma once

// The window's web cards in the editors of the main view.
//
// Display: a "web_card" block shows its title (its host when the title is
// empty), a source line of the host and "Gespeichert am {0}" ("Noch nicht
// gespeichert" without capture) and, once the current capture was read in
// a one-shot worker, its excerpt (`webCardLines`); meanwhile "Wird
// geladen…", and "Kopie fehlt oder ist beschädigt" when it cannot be read.
// Read excerpts are kept by capture asset and address; the card is laid out
// again when its read ends. Other blocks are not answered.
//
// Opening a card (double click, or Ctrl+Shift+Enter on it):
//   - with a current capture: that version opens in the reader
//     (web_card_reader.h), also in a read-only vault; there the user
//     switches versions, makes one current and saves a new one
//     ("Aktualisieren") unless the home screen is busy or the vault
//     read-only. A version that cannot be read says "Diese Version ist
//     nicht verfügbar oder beschädigt." and opens nothing;
//   - without: the page is saved (web_card_capture.h, mode automatic).
// A saved page is added to the card as its current version through the
// editor core's web card update; a card whose title is still its host name
// takes the page's title. Messages go to the home screen's status line:
// "Seite gespeichert." (or "Neue Version der Seite gespeichert." when the
// card had versions), followed by "{0} Bilder konnten nicht geladen
// werden." when images were left out; a failed capture says "Seite nicht
// gespeichert: {0}" (or "Seite nicht aktualisiert: {0} Die gespeicherte
// Version bleibt erhalten.") and leaves the card as it was.
//
// A capture acts on the main view's document as it was when the card was
// opened: when that document was closed or replaced, or the card was
// removed, by the time the page is stored, the stored version stays
// unreferenced and the card is not touched. One capture per card runs at a
// time; opening it again meanwhile does nothing. No capture starts while
// the home screen is busy, not shown or its vault is read-only.
//
// Ownership: the home parts keep the wiring while the home screen lives; it
// clears the document wiring's slots when it goes. Threads: user-interface
// thread.

#include <memory>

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
                 std::shared_ptr<DocumentWiring> documents);
  ~WebCardsWiring();
  WebCardsWiring(const WebCardsWiring&) = delete;
  WebCardsWiring& operator=(const WebCardsWiring&) = delete;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qavro::host
