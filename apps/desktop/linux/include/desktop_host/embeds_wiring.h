#pragma once

// The window's reference cards and the controls under embed and attachment
// blocks, in the editors of the main view and the second view
// (embed_displays.h, block_accessories.h).
//
// What the program gives them:
//   - the graph: the open vault's contents; the lookups: the document
//     wiring's reference resolution (the search index's and the vault
//     worker's owner of a block);
//   - web cards: the document wiring's web card display and accessory
//     (web_cards_wiring.cpp builds both);
//   - finished lookups (once for all that finish in one turn of the event
//     loop), and every publication of the vault's contents (a reload after a
//     save or a change from outside), refresh the decorations of the editors
//     on screen and lay their embeds out again, so their cards are asked for
//     again; a reload also clears the attachment states first;
//   - the attachment state: the asset file in the vault folder, the open
//     search index's extraction status; the set of files a sync service
//     keeps only online has no counterpart on Linux and stays empty;
//   - "Quelle bearbeiten" follows the reference in the main view,
//     "Vorschau" and "Öffnen…" run the attachment wiring's preview and
//     opening.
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
class WiringCensus;

class EmbedsWiring {
 public:
  // `census` (may be null) records the accessory actions it is built with.
  EmbedsWiring(app::AppContext& context, home::HomeScreen& screen, std::shared_ptr<DocumentWiring> documents,
               WiringCensus* census = nullptr);
  ~EmbedsWiring();
  EmbedsWiring(const EmbedsWiring&) = delete;
  EmbedsWiring& operator=(const EmbedsWiring&) = delete;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qavro::host
