#pragma once

// The inline menu of the document pane: "/" offers block types and commands,
// "[[" link targets, "@" people. It opens at a trigger typed into a text
// block, filters itself while the user types after it, and choosing an
// entry removes the trigger and the typed query in one edit before the
// entry's action runs.
//
// `SlashMenu` is the menu's state over one editor controller; the pane shows
// it and routes keys to it. It never edits the document except in `apply`.
// The item lists come from the `SlashSources` the pane hands it.
//
// Threads: user-interface thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_editor_core/controller.h"

namespace qavro::pane {

enum class InlineMenu { commands, links, people };

struct SlashItem {
  std::string id;      // "block.<name>", a command id, "link.<target>" or "link.more"
  std::string label;   // shown text
  std::string detail;  // muted text on the right; empty for none
  std::vector<std::string> keywords;
  std::function<void()> action;
};

inline constexpr std::size_t kSlashQueryLimit = 40;
inline constexpr int kSlashRowHeight = 34;

// Lower case, then ä→a, ö→o, ü→u, ß→ss, then ae→a, oe→o, ue→u, so that
// "über", "ueber" and "uber" fold alike. UTF-8 in and out.
std::string foldSlash(const std::string& text);

// The "/" menu's filter: every word of the folded, trimmed query must occur
// in the item's search text (folded label, folded keywords, the id as it
// is); matches are ranked 0 when the folded label starts with the first
// word, 1 when the word starts a word of the label (after a character that
// is not a-z), else 2, then kept in list order. An empty query returns the
// list unchanged.
std::vector<SlashItem> filterSlash(const std::vector<SlashItem>& items, const std::string& query);

// What the menu does after an edit, decided from the block's text alone.
struct SlashFollow {
  enum class Kind { close, unchanged, requery } kind = Kind::close;
  std::string query;  // for `requery`
};
// `blockText` is the menu's block's text (none when the block is gone);
// `caret` the collapsed caret in that block (none when the selection is not
// collapsed in it); `start` where the trigger begins.
SlashFollow followSlash(const std::optional<std::u16string>& blockText, std::optional<std::int64_t> caret,
                        std::int64_t start, const std::u16string& trigger, const std::string& currentQuery);

// Where a menu of `menuHeight` (at most 320) opens in an overlay of
// `overlayHeight` for a caret whose bottom is at `caretBottom` and top at
// `caretTop`: above the caret (the returned top) when it does not fit below
// and there is room above, else 6 px below the caret.
int slashMenuTop(int overlayHeight, int caretTop, int caretBottom, int menuHeight);
// The menu's left edge: the caret's x kept between 8 and width − 348.
int slashMenuLeft(int overlayWidth, int caretX);

// The fourteen block entries of the "/" menu, in menu order: the format id
// (the entry's id is "block." followed by it), the German label and the
// search keywords.
struct BlockSlashEntry {
  const char* formatId;
  const char* label;
  std::vector<const char*> keywords;
};
const std::vector<BlockSlashEntry>& blockSlashEntries();

// A block style id ("paragraph", "heading1".."heading3", "bulleted_list",
// "numbered_list", "todo_list", "quote", "callout", "code_block") as the
// block type and heading level it sets; none for any other id.
struct BlockStyle {
  std::string type;
  std::optional<std::int64_t> level;
};
std::optional<BlockStyle> blockStyleOf(std::string_view styleId);

// What the block entries take from the pane; every hook may be empty.
struct BlockSlashHooks {
  // False while an operation runs or nothing may be written: the edits
  // then do nothing (the engine's read-only flag is honoured as well).
  std::function<bool()> mayEdit;
  // Opens the reference picker that inserts a reference card; without it
  // "Referenzkarte" does nothing.
  std::function<void()> insertReferenceBlock;
  // Gives the keyboard focus back to the editor after every entry.
  std::function<void()> focusEditor;
};

// The block items of the "/" menu (detail "Block", translated labels). Each
// acts at the controller's selection when it runs (nothing without one):
// "Trennlinie" inserts a divider, "Tabelle" a 2 x 2 table, "TODO – offener
// Punkt" toggles the todo callout, "Referenzkarte" calls
// `insertReferenceBlock`, every other entry sets its block style.
std::vector<SlashItem> blockTypeSlashItems(vardle::editor::EditorController& controller,
                                           BlockSlashHooks hooks = {});

// The trigger text of a menu kind ("/", "[[", "@").
std::u16string slashTrigger(InlineMenu kind);

// A target of the "[[" and "@" menus: an object of the open vault.
struct LinkTarget {
  std::string id;
  std::string kind;  // "document", "project", "topic", "person" or "term"
  std::string name;  // title or name as shown
  friend bool operator==(const LinkTarget&, const LinkTarget&) = default;
};

inline constexpr char kMoreLinkTargets[] = "Weitere Ziele: Überschrift, Absatz, Weblink …";

struct SlashSources {
  // The "/" items, fetched once per opening.
  std::function<std::vector<SlashItem>()> commands;
  // At most 30 link targets (people only with `peopleOnly`) for a query.
  std::function<std::vector<SlashItem>(const std::string& query, bool peopleOnly)> links;
  // Runs an item's action with the pane's session acting.
  std::function<void(const std::function<void()>&)> act;
  // The menu's shown state changed (open, closed, query, selection).
  std::function<void()> changed;
};

class SlashMenu {
 public:
  SlashMenu(vardle::editor::EditorController& controller, SlashSources sources);
  ~SlashMenu();
  SlashMenu(const SlashMenu&) = delete;
  SlashMenu& operator=(const SlashMenu&) = delete;

  void open(const std::string& blockId, std::int64_t start, InlineMenu kind);
  // Drops the menu; `quiet` tells nobody (the session changed).
  void close(bool quiet = false);
  // Removes trigger and query in one edit, puts the caret where the trigger
  // began and runs the item; nothing without rows.
  void apply(std::optional<std::size_t> index = std::nullopt);
  void move(int step);

  bool isOpen() const { return at_.has_value(); }
  InlineMenu kind() const { return kind_; }
  const std::string& query() const { return query_; }
  std::size_t selected() const { return index_; }
  const std::vector<SlashItem>& shown() const { return shown_; }
  const std::u16string& trigger() const { return trigger_; }
  // The header line of the open menu.
  std::string header() const;

 private:
  void follow();
  std::vector<SlashItem> itemsFor(const std::string& query) const;

  vardle::editor::EditorController& controller_;
  SlashSources sources_;
  vardle::editor::EditorController::ListenerId listener_ = 0;
  std::optional<std::pair<std::string, std::int64_t>> at_;
  InlineMenu kind_ = InlineMenu::commands;
  std::u16string trigger_ = u"/";
  std::string query_;
  std::size_t index_ = 0;
  std::vector<SlashItem> items_;
  std::vector<SlashItem> shown_;
};

}  // namespace qavro::pane
