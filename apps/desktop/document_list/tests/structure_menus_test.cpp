/*
 * Checks the structure menus as plain lists of values and their choices as recorded calls, without
 * opening a window. The entry builders turn a description of a row, an entity or a selection into
 * a menu, and `offeredEntries` then disables what the actions do not offer. A chosen value goes to
 * `runEntityChoice` or `runSelectionChoice`, whose actions the tests replace with ones that write
 * down their arguments. The last test covers the rows of the place picker in the same way, from a
 * request and the typed text.
 */
#include <gtest/gtest.h>

#include "desktop_document_list/parent_picker.h"
#include "desktop_document_list/structure_actions.h"

namespace qavro::document_list {
namespace {

// Takes items alone and ignores whether they are enabled, so separators or headers may change
// without touching the expected lists.
std::vector<std::string> valuesOf(const ui::MMenuEntries& entries) {
  std::vector<std::string> values;
  for (const auto& entry : entries) {
    if (const auto* item = std::get_if<ui::MMenuItem>(&entry))
      values.push_back(item->value.toString().toStdString());
  }
  return values;
}

TEST(DocumentRowMenu, EntriesDependOnTheOwnerAndTheMark) {
  // The tail that each document row ends with; the cases below differ only in the entries before
  // it.
  const std::vector<std::string> shared{"assign",       "doc-share", "doc-pdf",
                                        "doc-markdown", "doc-word",  "doc-trash"};
  // Takes the head by value and appends the shared tail to that copy.
  auto with = [&](std::vector<std::string> head) {
    head.insert(head.end(), shared.begin(), shared.end());
    return head;
  };
  // Without an owner there is nothing to move from or remove from, so both entries are missing.
  EXPECT_EQ(valuesOf(documentRowMenuEntries({.id = "D", .title = "T"})), with({"doc-open", "add"}))
      << "unfiled";
  EXPECT_EQ(valuesOf(documentRowMenuEntries(
                {.id = "D", .ownerId = "P", .ownerIsProject = true, .ownerName = "Haus"})),
            with({"doc-open", "move", "add", "remove"}))
      << "under its primary project";
  // The mark adds `primary`, but only under a project: the same mark under a topic, checked next,
  // adds nothing.
  auto marked = documentRowMenuEntries(
      {.id = "D", .ownerId = "P", .ownerIsProject = true, .ownerName = "Haus", .marked = true});
  EXPECT_EQ(valuesOf(marked), with({"doc-open", "move", "add", "primary", "remove"}));
  EXPECT_EQ(
      valuesOf(documentRowMenuEntries({.id = "D", .ownerId = "T", .ownerIsProject = false, .marked = true})),
      with({"doc-open", "move", "add", "remove"}))
      << "never under a topic";
  // The comparison above already proves that `remove` is present, so the loop can look for it and
  // check just its label, which carries the owner's name.
  for (const auto& entry : marked) {
    if (const auto* item = std::get_if<ui::MMenuItem>(&entry); item && item->value == "remove") {
      EXPECT_EQ(item->label, "Aus „Haus“ entfernen");
    }
  }
}

TEST(EntityMenu, EntriesTheHomeScreenDoesNotRunAreDisabled) {
  StructureActions actions = inertActions();
  // Captures `actions` by reference, so each later change to `actions.offers` applies to the next
  // call.
  auto enabledValues = [&](const ui::MMenuEntries& entries) {
    std::vector<std::string> values;
    for (const auto& entry : offeredEntries(entries, actions)) {
      if (const auto* item = std::get_if<ui::MMenuItem>(&entry); item && item->enabled)
        values.push_back(item->value.toString().toStdString());
    }
    return values;
  };
  const auto entity = entityMenuEntries({.id = "E", .kind = "project", .name = "N"});
  EXPECT_EQ(enabledValues(entity), valuesOf(entity)) << "without `offers` every entry runs";
  // The predicate sees values, not menus: the one function takes `merge` from the entity menu and
  // `doc-share` from the row menu.
  actions.offers = [](const std::string& value) { return value != "merge" && value != "doc-share"; };
  std::vector<std::string> expected = valuesOf(entity);
  std::erase(expected, "merge");
  EXPECT_EQ(enabledValues(entity), expected);
  const auto row = documentRowMenuEntries({.id = "D", .title = "T"});
  expected = valuesOf(row);
  std::erase(expected, "doc-share");
  EXPECT_EQ(enabledValues(row), expected);
  // Entries disabled for another reason stay disabled.
  actions.offers = [](const std::string&) { return true; };
  // `documentMenuEntries(true)` has already disabled `doc-trash`. A predicate that accepts
  // everything must not enable it again: `offeredEntries` may take away but not give back.
  for (const auto& entry : offeredEntries(documentMenuEntries(true), actions)) {
    if (const auto* item = std::get_if<ui::MMenuItem>(&entry); item && item->value == "doc-trash") {
      EXPECT_FALSE(item->enabled);
    }
  }
}

TEST(EntityMenu, StatusChecksAndPinLabel) {
  auto entries = entityMenuEntries({.id = "E", .kind = "topic", .name = "N", .done = true, .pinned = true});
  // Holds pointers into `entries`, which must therefore stay alive and unchanged while the map is
  // used.
  std::map<std::string, const ui::MMenuItem*> byValue;
  for (const auto& entry : entries) {
    if (const auto* item = std::get_if<ui::MMenuItem>(&entry))
      byValue[item->value.toString().toStdString()] = item;
  }
  EXPECT_FALSE(byValue.at("active")->checked);
  EXPECT_TRUE(byValue.at("done")->checked);
  EXPECT_EQ(byValue.at("pin")->label, "Nicht mehr anheften");
  EXPECT_TRUE(byValue.at("archive")->destructive);
  std::vector<std::string> calls;
  // The callback and the replaced `setEntityStatus` write to the same list, so a further action
  // reported by name would show up beside the expected call.
  StructureActions actions = inertActions([&](const std::string& name) { calls.push_back(name); });
  actions.setEntityStatus = [&](const std::string& id, const std::string& status) {
    calls.push_back(id + ":" + status);
    return Done::completed(true);
  };
  runEntityChoice(actions, {.id = "E", .kind = "topic", .done = true}, QString("paused"), {});
  // An invalid QVariant, as a dismissed menu gives, must add no call.
  runEntityChoice(actions, {.id = "E", .kind = "topic"}, QVariant(), {});
  EXPECT_EQ(calls, (std::vector<std::string>{"E:paused"}));
}

TEST(SelectionMenu, BulkChoicesClearTheSelectionOnlyOnSuccess) {
  std::vector<std::string> calls;
  StructureActions actions = inertActions();
  actions.bulkEntities = [&](const std::vector<std::string>& ids, const BulkEntityOptions& options) {
    // "top" means that the parent is to be set and is none; "-" means that the parent is not
    // touched. `setParent` is needed to tell the two apart, since `parentId` is empty in both.
    calls.push_back(ids.front() + " parent=" + (options.setParent ? options.parentId.value_or("top") : "-") +
                    " status=" + options.status.value_or("-"));
    return Done::completed(true);
  };
  actions.bulkFile = [&](const auto&, const MaybeId& target, bool keep) {
    calls.push_back("file " + target.value_or("none") + (keep ? " keep" : ""));
    // Reports a failure, so that the removal below must leave the selection as it is.
    return Done::completed(false);
  };
  int cleared = 0;
  // A pick that was made and names the top level. The default-constructed BulkPick in `cancel`
  // stands for a picker closed without a choice.
  auto pickTop = [](const QString&, bool) {
    return device::AsyncResult<BulkPick>::completed(BulkPick{false, std::nullopt});
  };
  auto cancel = [](const QString&, bool) { return device::AsyncResult<BulkPick>::completed(BulkPick{}); };
  const std::vector<std::pair<std::string, MaybeId>> docs{{"D", "P"}};
  const std::vector<std::string> entities{"E"};
  // Of the five choices, the first moves to the top level and clears. The second and fourth are
  // cancelled in the picker and do nothing. `entity-done` asks no picker, so `cancel` does not
  // stop it, and it clears as well. `doc-remove` files under none but fails. That makes three
  // calls and two clearings.
  runSelectionChoice(actions, docs, entities, QString("entity-move"), pickTop, [&] { ++cleared; });
  runSelectionChoice(actions, docs, entities, QString("entity-move"), cancel, [&] { ++cleared; });
  runSelectionChoice(actions, docs, entities, QString("entity-done"), cancel, [&] { ++cleared; });
  runSelectionChoice(actions, docs, entities, QString("doc-move"), cancel, [&] { ++cleared; });
  runSelectionChoice(actions, docs, entities, QString("doc-remove"), cancel, [&] { ++cleared; });
  EXPECT_EQ(calls,
            (std::vector<std::string>{"E parent=top status=-", "E parent=- status=done", "file none"}));
  EXPECT_EQ(cleared, 2) << "the failed removal keeps the selection";
  // One document and no entity: the entity entries are left out altogether.
  EXPECT_EQ(valuesOf(selectionMenuEntries(1, 0)),
            (std::vector<std::string>{"doc-move", "doc-add", "doc-remove"}));
}

TEST(ParentPicker, ShortlistCandidatesAndTheDefaultFilter) {
  PickerRequest request;
  for (int i = 0; i < 250; ++i)
    request.candidates.push_back("c" + std::to_string(i));
  // Put in front so that `s1` is the first candidate allowed. Together with the 250 others, 253
  // candidates are more than the list shows.
  request.candidates.insert(request.candidates.begin(), {"item", "child", "s1"});
  request.itemId = "item";
  request.parents = {{"child", "item"}};
  request.name = [](const std::string& id) { return id == "s1" ? std::string("Sonne") : id; };
  // Each list holds entries that must vanish: `item` is the moved entity, `child` lies below it,
  // and the second `s1` is already suggested. One suggestion and one recent place remain.
  request.suggested = {"s1", "item"};
  request.recent = {"s1", "c3", "child"};
  auto rows = pickerRows(request, "");
  using K = PickerRow::Kind;
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[0], (PickerRow{K::suggested, "s1"}));
  EXPECT_EQ(rows[1], (PickerRow{K::recent, "c3"})) << "a suggestion is listed once; the item's child never";
  EXPECT_EQ(rows[2], (PickerRow{K::candidate, "s1"}));
  // The limit applies to the candidates alone; the two shortlist rows come on top of it. `s1`
  // appears again as a candidate, since the shortlist does not take it out of the full list.
  EXPECT_EQ(rows.size(), 2u + kPickerLimit);
  // The typed text is trimmed and compared without regard to case, and it matches the name
  // „Sonne“, not the id `s1`.
  auto typed = pickerRows(request, "  SON ");
  EXPECT_EQ(typed, (std::vector<PickerRow>{{K::candidate, "s1"}})) << "typing hides the shortlist";
  // A filter set by the caller replaces the default one, so `child`, refused until now, becomes
  // the allowed candidate. It is also among the recent places, which is why the check reads the
  // last row, where the candidates stand.
  request.allow = [](const std::string& id) { return id == "child"; };
  EXPECT_EQ(pickerRows(request, "").back(), (PickerRow{K::candidate, "child"}));
}

}  // namespace
}  // namespace qavro::document_list
