#pragma once

// The cards shown while the pointer rests on a term or person mark of the
// main editor, and what a click on a mark does.
//
// Term card (`showTermHover`, the mentions of the mark): titled with the
// term name when one name stands there and the first mention is not
// ambiguous (definite), else "Mehrdeutiger Begriff"; below it the term's
// `description` (definite cards, the single head's state; while that state
// is not loaded the card shows none and asks `materialize`, and shows itself
// again with it when no hide came in between and the editor is still
// there; cut to kTermCardTextUnits), or for an indefinite card the names joined with " · "; the hint
// "Strg-Klick oder Umschalt+Strg+J: öffnen" on definite cards only.
// Person card (`showPersonHover`, {"personIds": [...]}): one person gives
// its `name` and a line of its non-empty `role` and `team` joined with
// " · " and the hint "Person · Strg-Klick: öffnen · mit @ verlinken";
// several give "Mehrere Personen mit diesem Namen", their names joined with
// " · " and "Person · mit @ verlinken, um sie festzulegen". Ids without a
// single head are left out; with none left no card shows.
//
// The card (object name "term-hover-card"; labels "term-hover-title",
// "term-hover-text", "term-hover-hint", all plain text) is 288 wide, a child
// of the window above everything else, and lets the pointer through. Its
// origin is `termCardOrigin` of the pointer in window coordinates. Hiding
// (`hide`) bumps the hover generation and deletes the card.
//
// A click (`tap`) with Ctrl (or Meta) held on a person mark naming exactly
// one person opens that person in the people section; on a term mark with
// exactly one unambiguous mention, that term in the terms section. Anything
// else does nothing.
//
// Threads: user-interface thread only.

#include <QFrame>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QSize>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "desktop_device/async_result.h"
#include "vardle_domain/json.h"
#include "vardle_editor_ui/delegate.h"

class QWidget;

namespace vardle {
class VaultGraph;
}

namespace qavro::editor_integration {

inline constexpr char kAmbiguousTermTitle[] = "Mehrdeutiger Begriff";
inline constexpr char kSeveralPeopleTitle[] = "Mehrere Personen mit diesem Namen";
inline constexpr char kTermCardHint[] = "Strg-Klick oder Umschalt+Strg+J: öffnen";
inline constexpr char kPersonCardHint[] = "Person · Strg-Klick: öffnen · mit @ verlinken";
inline constexpr char kPeopleCardHint[] = "Person · mit @ verlinken, um sie festzulegen";
inline constexpr int kTermCardWidth = 288;
inline constexpr int kTermCardMargin = 12;
// A description is cut to this many UTF-16 code units ("…" the last).
inline constexpr std::size_t kTermCardTextUnits = 400;

// The card's top-left corner for a pointer at `pointer` (window
// coordinates): x clamped to [12, max(12, width - 300)], y + 16 clamped to
// [12, max(12, height - 110)].
QPoint termCardOrigin(QPointF pointer, QSize window);

// What a card shows.
struct TermCardText {
  std::string title;
  std::string text;
  std::string hint;
};

struct TermCardSources {
  // The window the card sits in; null: no card (required).
  std::function<QWidget*()> window;
  // The open vault's graph; null without one (required).
  std::function<std::shared_ptr<const vardle::VaultGraph>()> graph;
  // Loads the state of the object's single head off the user-interface
  // thread; empty: states are never loaded for a card.
  std::function<device::AsyncResult<void>(const std::string& objectId)> materialize;
  std::function<bool()> editorShown;  // empty: true
  // Opens the person (section "people") or the term (section "terms").
  std::function<void(const std::string& personId)> openPerson;
  std::function<void(const std::string& termId)> openTerm;
};

class TermCards {
 public:
  explicit TermCards(TermCardSources sources);
  TermCards(const TermCards&) = delete;
  TermCards& operator=(const TermCards&) = delete;
  ~TermCards();

  void showTermHover(QPointF globalPoint, const vardle::Json& hits);
  void showPersonHover(QPointF globalPoint, const vardle::Json& mention);
  void hide();
  void tap(const vardle::editor::InlineDecoration& decoration, Qt::KeyboardModifiers modifiers);

  // The texts of the cards (none: no card).
  std::optional<TermCardText> termCardText(const vardle::Json& hits, bool& needsState) const;
  std::optional<TermCardText> personCardText(const vardle::Json& mention) const;

  QFrame* card() const { return card_; }
  std::uint64_t generation() const noexcept { return generation_; }

 private:
  void show(QPointF globalPoint, const TermCardText& text);

  TermCardSources sources_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  QPointer<QFrame> card_;
  std::uint64_t generation_ = 0;
};

}  // namespace qavro::editor_integration
