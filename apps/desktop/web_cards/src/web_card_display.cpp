/*
 * Works out a card's title, source label and excerpt in one pass over its attributes and the
 * excerpt cache. It returns early for a card without a usable version and for a finished read, and
 * otherwise shows a loading text and may name a read for the caller to start.
 */
#include "desktop_web_cards/web_card_display.h"

#include "desktop_i18n/l10n.h"
#include "desktop_web_cards/web_card_capture.h"
#include "desktop_web_cards/web_card_excerpt.h"

namespace qavro::web_cards {

namespace {

// A missing member, or one that is not a string, counts as empty text, so malformed attributes do
// not stop the display.
std::string textMember(const vardle::Json& object, const char* key) {
  const vardle::Json* value = object.isObject() ? object.find(key) : nullptr;
  return value != nullptr && value->isString() ? value->asString() : std::string();
}

}  // namespace

WebCardShown webCardDisplay(const vardle::Json& attrs, bool capturing, const WebCardExcerptCache& excerpts) {
  const std::string url = textMember(attrs, "url");
  const std::string host = webCardHost(url);
  const std::string title = textMember(attrs, "title");
  WebCardShown shown;
  vardle::editor::EmbedDisplay& display = shown.display;
  display.title = title.empty() ? host : title;
  // While saving, an older version is ignored, so neither its lines nor a read of it appear.
  const std::optional<vardle::Json> current = capturing ? std::nullopt : webCardCurrent(attrs);
  if (!current) {
    display.sourceLabel = host + " · " + l10n::tr(capturing ? "Wird gespeichert…" : "Noch nicht gespeichert");
    return shown;
  }
  display.sourceLabel = host + " · " + webCardSavedLabel(textMember(*current, "capturedAt"));
  const vardle::Json* asset = current->find("asset");
  const WebCardExcerptCache::Key key{asset != nullptr ? textMember(*asset, "hash") : std::string(), url};
  // Two levels: a null pointer means nothing is stored yet, an empty optional behind it means the
  // read failed.
  if (const auto* lines = excerpts.find(key)) {
    if (*lines)
      display.lines = **lines;
    else
      *display.sourceLabel += " · " + l10n::tr("Kopie fehlt oder ist beschädigt");
    return shown;
  }
  display.excerpt = l10n::tr("Wird geladen…");
  // The cache is const here, so this does not mark the read as started; until `startRead` is
  // called, each display names it again.
  if (!excerpts.reading(key))
    shown.read = WebCardExcerptRead{key, asset != nullptr ? *asset : vardle::Json()};
  return shown;
}

}  // namespace qavro::web_cards
