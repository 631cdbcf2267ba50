#pragma once

// A generated vault of 60 documents for the search roads of the program,
// remembered as the recent vault "Wissen" of the program's home, and the
// index file the program builds for it.

#include <gtest/gtest.h>
#include <QString>
#include <string>
#include <utility>
#include <vector>

#include "program_home.h"
#include "vardle_domain/json.h"
#include "vardle_index/search_index.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::host {

// Generates the vault and returns the path of its index file.
inline QString makeSearchRoadVault(ProgramHome& home, std::uint64_t seed) {
  const ProgramHome::GeneratedHomeVault vault = home.rememberedGeneratedVault(
      "Wissen", {.documents = 60, .documentsPerSave = 60, .editSaves = 0, .maxBlocks = 6, .seed = seed});
  return vault.stateFolder + "/search.sqlite";
}

// A title longer than 3 characters that one indexed document alone carries,
// and that document's id.
inline std::pair<std::string, std::string> uniqueIndexedTitle(const QString& indexFile) {
  vardle::search_index::SearchIndex index(indexFile.toStdString(), vardle::db::OpenMode::existing,
                                          vardle::search_index::SearchIndex::InCallingThread{});
  vardle::db::Statement pick = index.connection().prepare(
      "SELECT title, min(document_id) FROM indexed_documents WHERE length(title) > 3 GROUP BY title_key "
      "HAVING count(*) = 1 ORDER BY title LIMIT 1");
  EXPECT_TRUE(pick.step());
  return {pick.text(0), pick.text(1)};
}

// The live saved views of the vault on disk: objects of kind "saved_view"
// with a single head that is not deleted.
inline std::vector<vardle::Json> liveSavedViews(const std::string& vault) {
  std::vector<vardle::Json> views;
  const auto graph = vardle::testkit::openGraph(vault);
  for (const std::string& id : graph->objectIds()) {
    const auto heads = graph->heads(id);
    if (heads.size() != 1) continue;
    const vardle::Json state = heads.front()->state();
    if (state["kind"] == vardle::Json("saved_view") && state["deletedAt"].isNull()) views.push_back(state);
  }
  return views;
}

}  // namespace qavro::host
