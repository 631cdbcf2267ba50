#pragma once

// What the user does with a recognised term mention: open the term at the
// caret ("term.openAtCursor"), go to a mention found elsewhere and
// optionally turn it into a reference to the term, and ignore a mention (or
// take that back). Every mention names the revision it was found in; nothing
// changes when its document has moved on.
//
// A mention is current when its document has exactly one head whose
// revision is the mention's.
//
// `termsAtSelection`: the live mentions (TermDecorations::liveMentions) of
// the selection's block; a caret finds those with start <= caret <= end, a
// range only those exactly covering it; nothing across blocks.
//
// `openTermAtCursor`: one unambiguous mention opens its term
// (`sources.openReference`); none reports "Am Cursor ist kein erkannter
// Begriff."; several or an ambiguous one "Mehrdeutiger Begriff: Bedeutung
// in der Begriffsliste wählen.".
//
// `openTermMention(mention, termId, confirm)`: a stale mention reports
// "Fundstelle ist veraltet. Der Suchindex wird aktualisiert." and asks for
// an index update. Otherwise the mention's document opens at its block in
// the documents section. With `confirm` (refused while an operation runs or
// the vault is read-only) the mention is then checked again: still current
// with a clean editor ("Fundstelle wurde geändert. Der bestehende Entwurf
// bleibt erhalten."), its text at its place equal to the alias under simple
// case folding ("Fundstelle ist im Editor nicht mehr eindeutig."), the term
// with one live head ("Begriff ist nicht mehr eindeutig verfügbar."); then
// the range is selected and replaced by a reference to the term ("Diese
// Fundstelle kann nicht als ein Textspan verknüpft werden." when the editor
// refuses) and saved at once: "Begriff am Originalabsatz bestätigt.", or
// "Verknüpfung konnte nicht gespeichert werden; Entwurf bleibt geschützt."
// when the edit or the save failed.
//
// `changeTermMentionIgnore(mention, termId, ignore)` (refused while an
// operation runs or the vault is read-only): saves pending edits first; a
// stale mention or a vault without writer reports the stale text and asks
// for an index update. The mark is placed on (or taken from) a copy of the
// head state by `term_annotations`; no change needed ends silently, a
// format error reports "Fundstelle ist nicht mehr eindeutig.". The copy is
// committed on the mention's revision under the running mark
// ("ignore_term_mention" / "restore_term_mention"). A commit that failed
// counts as saved only when, after a reload, the document's single head
// holds the changed state. Saved: the vault reloads ("Entscheidung
// gespeichert; Ansicht konnte nicht aktualisiert werden." when that fails)
// and the open document reopens at the mention's block. Not saved:
// "Entscheidung nicht gespeichert. Fundstelle bleibt unverändert.".
//
// All texts go translated to `sources.error`. Threads: user-interface
// thread only; every continuation checks that the object and the home
// screen are still there.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_device/async_result.h"
#include "desktop_editor_integration/term_decorations.h"
#include "vardle_editor_core/position.h"

namespace qavro::editor_integration {

inline constexpr char kNoTermAtCursor[] = "Am Cursor ist kein erkannter Begriff.";
inline constexpr char kAmbiguousTermAtCursor[] =
    "Mehrdeutiger Begriff: Bedeutung in der Begriffsliste wählen.";
inline constexpr char kStaleMention[] = "Fundstelle ist veraltet. Der Suchindex wird aktualisiert.";
inline constexpr char kMentionChanged[] =
    "Fundstelle wurde geändert. Der bestehende Entwurf bleibt erhalten.";
inline constexpr char kMentionNotInEditor[] = "Fundstelle ist im Editor nicht mehr eindeutig.";
inline constexpr char kTermUnavailable[] = "Begriff ist nicht mehr eindeutig verfügbar.";
inline constexpr char kMentionNotLinkable[] =
    "Diese Fundstelle kann nicht als ein Textspan verknüpft werden.";
inline constexpr char kMentionLinked[] = "Begriff am Originalabsatz bestätigt.";
inline constexpr char kMentionLinkFailed[] =
    "Verknüpfung konnte nicht gespeichert werden; Entwurf bleibt geschützt.";
inline constexpr char kMentionNotUnique[] = "Fundstelle ist nicht mehr eindeutig.";
inline constexpr char kDecisionSavedNotShown[] =
    "Entscheidung gespeichert; Ansicht konnte nicht aktualisiert werden.";
inline constexpr char kDecisionNotSaved[] = "Entscheidung nicht gespeichert. Fundstelle bleibt unverändert.";

struct TermMentionSources {
  // The main view's session; null without one (required).
  std::function<state::DocumentSessionPtr()> session;
  // The open vault's contents (its graph); null without a vault (required).
  std::function<std::shared_ptr<const state::VaultContents>()> contents;
  std::function<bool()> mounted;    // empty: true
  std::function<bool()> busy;       // an operation runs; empty: false
  std::function<bool()> readOnly;   // empty: false
  std::function<bool()> hasWriter;  // empty: true
  // A translated sentence for the status line (required).
  std::function<void(const std::string& message)> error;
  std::function<void(const std::string& termId)> openReference;  // required
  std::function<void()> scheduleIndex;                           // empty: none
  // Opens the document at the block in the main view (required).
  std::function<device::AsyncResult<void>(const std::string& documentId, const std::string& blockId)>
      openDocument;
  std::function<void()> showDocuments;  // the documents section; empty: none
  // Saves the open documents; true when nothing is left unsaved (required).
  std::function<device::AsyncResult<bool>()> save;
  // Commits one state on the parent revision; the transaction (required).
  std::function<device::AsyncResult<std::string>(vardle::Json state, std::string parentRevision,
                                                 std::string operation)>
      commit;
  // Reloads the open vault (required).
  std::function<device::AsyncResult<void>()> reload;
  // The running mark; holding the returned handle keeps it (empty: none).
  std::function<std::shared_ptr<void>()> holdRunning;
};

class TermMentionCommands {
 public:
  // `marks` outlives the commands.
  TermMentionCommands(TermDecorations& marks, TermMentionSources sources);
  TermMentionCommands(const TermMentionCommands&) = delete;
  TermMentionCommands& operator=(const TermMentionCommands&) = delete;
  ~TermMentionCommands();

  std::vector<typing::SharedMentionHit> termsAtSelection(
      const std::optional<vardle::editor::DocSelection>& selection) const;
  // Without a selection: the open editor's.
  void openTermAtCursor(std::optional<vardle::editor::DocSelection> selection = std::nullopt);
  device::AsyncResult<void> openTermMention(const typing::TermMentionHit& mention, const std::string& termId,
                                            bool confirm);
  device::AsyncResult<void> changeTermMentionIgnore(const typing::TermMentionHit& mention,
                                                    const std::string& termId, bool ignore);
  // Whether the mention's document still stands at the mention's revision.
  bool current(const typing::TermMentionHit& mention) const;

 private:
  struct IgnoreRun;
  bool mounted() const;
  bool writable() const;
  void report(const char* german) const;
  void linkOpened(const typing::TermMentionHit& mention, const std::string& termId,
                  device::AsyncPromise<void> done);
  void commitIgnore(const std::shared_ptr<IgnoreRun>& run);
  void judgeIgnore(const std::shared_ptr<IgnoreRun>& run, bool saved);

  TermDecorations& marks_;
  TermMentionSources sources_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qavro::editor_integration
