// The display names an export gets: from the vault's revision graph, for
// objects with exactly one head, a name before a title.

#include <gtest/gtest.h>

#include "desktop_host/note_export_wiring.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::host {
namespace {

using vardle::Json;
namespace tk = vardle::testkit;

// Builds a project state in which only the id and the name vary. The name may be empty, which
// gives the test a project that exists but has nothing to show.
Json exportNamesProject(const std::string& id, const std::string& name) {
  return tk::aggregateEnvelope(id, "project",
                               Json::object({{"name", Json(name)},
                                             {"description", Json("")},
                                             {"iconId", Json("folder")},
                                             {"colorToken", Json()},
                                             {"descriptionDocumentId", Json()},
                                             {"archived", Json(false)}}));
}

TEST(NoteExportDisplayNames, NamesComeFromSingleHeadsByNameThenTitle) {
  tk::ScratchDirectory scratch;
  vardle::VaultWriter writer =
      vardle::VaultWriter::create(scratch / "vault", scratch / "creation", {},
                                  vardle::VaultWriter::Sources{.fileSystem = vardle::FileSystem::posix()});
  // Each of these ids is committed once, in a vault created just above, so each object ends up
  // with a single head.
  const std::string project = tk::numberedId(901), unnamed = tk::numberedId(902),
                    document = tk::numberedId(903);
  const std::string paragraph = tk::numberedId(904);
  std::vector<Json> states{
      exportNamesProject(project, "Haus"), exportNamesProject(unnamed, ""),
      tk::smallDocument(document, {paragraph}, {tk::paragraphBlock(paragraph, "x")}, "Einkauf")};
  writer.beginWrite().commitSnapshots(states, {}, "create_document");
  // The graph is opened from the vault's directory after the commit, so the names come from what
  // was written there.
  const auto graph = tk::openGraph(writer.vaultDirectory());
  // Five ids go in and two entries come out: the project with the empty name and id 999, which was
  // never committed, get no entry, and the project asked for twice appears once.
  const document_formats::NamesTable names =
      exportNames(*graph, {project, unnamed, document, tk::numberedId(999), project});
  EXPECT_EQ(names, (document_formats::NamesTable{{project, "Haus"}, {document, "Einkauf"}}));
}

}  // namespace
}  // namespace qavro::host
