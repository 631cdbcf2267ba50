// The document menu and the empty-area menu of the list: their entries in
// each state, and where each choice of the empty-area menu goes.

#include "desktop_document_list/list_menus.h"

#include <gtest/gtest.h>

#include "desktop_structure/tree_sort.h"

namespace qavro::document_list {
namespace {

// A menu entry flattened to plain values, so that whole menus compare with ==. The entry's
// `detail` is not kept; tests that need it read the entries themselves.
struct Shown {
  std::string value;
  std::string key;
  std::string label;
  bool enabled;
  bool checked;
  friend bool operator==(const Shown&, const Shown&) = default;
};

// Keeps one element per entry in the same order, so positions match those of the menu. A header
// becomes "#" with its label, and whatever is neither item nor header becomes "-".
std::vector<Shown> shown(const ui::MMenuEntries& entries) {
  std::vector<Shown> out;
  for (const auto& entry : entries) {
    if (const auto* item = std::get_if<ui::MMenuItem>(&entry))
      out.push_back({item->value.toString().toStdString(), item->key.toStdString(), item->label.toStdString(),
                     item->enabled, item->checked});
    else if (const auto* header = std::get_if<ui::MMenuHeader>(&entry))
      out.push_back({"#", "", header->label.toStdString(), false, false});
    else
      out.push_back({"-", "", "", false, false});
  }
  return out;
}

// Headers and separators come out of `shown` with `enabled` false, so they drop out here without a
// check of their own.
std::vector<std::string> enabledValues(const ui::MMenuEntries& entries) {
  std::vector<std::string> values;
  for (const Shown& entry : shown(entries))
    if (entry.enabled) values.push_back(entry.value);
  return values;
}

// Stands for a window in which each creation command is registered, so that an entry disabled in
// these tests is disabled for another reason.
const auto kEveryCommand = [](const std::string&) { return true; };

TEST(BackgroundMenu, TreeShowsItsOrderEntryAndTheFlatListItsFourSorts) {
  // The labels name what the choice will do, not the present state: the tree offers „Als Liste
  // zeigen“, and an order by name offers the one by last change.
  const ListPreferences tree{.documentStructure = true, .structureByActivity = false};
  EXPECT_EQ(
      shown(backgroundMenuEntries(tree, false, kEveryCommand)),
      (std::vector<Shown>{
          {"document.create", "documents-menu-note", "Neue Notiz", true, false},
          {"document.createMeeting", "documents-menu-meeting", "Neues Meeting", true, false},
          {"document.newFromTemplate", "documents-menu-template", "Neu aus Typ oder Vorlage…", true, false},
          {"import.document", "documents-menu-import", "Markdown- oder Word-Datei importieren…", true, false},
          {"-", "", "", false, false},
          {"toggle-structure", "documents-menu-structure", "Als Liste zeigen", true, false},
          {"structure-sort", "documents-menu-structure-sort", "Nach letzter Änderung sortieren", true, false},
      }));
  // `documentStructure` is left at its default, which has to be the tree for the last entry to be
  // the order entry.
  const auto byActivity = shown(backgroundMenuEntries({.structureByActivity = true}, false, kEveryCommand));
  EXPECT_EQ(byActivity.back().label, "Nach Name sortieren");

  const ListPreferences flat{.documentStructure = false, .documentSort = DocumentSort::title};
  const auto entries = shown(backgroundMenuEntries(flat, false, kEveryCommand));
  // Skips the four creation entries and the separator, 4 + 1 = 5, which are the same in both views
  // and are compared in full above.
  const std::vector<Shown> tail(entries.begin() + 5, entries.end());
  EXPECT_EQ(
      tail,
      (std::vector<Shown>{
          {"toggle-structure", "documents-menu-structure", "Nach Projekten und Themen zeigen", true, false},
          {"#", "", "Sortieren nach", false, false},
          {"sort:standard", "documents-menu-sort-standard", "Standard", true, false},
          {"sort:updated", "documents-menu-sort-updated", "Zuletzt geändert", true, false},
          {"sort:title", "documents-menu-sort-title", "Titel (A–Z)", true, true},
          {"sort:type", "documents-menu-sort-type", "Typ", true, false},
      }));
}

TEST(BackgroundMenu, ReadOnlyOrBusyDisablesCreatingButNotTheViewsNorTheOrders) {
  for (const bool tree : {true, false}) {
    const ListPreferences preferences{.documentStructure = tree};
    // What should stay enabled is derived from the writable menu by dropping the `document.` and
    // `import.` entries. For the tree this leaves the view switch and the order entry, for the
    // flat list the switch and the four sorts. The check for a non-empty list keeps two empty
    // lists from passing as equal.
    std::vector<std::string> views;
    for (const Shown& entry : shown(backgroundMenuEntries(preferences, false, kEveryCommand)))
      if (entry.enabled && !entry.value.starts_with("document.") && !entry.value.starts_with("import."))
        views.push_back(entry.value);
    EXPECT_EQ(enabledValues(backgroundMenuEntries(preferences, true, kEveryCommand)), views) << tree;
    EXPECT_FALSE(views.empty());
  }
}

TEST(BackgroundMenu, ACreationEntryWhoseCommandIsNotRegisteredIsDisabled) {
  // Refuses everything but `document.create`, the view entries included. Those must stay enabled
  // all the same, because they change a preference and run no command.
  const auto runs = [](const std::string& command) { return command == "document.create"; };
  const auto values = enabledValues(backgroundMenuEntries({}, false, runs));
  EXPECT_EQ(values, (std::vector<std::string>{"document.create", "toggle-structure", "structure-sort"}));
  // Both reasons meet here. The first entry has its command and is disabled by read-only alone, so
  // it gives no detail; the second lacks its command and says so even when read-only.
  const auto entries = backgroundMenuEntries({}, true, runs);
  EXPECT_EQ(std::get<ui::MMenuItem>(entries[0]).detail, "") << "read-only, not missing";
  EXPECT_EQ(std::get<ui::MMenuItem>(entries[1]).detail, "Nicht verfügbar");
}

TEST(BackgroundMenu, EachChoiceGoesToItsPreferenceOrItsCommand) {
  struct Case {
    const char* value;
    // The preferences as they stand when the choice is made. The two switches store the opposite
    // of what they find here, so each appears in both directions.
    ListPreferences read;
    std::string expected;
  };
  // An unknown sort name, a bare `sort:` and an empty value must reach no handler at all, which
  // shows as an empty string.
  const Case cases[] = {
      {"toggle-structure", {.documentStructure = true}, "structure=0"},
      {"toggle-structure", {.documentStructure = false}, "structure=1"},
      {"structure-sort", {.structureByActivity = false}, "activity=1"},
      {"structure-sort", {.structureByActivity = true}, "activity=0"},
      {"sort:title", {}, "sort=title"},
      {"sort:type", {}, "sort=type"},
      {"sort:nonsense", {}, ""},
      {"sort:", {}, ""},
      {"document.createMeeting", {}, "run=document.createMeeting"},
      {"import.document", {}, "run=import.document"},
      {"", {}, ""},
  };
  for (const Case& c : cases) {
    // Each handler appends, so a choice that reached two handlers would show both texts joined and
    // fail. A bool prints as 1 or 0 through `std::to_string`.
    std::string got;
    const BackgroundHandlers handlers{
        .storeStructure = [&](bool on) { got += "structure=" + std::to_string(on); },
        .storeActivityOrder = [&](bool on) { got += "activity=" + std::to_string(on); },
        .storeSort = [&](DocumentSort sort) { got += "sort=" + std::string(tree_sort::sortName(sort)); },
        .runCommand = [&](const std::string& id) { got += "run=" + id; },
    };
    runBackgroundChoice(QVariant(QString(c.value)), c.read, handlers);
    EXPECT_EQ(got, c.expected) << c.value;
  }
  std::string got;
  // A dismissed menu hands over an invalid QVariant, which is a different input from the empty
  // string among the cases.
  runBackgroundChoice(QVariant(), {}, {.runCommand = [&](const std::string& id) { got = id; }});
  EXPECT_EQ(got, "") << "a dismissed menu runs nothing";
}

TEST(DocumentContextMenu, ReadOnlyKeepsOpeningSharingAndTheExports) {
  StructureActions actions = inertActions();
  // With no predicate set, nothing is withheld on the window's account, so the first argument
  // alone decides: passing true takes away `doc-assign` and `doc-trash` and keeps the rest.
  actions.offers = {};
  EXPECT_EQ(enabledValues(documentContextEntries(false, actions)),
            (std::vector<std::string>{"doc-open", "doc-assign", "doc-share", "doc-pdf", "doc-markdown",
                                      "doc-word", "doc-trash"}));
  EXPECT_EQ(enabledValues(documentContextEntries(true, actions)),
            (std::vector<std::string>{"doc-open", "doc-share", "doc-pdf", "doc-markdown", "doc-word"}));
  // The exports and sharing the window cannot run yet stay listed, disabled.
  actions.offers = [](const std::string& value) {
    return value == "doc-open" || value == "doc-assign" || value == "doc-trash";
  };
  const auto entries = shown(documentContextEntries(false, actions));
  EXPECT_EQ(enabledValues(documentContextEntries(false, actions)),
            (std::vector<std::string>{"doc-open", "doc-assign", "doc-trash"}));
  // Counts all entries, enabled or not, so an entry that was hidden instead of disabled would
  // change the number.
  EXPECT_EQ(entries.size(), 9u);
  EXPECT_EQ(entries.back().key, "document-menu-trash");
  // This call is not read-only, so a disabled item can owe its state only to `offers`, and each
  // such item must say so in its detail.
  for (const auto& entry : documentContextEntries(false, actions))
    if (const auto* item = std::get_if<ui::MMenuItem>(&entry))
      EXPECT_EQ(item->detail.toStdString(), item->enabled ? "" : "Nicht verfügbar")
          << item->key.toStdString();
}

TEST(DocumentContextMenu, ItsLabelNamesTheDocumentOrOhneTitel) {
  EXPECT_EQ(documentMenuLabel("Einkauf"), "Aktionen für Einkauf");
  EXPECT_EQ(documentMenuLabel(""), "Aktionen für Ohne Titel");
}

}  // namespace
}  // namespace qavro::document_list
