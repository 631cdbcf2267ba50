#pragma once

// A document marked as replacing an older one: the newer one holds a
// relation of kind "supersedes" to it, the older one counts as superseded
// ("überholt"). Here: the index of which documents supersede a given one,
// marking the acting document as superseding another ("supersede_document"),
// taking its marks back ("unsupersede_document"), the candidates of the
// document picker and the banner at the top of the document's header.
//
// markSuperseded: nothing while an operation runs or the vault is read-only;
// saves first (a failed save stops); needs a writer, a graph, an acting
// document with exactly one head. Without another live document it says
// "Es gibt kein weiteres Dokument, das ersetzt werden könnte.". The picker
// is titled "Welches Dokument wird überholt?". The refusals of the new
// state show "Das würde einen Kreis ergeben: Dieses Dokument wurde bereits
// von dem gewählten ersetzt.", "Dieses Dokument ist schon als überholt
// markiert." or "Markieren nicht möglich: {0}" (any other format error, also
// the commit's stale head); any other failure "Markieren fehlgeschlagen:
// {0}". Success: "„{0}“ ist jetzt als überholt markiert." with the chosen
// document's title.
//
// unmarkSuperseded: the same first steps; "Dieses Dokument ersetzt kein
// anderes." without marks; else every mark goes in one commit, then
// "Markierung zurückgenommen."; a failure shows "Zurücknehmen
// fehlgeschlagen: {0}".
//
// Both hold the running mark from the commit until the vault is reloaded,
// so the editor of the open document refuses input meanwhile and no edit
// lands on the head the commit replaces; then they open the document again.
//
// Threads: user-interface thread only.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_device/async_result.h"
#include "desktop_document_area/document_picker.h"
#include "desktop_home/acting_session.h"
#include "desktop_vault_worker/read_models.h"
#include "vardle_domain/json.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/history/document_relations.h"
#include "vardle_storage/writer/vault_writer.h"

namespace qavro::workflow {

inline constexpr char kSupersedeOperation[] = "supersede_document";
inline constexpr char kUnsupersedeOperation[] = "unsupersede_document";
inline constexpr char kSupersededColor[] = "#FF5722";

// The superseded-by index: the worker's read models when there are any,
// else a map computed here and kept for one graph object, brought up to
// date for the next graph from the objects that changed (computed afresh
// without a previous graph, for an unknown change set or above
// document_relations::kMaxPatchedObjects changes).
class SupersededByIndex {
 public:
  // The ids of the live documents superseding `documentId`, ascending.
  std::vector<std::string> of(const vault_worker::SharedReadModels& models,
                              const std::shared_ptr<const vardle::VaultGraph>& graph,
                              const std::string& documentId);
  // The map computed on this thread for `graph`; null without a graph.
  vardle::document_relations::IncomingRelationsPtr map(
      const std::shared_ptr<const vardle::VaultGraph>& graph);
  // How often the map was computed in full (not patched).
  std::size_t fullComputations() const { return full_; }

 private:
  std::shared_ptr<const vardle::VaultGraph> graph_;
  vardle::document_relations::IncomingRelationsPtr map_;
  std::size_t full_ = 0;
};

// The `targetId` texts of the state's "supersedes" relations, in list order
// (entries that are no map or have no text target are skipped).
std::vector<std::string> supersededTargets(const vardle::Json& state);

// The picker's rows for `ids`: each one's title and type label.
std::vector<document_area::PickerCandidate> supersedeCandidates(
    const vardle::VaultGraph& graph, const std::vector<std::string>& ids,
    const std::function<std::string(const std::string& id)>& title,
    const std::function<QString(const std::optional<std::string>& type)>& typeLabel);

// What marking and unmarking ask of the window. Every hook must be set but
// `newId`.
struct SupersessionServices {
  std::function<bool()> shown;    // the home screen is still mounted
  std::function<bool()> refused;  // an operation runs or the vault is read-only
  std::function<device::AsyncResult<bool>()> save;
  std::function<std::shared_ptr<const vardle::VaultWriter>()> writer;
  std::function<std::shared_ptr<const vardle::VaultGraph>()> graph;
  std::function<std::optional<std::string>(const home::ActingSession&)> actingDocument;
  // The live documents in the documents read model's order.
  std::function<std::vector<std::string>()> liveDocuments;
  std::function<std::string(const std::string& id)> title;
  // The picker over the window with the rows of `ids`; the chosen id.
  std::function<device::AsyncResult<std::optional<std::string>>(const QString& title,
                                                                std::vector<std::string> ids)>
      pick;
  // Sets the running mark; it is cleared when the last copy goes.
  std::function<std::shared_ptr<void>()> holdRunning;
  std::function<device::AsyncResult<std::string>(const vardle::VaultWriter& writer, vardle::Json state,
                                                 std::vector<std::string> expectedHeads,
                                                 std::string operation)>
      commit;
  std::function<device::AsyncResult<void>()> reload;
  std::function<device::AsyncResult<void>(const home::ActingSession&, const std::string& documentId)> open;
  std::function<void(const std::string& message)> error;  // already translated
  std::function<std::string(std::exception_ptr)> describe;
  vardle::document_relations::IdSource newId;  // empty: random ids
};

device::AsyncResult<void> markSuperseded(std::shared_ptr<const SupersessionServices> services,
                                         const home::ActingSession& acting);
device::AsyncResult<void> unmarkSuperseded(std::shared_ptr<const SupersessionServices> services,
                                           const home::ActingSession& acting);

// What the banner shows and runs.
struct BannerServices {
  std::function<std::string(const std::string& id)> title;
  std::function<void(const std::string& id)> open;
  std::function<bool()> running;  // chips have no action meanwhile
};

// The banner of a document ("supersession-banner"): "Überholt durch"
// (orange) with a chip per superseding document, then "Ersetzt" with a chip
// per replaced one; chips "supersession-<id>" open their document. Null
// when both lists are empty.
QWidget* supersessionBanner(const BannerServices& services, const std::vector<std::string>& supersededBy,
                            const std::vector<std::string>& supersedes, QWidget* parent);

}  // namespace qavro::workflow
