/*
 * Takes the user through vault files changed by hand, one question per file: adopt the edit as a
 * new version, or discard it and regenerate the file from the history. Searching, previewing,
 * asking and writing go through the callbacks in MirrorEditReviewSources; this code sets their
 * order and decides which answers count. The vault or window may go away during a wait, so both
 * are checked again after the search, the preview and the question. Each answer is written before
 * the next question is built.
 */
#include "desktop_lifecycle/mirror_edit_review.h"

#include <utility>

#include "awaitable.h"
#include "conflict_preview/conflict_preview.h"
#include "desktop_i18n/l10n.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/writer/vault_writer.h"

namespace qavro::lifecycle {

namespace {

constexpr char kNoHandEdits[] = "Keine von Hand geänderten Dateien gefunden.";
constexpr char kUnreadableEdit[] = "Die Datei ist kein lesbarer Stand und kann nur verworfen werden.";
constexpr char kEditAdopted[] = "Änderung als neue Version übernommen; die Kopie der Datei bleibt erhalten.";
constexpr char kEditDiscarded[] =
    "Datei aus dem Verlauf neu erzeugt; die Kopie der geänderten Datei bleibt erhalten.";
constexpr char kEditFailed[] = "Die Datei konnte nicht verarbeitet werden: {0}";

std::string joinedLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    // Tests the text, not the position: "a", "", "b" keeps its empty middle line.
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

// `text` cut to the preview's length: at the last line end before it, or
// at the start of a character when a single line is that long.
std::string cutPreview(std::string text) {
  if (text.size() <= kMirrorEditPreviewBytes) return text;
  // A line end exactly at the limit counts too, since resize drops it. One at 0 would leave
  // nothing to show, so it is treated like none.
  std::size_t end = text.rfind('\n', kMirrorEditPreviewBytes);
  if (end == std::string::npos || end == 0) {
    end = kMirrorEditPreviewBytes;
    // Steps back over UTF-8 continuation bytes (10xxxxxx). If the limit falls on the second byte
    // of "ü" (C3 BC), end moves to C3 and the whole character goes, not half of it.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
      --end;
  }
  text.resize(end);
  return text + "\n…";
}

// The single head's state of `objectId` in the open vault; none unless the
// object has exactly one head.
std::optional<vardle::Json> currentState(const state::VaultSessionPtr& session, const std::string& objectId) {
  const auto contents = session ? session->sharedContents() : nullptr;
  if (!contents || !contents->graph) return std::nullopt;
  const std::vector<vardle::RevisionStatePtr> heads = contents->graph->heads(objectId);
  if (heads.size() != 1) return std::nullopt;
  return heads.front()->state();
}

// The same vault is still open in a shown window.
bool stillOpen(const MirrorEditReviewSources& s, const std::string& folder) {
  if (!s.shown()) return false;
  const state::VaultSessionPtr session = s.session();
  return session && session->directory() == folder;
}

// One answer carried out: the write, the reload, the status line.
device::AsyncResult<void> carryOut(MirrorEditReviewSources s, MirrorEditAnswer answer,
                                   std::shared_ptr<const vardle::VaultWriter> writer, std::string objectId,
                                   std::string keptCopies) {
  std::shared_ptr<void> busy = s.holdBusy();
  std::exception_ptr failure;
  try {
    if (answer == MirrorEditAnswer::adopt)
      co_await s.adopt(writer, objectId, keptCopies);
    else
      co_await s.discard(writer, objectId, keptCopies);
    co_await s.reload();
  } catch (...) {
    // Kept, not rethrown: the failure becomes a status line and the review goes on to the next
    // file. A failed write also skips the reload.
    failure = std::current_exception();
  }
  if (s.shown()) {
    if (failure)
      s.status(l10n::tr(kEditFailed, {s.describe(failure)}));
    else
      s.status(l10n::tr(answer == MirrorEditAnswer::adopt ? kEditAdopted : kEditDiscarded));
  }
  // Cleared here, not with the frame: the review's next question follows
  // as soon as this completes.
  busy.reset();
  if (!failure && s.shown()) s.followOpenDocuments();
}

}  // namespace

std::string mirrorEditPreview(const vardle::Json& edited, const std::optional<vardle::Json>& current) {
  if (edited.isNull()) return l10n::tr(kUnreadableEdit);
  try {
    if (!current) return cutPreview(joinedLines(conflict_preview::readableDocumentLines(edited)));
    // The edited state is passed second, so back() picks its preview, not the current state's.
    return cutPreview(conflict_preview::formatConflictPreviews({*current, edited}).back());
  } catch (const std::exception&) {
    return cutPreview(edited.dump());
  }
}

device::AsyncResult<void> reviewMirrorEdits(MirrorEditReviewSources s) {
  const state::VaultSessionPtr session = s.session();
  const std::shared_ptr<const vardle::VaultWriter> writer = session ? session->writer() : nullptr;
  if (!writer || s.busy() || s.readOnly()) co_return;
  // Remembered by value, because the session may be another one after any co_await.
  const std::string folder = session->directory();
  std::vector<jobs::ModifiedMirrorRecord> edits;
  try {
    edits = co_await s.find(folder);
  } catch (...) {
    co_return;
  }
  if (!stillOpen(s, folder)) co_return;
  if (edits.empty()) {
    s.status(l10n::tr(kNoHandEdits));
    co_return;
  }
  const std::string keptCopies = s.keptCopies(writer->vaultId());
  for (jobs::ModifiedMirrorRecord& edit : edits) {
    if (!stillOpen(s, folder)) co_return;
    // Read afresh for each file, as carrying out the previous answer reloads the vault.
    const std::optional<vardle::Json> current = currentState(s.session(), edit.objectId);
    // Adopting needs a readable edit and exactly one head: an object with two heads gives no
    // current state, so only discarding is offered.
    MirrorEditQuestion question{.objectId = edit.objectId,
                                .path = edit.path,
                                .offerAdopt = !edit.state.isNull() && current.has_value()};
    try {
      question.preview = co_await s.preview(edit.state, current);
    } catch (...) {
      question.preview = mirrorEditPreview(vardle::Json(), std::nullopt);
    }
    if (!stillOpen(s, folder)) co_return;
    const std::optional<MirrorEditAnswer> answer = co_await s.ask(question);
    // A dismissed question leaves the file untouched and moves on; so does an adopt that was not
    // offered.
    if (!answer || (*answer == MirrorEditAnswer::adopt && !question.offerAdopt)) continue;
    // Nothing suspends between this check and the use of the session below, so that session is not
    // null.
    if (!stillOpen(s, folder)) co_return;
    // The session's writer, should a reload have replaced it since.
    const state::VaultSessionPtr now = s.session();
    co_await carryOut(s, *answer, now->writer() ? now->writer() : writer, edit.objectId, keptCopies);
  }
}

}  // namespace qavro::lifecycle
