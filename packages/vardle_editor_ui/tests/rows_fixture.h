/*
 * Builds test documents in two steps: a compact notation is parsed into JSON state data, then
 * members of blocks named by id are overwritten in that JSON before a document is made from it.
 * Patches are written with single quotes, and runsOf answers in the same form, so its result can
 * be used directly as a patch. PatchedEngine loads the patched data through
 * EditorDocument::fromStateData and applies the selection parsed from the notation. The ids in
 * everyBlockPatches count the blocks of kEveryBlockNotation, so a block inserted there shifts the
 * patches that follow it.
 */
#pragma once

// Documents for the block rows: the block-tree notation with members of
// chosen blocks replaced (attributes, runs, type), an engine over them, and
// a sample holding every block type.

#include <QTest>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "block_tree_notation.h"
#include "editor_fixtures.h"
#include "vardle_editor_core/engine.h"

namespace vardle::editor::test {

// Processes events until the condition holds (work on other threads answers
// through queued calls); false when it still fails after a generous wait.
inline bool eventually(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 20000); }

// The member is replaced as a whole, not merged, so an attrs patch must list all attributes the
// block is to have.
struct Patch {
  std::string id;
  std::string member;  // "attrs", "runs" or "type"
  std::string json;    // single quotes for double quotes
};

// A text run list holding `text` (escaped for JSON).
inline std::string runsOf(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\n')
      escaped += "\\n";
    else if (c == '"')
      escaped += "\\\"";
    else if (c == '\'')
      escaped += "\\u0027";
    else
      escaped += c;
  }
  // Empty text still gives one run with an empty string; a patch that wants no runs at all uses []
  // instead.
  return "[{'kind':'text','text':'" + escaped + "','marks':{}}]";
}

// Patches apply in order, and the block is read again from blocks for each one. Two patches to the
// same block therefore add up, as with attrs and then runs for b18, while a later patch to the
// same member wins.
inline testing::ParsedTree patchedTree(std::string_view notation, const std::vector<Patch>& patches) {
  testing::ParsedTree parsed = testing::parseTree(notation);
  JsonObject root = parsed.data.asObject();
  JsonObject blocks = root.get("blocksById").asObject();
  for (const Patch& patch : patches) {
    JsonObject block = blocks.get(patch.id).asObject();
    block.set(patch.member, testing::parseJson(patch.json));
    // The edited values are written back level by level: block into blocks, blocks into root, root
    // into parsed.data. Leaving out one step would lose the patches. The selection in parsed stays
    // as the notation gave it.
    blocks.set(patch.id, Json(std::move(block)));
  }
  root.set("blocksById", Json(std::move(blocks)));
  parsed.data = Json(std::move(root));
  return parsed;
}

// The id source captures this, so the object has to stay at one address for as long as the engine
// may ask for ids. New blocks are named n1, n2 and so on, apart from the b ids of the notation,
// and the clock starts at a fixed instant, which keeps results repeatable.
class PatchedEngine {
 public:
  PatchedEngine(std::string_view notation, const std::vector<Patch>& patches)
      : parsed_(patchedTree(notation, patches)),
        engine_(EditorDocument::fromStateData(parsed_.data),
                EngineSources{[this] { return "n" + std::to_string(++ids_); },
                              std::make_shared<worker::ManualClock>(
                                  worker::Instant(std::chrono::seconds(1767225600)))}) {
    engine_.select(parsed_.selection);
  }
  EditorEngine& engine() { return engine_; }
  // Turns the current document and selection back into notation, so a test can compare the state
  // after an edit with a short string.
  std::string write() const { return testing::writeTree(engine_.document(), engine_.selection()); }

 private:
  // Members are initialised in declaration order: engine_ is built from parsed_.data and its id
  // source counts in ids_, so both must stay declared above it.
  testing::ParsedTree parsed_;
  int ids_ = 0;
  EditorEngine engine_;
};

// Every block type, ids b1.. in order (see the notation).
inline const char* kEveryBlockNotation =
    "h1 Wochenplan ^Projekt Qavro ; p Ein gewöhnlicher Absatz mit etwas Text, der zeigt, wie Zeilen "
    "umbrechen. ; "
    "h2 Listen ; li Erster Punkt ; >li Eingerückt ; >>li Noch tiefer ; ol Eins ; ol Zwei ; ol Drei ; "
    "task Angebot schreiben ; task Entwurf prüfen ; task Auf Antwort warten ; done Bericht abgeben ; "
    "task Alte Idee ; quote Ein Zitat, das etwas festhält. ; callout Ein Hinweis im Kasten. ; todo  ; "
    "code x ; code x ; div ; embed ; p Webkarte ; img ; p Anhang ; x Fremder Inhalt ; "
    "table ; >row ; >>cell ; >>>p Name ; >>cell ; >>>p Rolle ; >>cell ; >>>p Ort ; "
    ">row ; >>cell ; >>>p Ana ; >>cell ; >>>p Planung ; >>cell ; >>>p Wien ; p Ende";

// Blocks b22 and b24 are written as plain paragraphs in the notation; their type is changed here
// and their runs emptied, so the placeholder words vanish. The cells b28, b30 and b32 form the
// first table row and b35, b37 and b39 the second.
inline std::vector<Patch> everyBlockPatches() {
  const std::string hash(64, 'c');
  return {
      {"b10", "attrs",
       "{'task':{'status':'todo','priority':'high','plannedDate':'2025-03-09','due':{'kind':'date','date':'"
       "2025-03-12'},"
       "'assigneeIds':['p1','p2','p3'],'recurrence':{'enabled':true},'reminders':[{'enabled':true}]}}"},
      {"b11", "attrs", "{'task':{'status':'in_progress','priority':'low'}}"},
      {"b12", "attrs", "{'task':{'status':'blocked'}}"},
      {"b14", "attrs", "{'task':{'status':'cancelled'}}"},
      {"b18", "attrs", "{'language':'python'}"},
      {"b18", "runs", runsOf("def greet(name):\n    # say hello\n    return f\"Hallo {name}\" * 2")},
      {"b19", "runs",
       runsOf("const list = require('list');\nmodule.exports = function (a) {\n  console.log(a === "
              "undefined);\n};")},
      {"b21", "attrs", "{'targetId':'t','targetKind':'document','fallbackLabel':'Besprechung am Montag'}"},
      {"b22", "type", "'web_card'"},
      {"b22", "attrs", "{'url':'https://example.org','title':'Beispielseite','snapshots':[]}"},
      {"b22", "runs", "[]"},
      {"b23", "attrs",
       "{'asset':{'hash':'" + hash +
           "','length':1200,'name':'skizze.png'},'alt':'Eine Skizze','width':320,'height':120}"},
      {"b24", "type", "'attachment'"},
      {"b24", "runs", "[]"},
      {"b24", "attrs",
       "{'asset':{'hash':'" + std::string(64, 'd') + "','length':1536,'name':'protokoll-2025.pdf'}}"},
      {"b28", "attrs", "{'width':300,'rowBackgroundColor':'yellow'}"},
      {"b30", "attrs", "{'width':300,'rowBackgroundColor':'yellow'}"},
      {"b32", "attrs", "{'width':300,'rowBackgroundColor':'yellow'}"},
      {"b35", "attrs", "{'width':300}"},
      {"b37", "attrs", "{'width':300}"},
      {"b39", "attrs", "{'width':300}"},
  };
}

}  // namespace vardle::editor::test
