#pragma once

// The dialogs of filing blocks as knowledge (knowledge_results.h runs them).
//
// Result chooser "Ergebnisse auswählen": one checkbox per result paragraph
// (key "result-choice-<id>"), all ticked at first, in a 450 by 300 list;
// "Abbrechen" ("result-choice-cancel") answers none, "Weiter"
// ("result-choice-next", enabled while one is ticked) the ticked ids in
// the given order.
//
// Target dialog "Ergebnis als Wissen ablegen" ("Auswahl als Wissen ablegen"
// for root blocks), 470 wide and as high as the window minus 150 within
// 320..500: the search field "extract-target-query" (Enter with a text:
// the first document of exactly that title in any letter case, else a new
// note of that title), "extract-mark-done" (only when offered),
// "extract-copy-mode", the button "extract-collections" showing the project
// and topic list ("extract-project-<id>", "extract-primary-<id>",
// "extract-topic-<id>"), at most 30 documents matching the search
// ("extract-target-<id>", a click takes that document), "Abbrechen"
// ("extract-cancel") and "Neue Notiz" ("extract-create-note", enabled while
// the search holds text: always a new note).
//
// Block chooser "Inhalte auswählen", 540 by 510: one row per block in
// document order ("extract-block-<id>", indented 14 per level up to 70),
// a click toggles it (never together with an ancestor or descendant),
// "{0} ausgewählt", "Abbrechen" ("extract-blocks-cancel") and "Weiter"
// ("extract-blocks-next", enabled while one is chosen: the ids in document
// order).
//
// User text is shown as plain text. Threads: user-interface thread only.

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_device/async_result.h"
#include "desktop_workflow/result_targets.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::workflow {

struct ResultRow {
  std::string id;
  std::string label;  // blockLabel with kEmptyResultLabel
};

struct TargetDialogInput {
  bool rootBlocks = false;  // the title for a selection of root blocks
  std::vector<TargetCandidate> candidates;
  std::vector<CollectionRow> collections;
  TargetChoice choice;
  // Names the projects and topics (collectionName); null: their ids.
  std::shared_ptr<const vardle::VaultGraph> graph;
};

using ResultChooser = std::function<device::AsyncResult<std::optional<std::vector<std::string>>>(
    QWidget* place, std::vector<ResultRow> rows)>;
using TargetDialog = std::function<device::AsyncResult<std::optional<ResultDestination>>(
    QWidget* place, TargetDialogInput input)>;
using BlockChooser = std::function<device::AsyncResult<std::optional<std::vector<std::string>>>(
    QWidget* place, std::vector<BlockRow> rows)>;

device::AsyncResult<std::optional<std::vector<std::string>>> showResultChooser(QWidget* place,
                                                                               std::vector<ResultRow> rows);
device::AsyncResult<std::optional<ResultDestination>> showTargetDialog(QWidget* place,
                                                                       TargetDialogInput input);
device::AsyncResult<std::optional<std::vector<std::string>>> showBlockChooser(QWidget* place,
                                                                              std::vector<BlockRow> rows);

}  // namespace qavro::workflow
