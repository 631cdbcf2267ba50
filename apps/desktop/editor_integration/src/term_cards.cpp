/*
 * Shows a small card when the pointer rests on a term or person mention and opens the target on a
 * click with Ctrl or Meta. A hover first takes down the old card, then turns the mention's JSON
 * into title, text and hint, and places the new card inside the window. Term data that is not
 * loaded yet is requested after a first card without description is up, and the hover is then
 * repeated. A generation counter, raised by every show request and hide, tells such a late answer
 * whether its card is still the current one.
 */
#include "desktop_editor_integration/term_cards.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "desktop_editor_integration/term_decorations.h"
#include "desktop_i18n/l10n.h"
#include "desktop_ui/text_style.h"
#include "desktop_ui/tokens.h"
#include "vardle_domain/utf16.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::editor_integration {

using vardle::Json;

namespace {

// Empty parts leave no stray separator: a role without a team gives just the role.
std::string joinedWithDots(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out += " · ";
    out += part;
  }
  return out;
}

// The `data` of the object's single head; null without exactly one head or
// while its state is not loaded and `load` is false.
Json singleHeadData(const vardle::VaultGraph& graph, const std::string& id, bool load) {
  const std::vector<vardle::RevisionStatePtr> heads = graph.heads(id);
  if (heads.size() != 1) return Json();
  // With load false nothing is fetched, so a hover does not wait for storage.
  if (!load && !heads.front()->isLoaded()) return Json();
  const Json state = load ? heads.front()->state() : heads.front()->cachedState();
  const Json* data = state.isObject() ? state.find("data") : nullptr;
  return data && data->isObject() ? *data : Json();
}

std::string dataText(const Json& data, const char* key) {
  const Json* value = data.isObject() ? data.find(key) : nullptr;
  return value && value->isString() ? value->asString() : std::string();
}

// A label of the card: plain text, wrapped, at most `lines` lines high.
QLabel* cardLabel(QWidget* card, const char* key, const std::string& text, int size, int weight, int lines,
                  const QColor& color) {
  auto* label = new QLabel(QString::fromStdString(text), card);
  label->setObjectName(key);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(ui::kitFont(card, size, weight));
  // The height comes from the label's font metrics, so the font has to be set first.
  label->setMaximumHeight(label->fontMetrics().lineSpacing() * lines);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

}  // namespace

QPoint termCardOrigin(QPointF pointer, QSize window) {
  // In a window 1000 wide a pointer at x 900 gives 700, and in one 800 high y 100 gives 116. The
  // max keeps the upper bound from falling below the margin in a tiny window, where std::clamp
  // would be undefined.
  const int maxX = std::max(kTermCardMargin, window.width() - 300);
  const int maxY = std::max(kTermCardMargin, window.height() - 110);
  return QPoint(std::clamp(static_cast<int>(pointer.x()), kTermCardMargin, maxX),
                std::clamp(static_cast<int>(pointer.y()) + 16, kTermCardMargin, maxY));
}

TermCards::TermCards(TermCardSources sources) : sources_(std::move(sources)) {}

// The card belongs to the window, not to this object, so it has to be taken down here.
TermCards::~TermCards() {
  *alive_ = false;
  hide();
}

// Sets needsState when the term has a single head whose data could not be had without loading; the
// returned card then lacks its description.
std::optional<TermCardText> TermCards::termCardText(const Json& hits, bool& needsState) const {
  needsState = false;
  const std::vector<typing::TermMentionHit> mentions = termHitsFromJson(hits);
  if (mentions.empty()) return std::nullopt;
  std::vector<std::string> names;
  for (const typing::TermMentionHit& hit : mentions)
    if (std::find(names.begin(), names.end(), hit.termName) == names.end()) names.push_back(hit.termName);
  // Several hits with the same name count as one name. The card describes a term only if one name
  // is left and the first hit is not ambiguous; otherwise it lists the names.
  const bool definite = names.size() == 1 && !mentions.front().ambiguous;
  TermCardText text;
  text.title = definite ? names.front() : l10n::tr(kAmbiguousTermTitle);
  if (definite) {
    const auto graph = sources_.graph ? sources_.graph() : nullptr;
    if (graph && graph->heads(mentions.front().termId).size() == 1) {
      const Json data = singleHeadData(*graph, mentions.front().termId, false);
      if (data.isNull())
        needsState = true;
      else
        text.text = vardle::utf16::clip(dataText(data, "description"), kTermCardTextUnits);
    }
    text.hint = l10n::tr(kTermCardHint);
  } else {
    text.text = joinedWithDots(names);
  }
  return text;
}

std::optional<TermCardText> TermCards::personCardText(const Json& mention) const {
  const auto graph = sources_.graph ? sources_.graph() : nullptr;
  const Json* ids = mention.isObject() ? mention.find("personIds") : nullptr;
  if (!graph || !ids || !ids->isArray()) return std::nullopt;
  std::vector<Json> people;
  // Unlike for terms, the state is loaded on the spot. Ids without exactly one head or without
  // usable data are left out, so two ids may still end in a card for one person.
  for (const Json& id : ids->asArray())
    if (id.isString())
      if (Json data = singleHeadData(*graph, id.asString(), true); !data.isNull()) people.push_back(data);
  if (people.empty()) return std::nullopt;
  TermCardText text;
  if (people.size() == 1) {
    text.title = dataText(people.front(), "name");
    text.text = joinedWithDots({dataText(people.front(), "role"), dataText(people.front(), "team")});
    text.hint = l10n::tr(kPersonCardHint);
  } else {
    std::vector<std::string> names;
    for (const Json& person : people)
      names.push_back(dataText(person, "name"));
    text.title = l10n::tr(kSeveralPeopleTitle);
    text.text = joinedWithDots(names);
    text.hint = l10n::tr(kPeopleCardHint);
  }
  return text;
}

void TermCards::showTermHover(QPointF globalPoint, const Json& hits) {
  hide();
  bool needsState = false;
  const std::optional<TermCardText> text = termCardText(hits, needsState);
  if (!text) return;
  show(globalPoint, *text);
  if (needsState && sources_.materialize) {
    // Raised after the card is shown, so this number stands for exactly this card; a later hide or
    // hover makes it stale.
    const std::uint64_t shown = ++generation_;
    const std::string termId = termHitsFromJson(hits).front().termId;
    const device::AsyncResult<void> loaded = sources_.materialize(termId);
    loaded.whenReady([this, alive = std::weak_ptr<bool>(alive_), shown, globalPoint, hits, termId] {
      // The alive token is tested first because the other conditions read members of this object.
      if (alive.expired() || generation_ != shown || !card_) return;
      if (sources_.editorShown && !sources_.editorShown()) return;
      const auto graph = sources_.graph ? sources_.graph() : nullptr;
      const std::vector<vardle::RevisionStatePtr> heads = graph ? graph->heads(termId) : decltype(heads){};
      // If the term still has no single loaded head, the first card stays as it is.
      if (heads.size() != 1 || !heads.front()->isLoaded()) return;
      showTermHover(globalPoint, hits);
    });
  }
}

void TermCards::showPersonHover(QPointF globalPoint, const Json& mention) {
  hide();
  if (const std::optional<TermCardText> text = personCardText(mention)) show(globalPoint, *text);
}

void TermCards::show(QPointF globalPoint, const TermCardText& text) {
  QWidget* window = sources_.window ? sources_.window() : nullptr;
  if (!window) return;
  const ui::MTokens tokens = ui::MTokens::of(window);
  auto* card = new QFrame(window);
  card->setObjectName("term-hover-card");
  // Mouse events pass through to the editor below, so the card does not get in the way of the
  // hover or click that it belongs to.
  card->setAttribute(Qt::WA_TransparentForMouseEvents);
  card->setAttribute(Qt::WA_StyledBackground);
  card->setFixedWidth(kTermCardWidth);
  card->setStyleSheet(QString("QFrame#term-hover-card { background: %1; border: 1px solid %2; "
                              "border-radius: 12px; }")
                          .arg(tokens.surface().name(), tokens.line().name()));
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(0);
  layout->addWidget(cardLabel(card, "term-hover-title", text.title, 14, 600, 2, tokens.text()));
  if (!text.text.empty()) {
    layout->addSpacing(4);
    layout->addWidget(cardLabel(card, "term-hover-text", text.text, 13, 400, 3, tokens.text()));
  }
  if (!text.hint.empty()) {
    layout->addSpacing(6);
    layout->addWidget(cardLabel(card, "term-hover-hint", text.hint, 11, 400, 2, tokens.muted()));
  }
  // The layout settles the height for the fixed width before the card is placed and shown.
  card->adjustSize();
  card->move(termCardOrigin(window->mapFromGlobal(globalPoint), window->size()));
  card->raise();
  card->show();
  card_ = card;
}

void TermCards::hide() {
  // Raised even without a card, so that a pending load cannot bring one back after a hide.
  ++generation_;
  if (card_) {
    card_->hide();
    // Deletion waits for the event loop, because a hide may come from within an event that is
    // still being handled.
    card_->deleteLater();
  }
  card_ = nullptr;
}

// An object is a person mention, anything else is read as term hits. Either opens only with a
// single clear target: two person ids or an ambiguous term do nothing, and the card stays.
void TermCards::tap(const vardle::editor::InlineDecoration& decoration, Qt::KeyboardModifiers modifiers) {
  if (!(modifiers & (Qt::ControlModifier | Qt::MetaModifier))) return;
  const Json& data = decoration.data;
  if (data.isObject()) {
    const Json* ids = data.find("personIds");
    if (!ids || !ids->isArray() || ids->size() != 1 || !(*ids)[0].isString()) return;
    hide();
    if (sources_.openPerson) sources_.openPerson((*ids)[0].asString());
    return;
  }
  const std::vector<typing::TermMentionHit> hits = termHitsFromJson(data);
  if (hits.size() != 1 || hits.front().ambiguous) return;
  hide();
  if (sources_.openTerm) sources_.openTerm(hits.front().termId);
}

}  // namespace qavro::editor_integration
