/*
 * Runs the inline menu that follows a trigger typed in the text, from the first match to the edit
 * that replaces it. While open, SlashMenu listens to the editor controller: each notice reaches
 * follow(), which lets followSlash judge trigger, caret and query and then narrows the rows or
 * closes. Commands are fetched once and filtered here by folded text, while links and people are
 * asked for again with each new query. apply() closes the menu, deletes the typed text and runs
 * the action of the row, in that order. The block entries become such actions through
 * blockTypeSlashItems.
 */
#include "desktop_document_pane/slash_menu.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <sstream>

#include "desktop_editor_integration/block_commands.h"
#include "desktop_i18n/l10n.h"
#include "vardle_domain/utf16.h"
#include "vardle_editor_core/block_commands.h"
#include "vardle_editor_core/reference_commands.h"
#include "vardle_editor_core/table_commands.h"
#include "vardle_editor_core/task_commands.h"
#include "vardle_editor_core/text_editing.h"

namespace qavro::pane {

using vardle::editor::DocPosition;
using vardle::editor::DocSelection;
using vardle::editor::EditorEngine;

namespace {

// The search resumes behind the inserted text, so a replacement is not scanned again. `from` must
// not be empty, since an empty string is found at every position.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Splits at whitespace; a blank query gives an empty list, which filterSlash takes as no filter.
std::vector<std::string> words(const std::string& folded) {
  std::vector<std::string> out;
  std::istringstream stream(folded);
  for (std::string word; stream >> word;)
    out.push_back(word);
  return out;
}

bool startsWordAt(const std::string& label, const std::string& word) {
  for (std::size_t at = label.find(word); at != std::string::npos; at = label.find(word, at + 1)) {
    if (at == 0) return true;
    const unsigned char before = static_cast<unsigned char>(label[at - 1]);
    if (before < 'a' || before > 'z') return true;
  }
  return false;
}

}  // namespace

// Lower-cases by UTF-16 unit, where an umlaut is one unit and its small letter lies 0x20 higher;
// std::tolower only sees ASCII, the rest passes unchanged.
std::string foldSlash(const std::string& text) {
  std::u16string units = vardle::utf16::fromUtf8(text);
  std::u16string lower;
  lower.reserve(units.size());
  for (char16_t unit : units) {
    if (unit < 128)
      lower.push_back(static_cast<char16_t>(std::tolower(static_cast<unsigned char>(unit))));
    else if (unit == u'Ä' || unit == u'Ö' || unit == u'Ü')
      lower.push_back(static_cast<char16_t>(unit + 0x20));
    else
      lower.push_back(unit);
  }
  std::string folded = vardle::utf16::toUtf8(lower);
  // Both spellings of an umlaut end in the same letter: "Überschrift" and "Ueberschrift" become
  // "uberschrift". Plain words shrink as well ("neue" to "neu"), which does no harm as long as
  // label and query both go through this fold.
  replaceAll(folded, "ä", "a");
  replaceAll(folded, "ö", "o");
  replaceAll(folded, "ü", "u");
  replaceAll(folded, "ß", "ss");
  replaceAll(folded, "ae", "a");
  replaceAll(folded, "oe", "o");
  replaceAll(folded, "ue", "u");
  return folded;
}

// Keeps the items in which every query word occurs somewhere, then orders them by how well the
// first word fits the label.
std::vector<SlashItem> filterSlash(const std::vector<SlashItem>& items, const std::string& query) {
  const std::vector<std::string> wanted = words(foldSlash(query));
  if (wanted.empty()) return items;
  std::vector<std::pair<int, std::size_t>> ranked;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const SlashItem& item = items[i];
    const std::string label = foldSlash(item.label);
    std::string keywords;
    for (const std::string& keyword : item.keywords) {
      if (!keywords.empty()) keywords += ' ';
      keywords += foldSlash(keyword);
    }
    // The words hold no whitespace, so the spaces between the parts keep a match from running from
    // one part into the next.
    const std::string haystack = label + " " + keywords + " " + item.id;
    const bool all = std::all_of(wanted.begin(), wanted.end(),
                                 [&](const std::string& w) { return haystack.find(w) != std::string::npos; });
    if (!all) continue;
    const std::string& first = wanted.front();
    const int rank = label.starts_with(first) ? 0 : startsWordAt(label, first) ? 1 : 2;
    ranked.emplace_back(rank, i);
  }
  // Has to be stable: items of equal rank keep the order of the source list.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<SlashItem> out;
  out.reserve(ranked.size());
  for (const auto& [rank, index] : ranked)
    out.push_back(items[index]);
  return out;
}

// Compares the block's present text with the place where the menu was opened. A default
// SlashFollow comes back when block, caret, trigger or query no longer fit.
SlashFollow followSlash(const std::optional<std::u16string>& blockText, std::optional<std::int64_t> caret,
                        std::int64_t start, const std::u16string& trigger, const std::string& currentQuery) {
  // Offsets count UTF-16 units. With "[[" at 5 the query starts at 7, so a caret at 6 is already
  // outside.
  const auto queryStart = start + static_cast<std::int64_t>(trigger.size());
  if (!blockText || !caret || *caret < queryStart) return {};
  const std::u16string& text = *blockText;
  // The length test must come first, because compare() throws when its start lies behind the end
  // of the text.
  if (queryStart > static_cast<std::int64_t>(text.size()) ||
      text.compare(static_cast<std::size_t>(start), trigger.size(), trigger) != 0)
    return {};
  // Caret and text length are both at least queryStart here, so the length taken below cannot be
  // negative.
  const std::int64_t end = std::min<std::int64_t>(*caret, static_cast<std::int64_t>(text.size()));
  const std::u16string query =
      text.substr(static_cast<std::size_t>(queryStart), static_cast<std::size_t>(end - queryStart));
  if (query.size() > kSlashQueryLimit || query.find(u'\n') != std::u16string::npos) return {};
  const std::string utf8 = vardle::utf16::toUtf8(query);
  if (utf8 == currentQuery) return {SlashFollow::Kind::unchanged, utf8};
  return {SlashFollow::Kind::requery, utf8};
}

// The side is chosen with the largest height, not the present one, so the menu does not jump
// across the caret as rows drop out. In an overlay of 600 with the caret from 380 to 400, 600 <
// 726 and 400 > 320 put it above; a menu 200 high then starts at 174.
int slashMenuTop(int overlayHeight, int caretTop, int caretBottom, int menuHeight) {
  constexpr int kMaxHeight = 320;
  const bool above = overlayHeight < caretBottom + 6 + kMaxHeight && caretBottom > kMaxHeight;
  return above ? caretTop - 6 - menuHeight : caretBottom + 6;
}

// 348 is the card's width of 340 plus a margin of 8. In an overlay 1000 wide a caret at 900 gives
// 652; one too narrow for the card gives 8.
int slashMenuLeft(int overlayWidth, int caretX) { return std::max(8, std::min(caretX, overlayWidth - 348)); }

// The order here is the order of the unfiltered menu. The ids select the edit in blockEntryEdit,
// and the labels are translated only when the items are built.
const std::vector<BlockSlashEntry>& blockSlashEntries() {
  static const std::vector<BlockSlashEntry> entries{
      {"paragraph", "Text", {"absatz", "paragraph", "text", "normal"}},
      {"heading1", "Überschrift 1", {"h1", "heading", "titel"}},
      {"heading2", "Überschrift 2", {"h2", "heading"}},
      {"heading3", "Überschrift 3", {"h3", "heading"}},
      {"bulleted_list", "Aufzählung", {"liste", "bullet", "list", "punkt"}},
      {"numbered_list", "Nummerierung", {"liste", "numbered", "zahl"}},
      {"todo_marker",
       "TODO – offener Punkt",
       {"todo", "offen", "später", "ausfüllen", "platzhalter", "fixme"}},
      {"todo_list", "Aufgabe", {"task", "aufgabe", "checkbox", "erledigen"}},
      {"quote", "Zitat", {"quote"}},
      {"callout", "Hinweis", {"callout", "info", "notiz"}},
      {"code_block", "Codeblock", {"code"}},
      {"divider", "Trennlinie", {"divider", "linie", "hr"}},
      {"table", "Tabelle", {"table", "tabelle"}},
      {"reference_embed", "Referenzkarte", {"embed", "referenz", "reference", "karte", "card", "einbetten"}},
  };
  return entries;
}

std::optional<BlockStyle> blockStyleOf(std::string_view styleId) {
  const std::optional<editor_integration::BlockType> style = editor_integration::blockTypeOf(styleId);
  if (!style) return std::nullopt;
  return BlockStyle{style->type, style->level};
}

namespace {

// The edit a block entry makes at the caret, or none for the entries that
// hand over to the host.
std::function<vardle::editor::TransactionPtr(EditorEngine&)> blockEntryEdit(const std::string& formatId) {
  // Ids with an edit of their own are handled first, the others are looked up as block styles. An
  // empty function means that there is no edit to run here.
  if (formatId == "divider") return vardle::editor::insertDivider;
  if (formatId == "table") return vardle::editor::insertTable;
  if (formatId == "todo_marker") return vardle::editor::toggleTodoMarker;
  if (const std::optional<BlockStyle> style = blockStyleOf(formatId))
    return [style = *style](EditorEngine& engine) {
      return vardle::editor::setBlockType(engine, style.type, style.level);
    };
  return {};
}

}  // namespace

// The actions hold the controller by reference, so it must outlive the items; the hooks are moved
// into one shared copy.
std::vector<SlashItem> blockTypeSlashItems(vardle::editor::EditorController& controller,
                                           BlockSlashHooks hooks) {
  auto shared = std::make_shared<const BlockSlashHooks>(std::move(hooks));
  std::vector<SlashItem> items;
  for (const BlockSlashEntry& entry : blockSlashEntries()) {
    const std::string formatId = entry.formatId;
    auto action = [&controller, shared, formatId, edit = blockEntryEdit(formatId)] {
      // Read when the action runs, not when the items are built; SlashMenu::apply has by then put
      // the caret where the trigger stood.
      const std::optional<DocSelection> selection = controller.engine().selection();
      if (!selection) return;
      if (formatId == "reference_embed") {
        if (shared->insertReferenceBlock) shared->insertReferenceBlock();
      } else if (edit && !controller.engine().readOnly() && (!shared->mayEdit || shared->mayEdit())) {
        controller.select(*selection);
        controller.run(edit);
      }
      // Reached even when no edit was made, so the keyboard returns to the text either way.
      if (shared->focusEditor) shared->focusEditor();
    };
    std::vector<std::string> keywords(entry.keywords.begin(), entry.keywords.end());
    items.push_back(SlashItem{"block." + formatId, l10n::tr(entry.label), l10n::tr("Block"),
                              std::move(keywords), std::move(action)});
  }
  return items;
}

std::u16string slashTrigger(InlineMenu kind) {
  switch (kind) {
    case InlineMenu::commands:
      return u"/";
    case InlineMenu::links:
      return u"[[";
    case InlineMenu::people:
      return u"@";
  }
  return u"/";
}

// --- SlashMenu ----------------------------------------------------------------------

SlashMenu::SlashMenu(vardle::editor::EditorController& controller, SlashSources sources)
    : controller_(controller), sources_(std::move(sources)) {}

// The listener captures `this` and must not outlive the menu; 0 stands for no listener.
SlashMenu::~SlashMenu() {
  if (listener_ != 0) controller_.removeListener(listener_);
}

void SlashMenu::open(const std::string& blockId, std::int64_t start, InlineMenu kind) {
  // Closed quietly, so that the owner hears of a reopening once, with the new state in place.
  if (isOpen()) close(true);
  at_ = std::make_pair(blockId, start);
  kind_ = kind;
  trigger_ = slashTrigger(kind);
  query_.clear();
  index_ = 0;
  // For commands this stays the full list that follow() filters, so deleting query letters brings
  // rows back without another fetch.
  items_ = itemsFor("");
  shown_ = items_;
  listener_ = controller_.addListener([this] { follow(); });
  if (sources_.changed) sources_.changed();
}

void SlashMenu::close(bool quiet) {
  if (!isOpen()) return;
  at_.reset();
  // Setting the id to 0 in the same step keeps the destructor from removing the listener a second
  // time.
  if (listener_ != 0) controller_.removeListener(std::exchange(listener_, 0));
  if (!quiet && sources_.changed) sources_.changed();
}

// `fetch` writes into a local list by reference, so sources_.act must run it before returning; if
// it does not run it, the result is empty.
std::vector<SlashItem> SlashMenu::itemsFor(const std::string& query) const {
  std::vector<SlashItem> items;
  auto fetch = [&] {
    if (kind_ == InlineMenu::commands) {
      if (sources_.commands) items = sources_.commands();
    } else if (sources_.links) {
      items = sources_.links(query, kind_ == InlineMenu::people);
    }
  };
  if (sources_.act)
    sources_.act(fetch);
  else
    fetch();
  return items;
}

void SlashMenu::follow() {
  if (!isOpen()) return;
  const EditorEngine& engine = controller_.engine();
  // These names refer into at_, which close() empties, so each close() below returns at once.
  const auto& [blockId, start] = *at_;
  std::optional<std::u16string> text;
  if (const auto* block = engine.document().maybeBlock(blockId); block && engine.document().isInTree(blockId))
    text = block->text();
  std::optional<std::int64_t> caret;
  // A range selection, or a caret in another block, leaves `caret` empty, which followSlash does
  // not accept.
  if (const auto& selection = engine.selection();
      selection && selection->isCollapsed() && selection->extent.blockId == blockId)
    caret = selection->extent.offset;
  const SlashFollow next = followSlash(text, caret, start, trigger_, query_);
  if (next.kind == SlashFollow::Kind::close) return close();
  if (next.kind == SlashFollow::Kind::unchanged) return;
  std::vector<SlashItem> items =
      kind_ == InlineMenu::commands ? filterSlash(items_, next.query) : itemsFor(next.query);
  // Without hits a trailing space is read as ordinary writing and closes the menu. Before that it
  // stays open, so a typing slip can be deleted again.
  if (items.empty() && next.query.ends_with(' ')) return close();
  query_ = next.query;
  shown_ = std::move(items);
  // The old index could lie outside the new list.
  index_ = 0;
  if (sources_.changed) sources_.changed();
}

void SlashMenu::move(int step) {
  if (!isOpen() || shown_.empty()) return;
  const auto count = static_cast<std::int64_t>(shown_.size());
  // Wraps at both ends: with 5 rows, index 0 and step -1, (-1 % 5 + 5) % 5 gives 4. The signed
  // casts are needed for the negative step.
  index_ = static_cast<std::size_t>(((static_cast<std::int64_t>(index_) + step) % count + count) % count);
  if (sources_.changed) sources_.changed();
}

void SlashMenu::apply(std::optional<std::size_t> index) {
  if (!isOpen() || shown_.empty()) return;
  // Copied, so that the item does not depend on shown_ while callbacks run; an index too large is
  // cut to the last row.
  const SlashItem item = shown_.at(std::min(index.value_or(index_), shown_.size() - 1));
  // Copies as well, since close() resets at_.
  const auto [blockId, start] = *at_;
  const auto& selection = controller_.engine().selection();
  const std::int64_t end = selection ? selection->extent.offset : start + 1;
  // Closing first removes the listener, so follow() does not react to the deletion below.
  close();
  const DocSelection typed{DocPosition{blockId, start}, DocPosition{blockId, end}};
  // Removes trigger and query together: for "/tab" typed at 5 with the caret at 9, the range 5 to
  // 9 goes and the caret returns to 5 before the action runs.
  controller_.run([&typed](EditorEngine& engine) { return vardle::editor::replaceText(engine, typed, u""); });
  controller_.select(DocSelection::collapsed(typed.anchor));
  if (!item.action) return;
  if (sources_.act)
    sources_.act(item.action);
  else
    item.action();
}

std::string SlashMenu::header() const {
  if (!query_.empty()) return vardle::utf16::toUtf8(trigger_) + query_;
  switch (kind_) {
    case InlineMenu::commands:
      return l10n::tr("Befehl oder Blocktyp · ↑↓ wählen, ↩ ausführen");
    case InlineMenu::links:
      return l10n::tr("Verlinken: Dokument, Projekt, Thema, Person, Begriff");
    case InlineMenu::people:
      return l10n::tr("Person erwähnen");
  }
  return {};
}

}  // namespace qavro::pane
