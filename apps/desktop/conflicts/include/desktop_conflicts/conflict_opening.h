#pragma once

// Inspecting one object in conflict and leading the user to its resolution
// (a row of the conflicts section, the command "conflict.inspect").
//
// inspectConflict(services, id):
//   1. does nothing while an operation runs (`running`);
//   2. saves the open documents; a failed save, or the window gone, stops;
//   3. without a graph or a writer: "Konflikt ist schreibgeschützt; beide
//      Fassungen bleiben erhalten.";
//   4. a conflict that shares a transaction with conflicts of other
//      documents (joint_conflict::jointConflictFor) is decided side by side
//      (joint_conflict_dialog.h): every related document's state of the
//      chosen side is committed in one transaction on all their heads, then
//      "Zusammenhängende Konflikte entschieden; beide Seiten bleiben in der
//      Historie."; a failure reloads and says "Konflikt bleibt erhalten oder
//      muss erneut geprüft werden: {0}";
//   5. the heads, sorted by revision hash (variant 1 has the smallest);
//      fewer than two: "Dieser Konflikt braucht eine gemeinsame Auflösung.";
//   6. a head whose state is not of kind "document": the field dialog
//      (field_conflict.h) asks for a value per differing field; the merged
//      state is committed like a composed one, then "Konflikt aufgelöst", or
//      "Auflösung fehlgeschlagen: {0}" when composing, the commit or the
//      reload failed;
//   7. the previews are formatted by `formatPreviews` (a worker);
//   8. the dialog (document_conflict_dialog.h) shows the variants with the
//      common base; "Später entscheiden" and closing end it with nothing
//      written and no busy mark;
//   9. "Blockweise zusammenführen…" asks `compose` for a composed state
//      (none ends it); a chosen variant is taken as it is;
//  10. under the running mark (`holdRunning`) the resolution is committed
//      through `resolveChosen` or `resolveComposed` (one "resolve_conflict"
//      whose revision names every head seen as parent; the writer refuses
//      when the heads changed meanwhile), then the vault is reloaded;
//  11. one head afterwards: "Dokumentkonflikt entschieden; beide Varianten
//      bleiben in der Historie."; otherwise, or when the commit or the
//      reload failed, the vault is reloaded again and when the object now
//      has exactly one head, whose parents are the heads seen, written by
//      this writer's replica and holding the chosen or composed content
//      (apart from `updatedAt`), the resolution landed after all: "Auflösung
//      veröffentlicht; Spiegelreparatur ausstehend." and the object's
//      materialized copy is repaired (`repairMirror`); else "Konflikt bleibt
//      erhalten oder muss erneut geprüft werden: {0}" with the failure's user
//      text ("Conflict resolution is not a unique head" when the commit
//      seemed to land but the object kept several heads).
//
// No variant ever wins by itself or by its time. The running mark is taken
// only after the user decided and is always released at the end. The
// future completes when the inspection ended; it never fails.
//
// Threads: user-interface thread only; every hook is called there.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_conflicts/document_conflict_dialog.h"
#include "desktop_conflicts/field_conflict.h"
#include "desktop_conflicts/joint_conflict_dialog.h"
#include "desktop_device/async_result.h"
#include "vardle_domain/json.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/writer/vault_writer.h"

namespace qavro::conflicts {

inline constexpr char kReadOnly[] = "Konflikt ist schreibgeschützt; beide Fassungen bleiben erhalten.";
inline constexpr char kNeedsJointResolution[] = "Dieser Konflikt braucht eine gemeinsame Auflösung.";
inline constexpr char kDocumentConflictDecided[] =
    "Dokumentkonflikt entschieden; beide Varianten bleiben in der Historie.";
inline constexpr char kPublishedMirrorPending[] = "Auflösung veröffentlicht; Spiegelreparatur ausstehend.";
inline constexpr char kConflictKept[] = "Konflikt bleibt erhalten oder muss erneut geprüft werden: {0}";
inline constexpr char kNotUniqueHead[] = "Conflict resolution is not a unique head";
inline constexpr char kJointConflictDecided[] =
    "Zusammenhängende Konflikte entschieden; beide Seiten bleiben in der Historie.";
inline constexpr char kFieldConflictResolved[] = "Konflikt aufgelöst";
inline constexpr char kFieldResolutionFailed[] = "Auflösung fehlgeschlagen: {0}";

// What the inspection asks of the window. Hooks marked optional may be
// empty; every other one must be set.
struct ConflictServices {
  std::function<bool()> shown;    // the home screen is still mounted
  std::function<bool()> running;  // a long operation runs
  std::function<device::AsyncResult<bool>()> save;
  std::function<std::shared_ptr<const vardle::VaultGraph>()> graph;
  std::function<std::shared_ptr<const vardle::VaultWriter>()> writer;
  // One preview per state (conflict_preview::formatConflictPreviews), off
  // the user-interface thread.
  std::function<device::AsyncResult<std::vector<std::string>>(std::vector<vardle::Json> states)>
      formatPreviews;
  std::function<int()> windowHeight;
  std::function<device::AsyncResult<std::optional<std::string>>(DocumentConflictContent content)> ask;
  // Optional: the merge of the variants block by block; none when cancelled.
  std::function<device::AsyncResult<std::optional<vardle::Json>>(std::vector<vardle::Json> states,
                                                                 std::optional<vardle::Json> base)>
      compose;
  // The joint dialog: the chosen side, none when closed.
  std::function<device::AsyncResult<std::optional<std::int64_t>>(JointConflictContent content)> askJoint;
  std::function<device::AsyncResult<std::string>(const vardle::VaultWriter& writer, std::string objectId,
                                                 std::int64_t side, vardle::VaultWriter::ExpectedHeads heads)>
      resolveJoint;
  // The field dialog: the choices, none when cancelled.
  std::function<device::AsyncResult<std::optional<FieldChoices>>(std::vector<FieldRow> rows,
                                                                 std::size_t variants)>
      askFields;
  std::function<std::shared_ptr<void>()> holdRunning;
  std::function<device::AsyncResult<std::string>(const vardle::VaultWriter& writer, std::string objectId,
                                                 std::string chosenRevision, std::vector<std::string> heads)>
      resolveChosen;
  std::function<device::AsyncResult<std::string>(const vardle::VaultWriter& writer, std::string objectId,
                                                 vardle::Json composed, std::vector<std::string> heads)>
      resolveComposed;
  std::function<device::AsyncResult<void>()> reload;
  std::function<void(const std::string& objectId)> repairMirror;
  std::function<void(const std::string& message)> status;  // already translated
  std::function<std::string(std::exception_ptr)> describe;
  // An ISO instant as a local date and time.
  std::function<std::string(const std::string& instant)> formatTime;
};

device::AsyncResult<void> inspectConflict(std::shared_ptr<const ConflictServices> services,
                                          const std::string& objectId);

// --- The decisions, on their own ---------------------------------------------

// The heads of the object ordered by revision hash (code-unit order).
std::vector<vardle::RevisionStatePtr> sortedHeads(const vardle::VaultGraph& graph,
                                                  const std::string& objectId);

// `revision.authoredAt` through `formatTime`, "?" when it is no instant.
std::string revisionTime(const vardle::Json& revision,
                         const std::function<std::string(const std::string&)>& formatTime);

// "Gemeinsame Basis: „{0}“ vom {1} (Gerät {2})" for the unique common base of
// `heads`, else "Gemeinsame Basis: nicht eindeutig bestimmbar"; translated.
// `baseState` receives the base's state when there is one.
std::string baseLine(const vardle::VaultGraph& graph, const std::vector<vardle::RevisionStatePtr>& heads,
                     const std::function<std::string(const std::string&)>& formatTime,
                     std::optional<vardle::Json>* baseState = nullptr);

// The dialog's body height for a window of `windowHeight`: 120 less,
// clamped to 300…500.
int conflictBodyHeight(int windowHeight);

}  // namespace qavro::conflicts
