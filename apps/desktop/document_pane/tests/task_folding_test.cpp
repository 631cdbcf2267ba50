/*
 * Checks how closed tasks of an editor document are folded into hidden runs, and how such a run is
 * worded in German. The tests build a small document from block maps, toggle folding with or
 * without a caret block, and ask what is hidden. The folding state holds block ids, while the
 * document is passed in again with each query, so a test can change the document in between and
 * see the answer follow.
 */
#include "desktop_document_pane/task_folding.h"

#include <gtest/gtest.h>

namespace qavro::pane {
namespace {

using vardle::Json;
using vardle::JsonArray;
using vardle::JsonObject;
using vardle::editor::EditorDocument;

// A block map: `status` empty for a paragraph, "open" / "done" /
// "cancelled" for a task.
struct B {
  std::string id;
  std::string status;
  std::vector<std::string> children{};
};

// Blocks lie flat in blocksById; nesting exists only through the id lists in children and roots. A
// child must therefore be listed as a block of its own as well as under its parent.
EditorDocument documentOf(const std::vector<B>& blocks, const std::vector<std::string>& roots) {
  JsonObject byId;
  for (const B& b : blocks) {
    JsonObject attrs;
    if (!b.status.empty()) attrs.set("task", Json(JsonObject{{"status", Json(b.status)}}));
    JsonArray children;
    for (const std::string& child : b.children)
      children.push_back(Json(child));
    byId.set(b.id, Json(JsonObject{{"id", Json(b.id)},
                                   {"type", Json(b.status.empty() ? "paragraph" : "task")},
                                   {"attrs", Json(std::move(attrs))},
                                   {"runs", Json(JsonArray{})},
                                   {"children", Json(std::move(children))}}));
  }
  JsonArray rootIds;
  for (const std::string& root : roots)
    rootIds.push_back(Json(root));
  return EditorDocument::fromStateData(
      Json(JsonObject{{"rootBlockIds", Json(std::move(rootIds))}, {"blocksById", Json(std::move(byId))}}));
}

TEST(TaskFoldingLabels, CountDoneAndCancelledTasks) {
  struct Case {
    std::size_t count, cancelled;
    const char* label;
  };
  // The cancelled tasks are part of the count: 2 of 2 reads as purely cancelled, 0 of 4 as purely
  // done, and 1 of 4 takes the mixed wording.
  for (const Case& c : {Case{1, 0, "1 erledigte Aufgabe"}, Case{1, 1, "1 abgebrochene Aufgabe"},
                        Case{4, 0, "4 erledigte Aufgaben"}, Case{2, 2, "2 abgebrochene Aufgaben"},
                        Case{4, 1, "4 erledigte oder abgebrochene Aufgaben"}})
    EXPECT_EQ(hiddenRunLabel(c.count, c.cancelled), c.label);
  EXPECT_EQ(hiddenRunHint("1 erledigte Aufgabe"), "1 erledigte Aufgabe, eingeklappt. Einblenden");
}

TEST(TaskFolding, FoldsRunsOfClosedTasksSplitByOpenOnesAndByParents) {
  const EditorDocument document = documentOf({{"d1", "done"},
                                              {"open", "open"},
                                              {"d2", "done"},
                                              {"c1", "cancelled"},
                                              {"parent", "open", {"s1", "s2"}},
                                              {"s1", "done"},
                                              {"s2", "done"},
                                              {"d3", "done", {"sub"}},
                                              {"sub", "open"},
                                              {"text", ""}},
                                             {"d1", "open", "d2", "c1", "parent", "d3", "text"});
  TaskFolding folding;
  folding.toggle(document, std::nullopt);
  // Done and cancelled tasks share a run, as d2 and c1 do. The open parent ends that run, and its
  // children form one of their own that d3 does not join.
  EXPECT_EQ(hiddenRuns(document, folding),
            (std::vector<std::vector<std::string>>{{"d1"}, {"d2", "c1"}, {"s1", "s2"}, {"d3"}}));
  EXPECT_FALSE(folding.hides(document, document.block("sub")));  // hidden only with its parent
  // Takes the ids of one run; the other runs stay folded and folding as a whole stays on.
  folding.unfold({"d2", "c1"});
  EXPECT_EQ(hiddenRuns(document, folding),
            (std::vector<std::vector<std::string>>{{"d1"}, {"s1", "s2"}, {"d3"}}));
  EXPECT_TRUE(folding.on());
  folding.toggle(document, std::nullopt);
  EXPECT_TRUE(hiddenRuns(document, folding).empty());
}

TEST(TaskFolding, KeepsTheCaretBlockAndItsAncestorsVisible) {
  const EditorDocument document = documentOf(
      {{"outer", "done", {"inner"}}, {"inner", "done", {"deep"}}, {"deep", "done"}, {"other", "done"}},
      {"outer", "other"});
  TaskFolding folding;
  // The caret's block is deep, inside inner, inside outer. All three are done but stay visible,
  // which leaves only other to fold.
  folding.toggle(document, std::string("deep"));
  EXPECT_EQ(folding.folded(), (std::set<std::string>{"other"}));
}

TEST(TaskFolding, ATaskOpenedAgainShowsAndOneClosedLaterStaysVisible) {
  EditorDocument document = documentOf({{"a", "done"}, {"b", "open"}}, {"a", "b"});
  TaskFolding folding;
  folding.toggle(document, std::nullopt);
  // Toggling folded only a, as b was still open then. Hiding needs both a folded id and a closed
  // status now: a loses the second, b never had the first.
  document.block("a").setAttrs(Json(JsonObject{{"task", Json(JsonObject{{"status", Json("open")}})}}));
  document.block("b").setAttrs(Json(JsonObject{{"task", Json(JsonObject{{"status", Json("done")}})}}));
  EXPECT_FALSE(folding.hides(document, document.block("a")));
  EXPECT_FALSE(folding.hides(document, document.block("b")));
}

}  // namespace
}  // namespace qavro::pane
