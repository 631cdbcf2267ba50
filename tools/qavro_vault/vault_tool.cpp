/*
 * Carries out the two vault commands and turns their results into report lines and an exit status.
 * Control enters through run, which first sorts out help and wrong command lines, then reads the
 * manifest, and only then hands over to verify or stat. Both get the same file system and write to
 * the report stream, while failures are caught in run and go to the error stream.
 */
#include "vault_tool.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "vardle_domain/errors.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/graph/vault_manifest.h"
#include "vardle_storage/maintenance/vault_integrity.h"
#include "vardle_storage/maintenance/vault_storage.h"

namespace qavro::vault_tool {

namespace {

using vardle::FileSystem;
using vardle::VaultGraph;

// Printed on the report stream for a help request, but on the error stream after the message for a
// wrong command line.
constexpr char kUsage[] = R"(Usage: qavro-vault <command> <vault folder>

Commands:
  verify   check every transaction, pack, current copy and asset; exit
           status 0 when the vault is intact, 1 when it is damaged
  stat     count objects, transactions, revisions, packs, heads and
           conflicts and measure the bytes of each area
)";

// A report line "<name>: <items joined with ", ">", or nothing for none.
void listLine(std::ostream& out, std::string_view name, const std::vector<std::string>& items) {
  if (items.empty()) return;
  out << "  " << name << ':';
  for (std::size_t i = 0; i < items.size(); ++i)
    out << (i == 0 ? " " : ", ") << items[i];
  out << '\n';
}

// The headline and the exit status both come from intact(), so they cannot disagree. The three
// lists at the end appear only when they have entries.
int verify(const std::string& vault, std::ostream& out, const vardle::SharedFileSystem& files) {
  const auto report = vardle::vault_integrity::checkVaultIntegrity(vault, files);
  out << "vault " << vault << ": " << (report.intact() ? "intact" : "damaged") << '\n'
      << "  objects: " << report.objects() << '\n'
      << "  revisions: " << report.revisions() << '\n'
      << "  revisions without a state: " << report.pending() << '\n'
      << "  conflicts: " << report.conflicts() << '\n'
      << "  assets checked: " << report.assetsChecked() << ", damaged: " << report.assetsDamaged() << '\n';
  listLine(out, "issues", report.issues());
  listLine(out, "damaged assets", report.damagedAssetHashes());
  listLine(out, "stale copies", report.staleCopyObjectIds());
  return report.intact() ? kExitOk : kExitDamaged;
}

// Counts only regular files ending in ".zip"; a folder of that name or a file with another ending
// is passed over.
std::int64_t packsOf(const std::string& vault, FileSystem& files) {
  std::int64_t packs = 0;
  for (const auto& entry : vardle::vault_graph::listRevisionFolders(vault, files).packs)
    if (entry.regularFile && entry.path.ends_with(".zip")) ++packs;
  return packs;
}

int stat(const std::string& vault, std::ostream& out, const vardle::SharedFileSystem& files) {
  const std::shared_ptr<VaultGraph> graph = vardle::vault_graph::open(vault, {.fileSystem = files});
  std::int64_t heads = 0;
  std::int64_t conflicts = 0;
  for (const std::string& objectId : graph->objectIds()) {
    // An object with more than one head counts as one conflict, however many heads it has. Three
    // objects with 1, 1 and 3 heads give 5 heads and 1 conflict.
    const std::size_t count = graph->heads(objectId).size();
    heads += static_cast<std::int64_t>(count);
    if (count > 1) ++conflicts;
  }
  const auto objects = static_cast<std::int64_t>(graph->objectIds().size());
  const auto revisions = static_cast<std::int64_t>(graph->states().size());
  const auto usage = vardle::vault_storage::measureVaultStorage(vault, objects, revisions, *files);
  out << "vault " << vault << '\n'
      << "  objects: " << objects << '\n'
      << "  transactions: " << graph->transactions().size() << '\n'
      << "  revisions: " << revisions << '\n'
      << "  packs: " << packsOf(vault, *files) << '\n'
      << "  heads: " << heads << '\n'
      << "  conflicts: " << conflicts << '\n';
  for (const auto& [area, bytes] : usage.bytes)
    out << "  bytes " << area << ": " << bytes << " in " << usage.filesOf(area) << " files\n";
  out << "  bytes total: " << usage.totalBytes() << '\n';
  // Issues of the graph are listed but do not change the status: stat describes, and only verify
  // judges damage.
  listLine(out, "issues", graph->issues());
  return kExitOk;
}

}  // namespace

int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
        const vardle::SharedFileSystem& files) {
  // Help is recognised only as the sole argument. In "verify --help" the second word is taken as
  // the name of a vault folder.
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
    out << kUsage;
    return kExitOk;
  }
  // The size is tested first, so arguments[0] is not read when the list is empty.
  if (arguments.size() != 2 || (arguments[0] != "verify" && arguments[0] != "stat")) {
    err << "qavro-vault: expected verify or stat and one vault folder\n" << kUsage;
    return kExitFailed;
  }
  const std::string& vault = arguments[1];
  try {
    // Judged first, so that a wrong folder reads as such rather than as a
    // damaged vault.
    vardle::readVaultManifest(vault, *files);
  } catch (const vardle::Error& failure) {
    err << "qavro-vault: " << vault << " is no readable vault: " << failure.what() << '\n';
    return kExitFailed;
  }
  try {
    // The check above let only two words through, so whatever is not verify is stat here.
    return arguments[0] == "verify" ? verify(vault, out, files) : stat(vault, out, files);
  } catch (const std::exception& failure) {
    // Reached when the manifest could be read but the work after it threw; the different wording
    // tells this apart from a folder that is no vault.
    err << "qavro-vault: " << vault << " cannot be read: " << failure.what() << '\n';
    return kExitFailed;
  }
}

}  // namespace qavro::vault_tool
