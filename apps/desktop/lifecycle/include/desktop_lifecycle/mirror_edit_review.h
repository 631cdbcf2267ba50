#pragma once

// "Von Hand geänderte Dateien prüfen…" ("vault.mirrorEdits"): the readable
// copies of the open vault (under documents/ and entities/) whose content
// matches no revision of their object are found in a worker and offered one
// by one, in the order found, in the dialog "Von Hand geänderte Datei"
// ("mirror-edit"). Each answer is carried out through the vault's one
// writer before the next file is offered:
//   - "Als neue Version übernehmen" ("mirror-edit-adopt", only for a readable
//     copy of an object with one head) commits the edited state as a new
//     revision, operation "import_external_edit";
//   - "Verwerfen" ("mirror-edit-discard") rewrites the copy from history;
//   - "Später entscheiden", Escape or a click outside change nothing.
// Both writes first keep the edited file in the device folder
// `mirror-edits/<vault id>` as "<file name>.<UTC digits>.bak"; a kept copy
// that cannot be written completely stops the write and changes nothing.
//
// Status line: "Keine von Hand geänderten Dateien gefunden." when there is
// none; "Änderung als neue Version übernommen; die Kopie der Datei bleibt
// erhalten." after an adoption, "Datei aus dem Verlauf neu erzeugt; die Kopie
// der geänderten Datei bleibt erhalten." after a discard, and "Die Datei
// konnte nicht verarbeitet werden: {0}" when the write or the reload after it
// failed (the file stays as it is; the review goes on). A failing search ends
// the review without a message. Each write holds the window busy from before
// the write to after the reload; the open documents then follow their heads.
//
// Nothing runs without an open vault with a writer, while busy, or while the
// vault is read-only. The review stops when the window goes or another vault
// is opened meanwhile.
//
// Threads: user-interface thread only; the search, the previews and the
// writes run in workers behind the sources.

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_device/async_result.h"
#include "desktop_jobs/one_shot_jobs.h"
#include "desktop_state/vault_session.h"
#include "vardle_domain/json.h"

class QWidget;

namespace qavro::lifecycle {

// The dialog's question for one edited file.
struct MirrorEditQuestion {
  std::string objectId;
  // The copy's path in the vault folder.
  std::string path;
  // mirrorEditPreview's text.
  std::string preview;
  // The copy holds a readable state and its object has one head.
  bool offerAdopt = false;
};

enum class MirrorEditAnswer { adopt, discard };

struct MirrorEditReviewSources {
  std::function<state::VaultSessionPtr()> session;
  std::function<bool()> shown;
  std::function<bool()> busy;
  std::function<bool()> readOnly;
  // The hand-edited copies of the vault folder, sorted by object id; off the
  // user-interface thread.
  std::function<device::AsyncResult<std::vector<jobs::ModifiedMirrorRecord>>(const std::string& folder)> find;
  // The device folder of kept copies for the vault id (not created).
  std::function<std::string(const std::string& vaultId)> keptCopies;
  // mirrorEditPreview of the edited and the current state, off the
  // user-interface thread.
  std::function<device::AsyncResult<std::string>(vardle::Json edited, std::optional<vardle::Json> current)>
      preview;
  // The dialog; none without an answer.
  std::function<device::AsyncResult<std::optional<MirrorEditAnswer>>(const MirrorEditQuestion& question)> ask;
  // Marks the window busy until the handle goes.
  std::function<std::shared_ptr<void>()> holdBusy;
  // The writes through the vault's writer, as vault commands that changed
  // `objectId`; the adoption answers the transaction hash.
  std::function<device::AsyncResult<std::string>(const std::shared_ptr<const vardle::VaultWriter>& writer,
                                                 const std::string& objectId, const std::string& keptCopies)>
      adopt;
  std::function<device::AsyncResult<vardle::worker::Nothing>(
      const std::shared_ptr<const vardle::VaultWriter>& writer, const std::string& objectId,
      const std::string& keptCopies)>
      discard;
  // Rebuilds the open vault's contents after a write.
  std::function<device::AsyncResult<void>()> reload;
  // Once the window is no longer busy after a write and its reload: the open
  // documents follow their new heads (while busy none can be opened anew, so
  // an open document would keep showing the state before the adoption).
  std::function<void()> followOpenDocuments;
  std::function<void(const std::string& text)> status;
  std::function<std::string(const std::exception_ptr& failure)> describe;
};

device::AsyncResult<void> reviewMirrorEdits(MirrorEditReviewSources sources);

// The longest preview shown, in bytes of UTF-8; a longer one is cut at a
// line end (or a character) before this and ends in "\n…".
inline constexpr std::size_t kMirrorEditPreviewBytes = 200'000;

// The preview of one edited file: for a null `edited` (no readable state)
// "Die Datei ist kein lesbarer Stand und kann nur verworfen werden."
// (translated); without `current` the readable lines of `edited`; otherwise
// the lines of `edited` against `current`, those that `current` lacks marked
// "▶ ", the others indented two blanks. A state whose lines cannot be made
// (a title that is no text) shows its JSON text instead. Cut to
// kMirrorEditPreviewBytes. Pure; safe on any thread.
std::string mirrorEditPreview(const vardle::Json& edited, const std::optional<vardle::Json>& current);

// The dialog "Von Hand geänderte Datei" over the window of `place`: the
// explanation and the preview ("mirror-edit-preview", selectable) in a
// scrolling area of 640 by 380, then "Später entscheiden"
// ("mirror-edit-later"), "Verwerfen" and, when offered, the primary "Als neue
// Version übernehmen" (Enter). None for "Später entscheiden", Escape, the
// close button, a click outside and a dialog that goes with its window.
device::AsyncResult<std::optional<MirrorEditAnswer>> mirrorEditDialog(QWidget* place,
                                                                      const MirrorEditQuestion& question);

}  // namespace qavro::lifecycle
