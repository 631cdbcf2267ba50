#pragma once

// How a web card shows in the editor, from its attributes ("url", "title",
// "snapshots", "current"), whether its page is being saved, and the
// excerpts read so far (web_card_excerpt_cache.h, its root already the
// open vault's):
//   - title: the card's title, its host when the title is empty or no text;
//   - source label: the host (webCardHost), " · " and "Wird gespeichert…"
//     while saving, "Noch nicht gespeichert" without a current version,
//     else "Gespeichert am {0}" (webCardSavedLabel of its "capturedAt"),
//     followed by " · Kopie fehlt oder ist beschädigt" when the current
//     version's read has failed;
//   - lines: the stored excerpt of (the current version's asset hash, the
//     card's url); none otherwise, with "Wird geladen…" as the excerpt
//     while it is not stored.
// `read` names the excerpt to read when it is neither stored nor being
// read: its key and the current version's "asset". Texts are translated.
//
// Pure; user-interface thread (the cache is not shared).

#include <optional>

#include "desktop_web_cards/web_card_excerpt_cache.h"
#include "vardle_domain/json.h"
#include "vardle_editor_core/embed_display.h"

namespace qavro::web_cards {

struct WebCardExcerptRead {
  WebCardExcerptCache::Key key;
  vardle::Json asset;
};

struct WebCardShown {
  vardle::editor::EmbedDisplay display;
  std::optional<WebCardExcerptRead> read;
};

WebCardShown webCardDisplay(const vardle::Json& attrs, bool capturing, const WebCardExcerptCache& excerpts);

}  // namespace qavro::web_cards
