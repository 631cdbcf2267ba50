#pragma once

// The window's web cards: opening a card (double click, or Enter on it)
// saves its page into the card through the host's "vardle/page_capture"
// (web_card_capture.h, mode automatic) and adds the stored version to the
// card as its current one, through the editor core's web card update. A
// card whose title is still its host name takes the page's title.
//
// Messages go to the home screen's status line: "Seite gespeichert." (or
// "Neue Version der Seite gespeichert." when the card had versions),
// followed by "{0} Bilder konnten nicht geladen werden." when images were
// left out; a failed capture says "Seite nicht gespeichert: {0}" (or "Seite
// nicht aktualisiert: {0} Die gespeicherte Version bleibt erhalten.") and
// leaves the card as it was.
//
// A capture acts on the main view's document as it was when the card was
// opened: when that document was closed or replaced, or the card was
// removed, by the time the page is stored, the stored version stays
// unreferenced and the card is not touched. One capture per card runs at a
// time; opening it again meanwhile does nothing. Nothing runs while the
// home screen is busy, not shown or its vault is read-only.
//
// Ownership: the home parts keep the wiring while the home screen lives; it
// clears the document wiring's slot when it goes. Threads: user-interface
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
