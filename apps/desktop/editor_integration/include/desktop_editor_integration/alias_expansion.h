#pragma once

// The home screen's side of abbreviation expansion: the trigger index of the
// open vault, the scope of the open document, the choice between candidates
// and the command "term.expandAlias".
//
// Trigger sources: the wiring publishes the open vault's sources as one
// shared `VaultTriggerSources` object and replaces it (a new object) only
// when the sources change; everything here compares that object by shared
// identity, never by value or address alone.
//
// Index: `triggerIndexFor(sources)` returns the cached index while the same
// sources object and the same `aliasesAsLinks` value are asked for, else
// builds one at once and keeps it. `warmTermTriggers` builds the index of
// the open vault in the background, in slices of 1000 sources with a turn of
// the event loop between them; a slice that finds the request stale (another
// sources object, another `aliasesAsLinks` value, or the expansion gone)
// drops its work, and only a build that finished while still current is
// kept.
//
// Choosing: only the candidates with the longest trigger remain; one of them
// is the choice at once, several are offered through `sources.choose` ("Abkürzung
// wählen", rows "<trigger> → <label>"). A dismissed chooser, or one answered
// after the expansion was destroyed, changes nothing.
//
// `expandSelectedAlias` (the command): for the acting session's editor, the
// trigger that ends at a collapsed caret or the selected text within one
// block. Status lines (through `sources.error`, translated):
//   "Hier ist kein aktives Abkürzungskürzel."            no candidate, no sources
//   "Kürzel in diesem Textbereich nicht erweiterbar."    the text refused it
//   "Abkürzung konnte nicht erweitert werden: {0}"       the edit failed
// Nothing happens without an editor, a selection or the vault's contents,
// while an operation runs, in a read-only vault, or for a selection across
// two blocks. A chooser answered after the document was switched changes
// nothing.
//
// Threads: user-interface thread only. Ownership: the wiring owns the
// expansion; the callbacks handed to `choose` and to the slices hold only a
// weak token of it.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_home/acting_session.h"
#include "desktop_typing/sliced_run.h"
#include "desktop_typing/term_expansion.h"

namespace qavro::documents {
class DocumentEditor;
}

namespace qavro::editor_integration {

inline constexpr char kNoAbbreviationHere[] = "Hier ist kein aktives Abkürzungskürzel.";
inline constexpr char kAbbreviationRefused[] = "Kürzel in diesem Textbereich nicht erweiterbar.";
inline constexpr char kAbbreviationFailed[] = "Abkürzung konnte nicht erweitert werden: {0}";
inline constexpr char kChooseAbbreviation[] = "Abkürzung wählen";

// The trigger sources of one vault, as one shared object per version.
struct VaultTriggerSources {
  std::int64_t version = 0;
  std::shared_ptr<const typing::TermTriggerSources> sources;
};
using SharedVaultTriggerSources = std::shared_ptr<const VaultTriggerSources>;

// What applies to the open document: the vault's sources and the
// document's `projectIds` and `topicIds`.
struct ExpansionScope {
  SharedVaultTriggerSources sources;
  typing::IdSet projectIds;
  typing::IdSet topicIds;
};

// The candidates whose trigger has the greatest length, in their order.
std::vector<typing::TriggerMatch> longestCandidates(const std::vector<typing::TriggerMatch>& candidates);

// The chooser's row of a candidate: "<trigger> → <label>".
std::string chooserRow(const typing::TriggerMatch& candidate);

struct AliasExpansionSources {
  // The open vault's trigger sources; null without a vault folder or
  // without sources (required).
  std::function<SharedVaultTriggerSources()> vaultSources;
  // The preference `aliasesAsLinks`, read at each use; empty: true.
  std::function<bool()> aliasesAsLinks;
  // The document editor of the session `acting` names now; null without one
  // (required).
  std::function<documents::DocumentEditor*(const home::ActingSession&)> editorOf;
  std::function<bool()> mounted;        // the home screen is shown; empty: true
  std::function<bool()> busy;           // a long operation runs; empty: false
  std::function<bool()> vaultReadOnly;  // empty: false
  // Asks for one of the rows ("<trigger> → <label>"); none when dismissed.
  // Required when a tie can arise; empty: the first row.
  std::function<void(std::vector<std::string> rows, std::function<void(std::optional<std::size_t>)> done)>
      choose;
  // A translated sentence for the status line.
  std::function<void(const std::string& message)> error;
  std::function<std::string(std::exception_ptr failure)> describe;
  // The event loop's turns between the slices of a warm-up; without it the
  // warm-up builds at once.
  typing::SliceTimers* timers = nullptr;
};

class AliasExpansion {
 public:
  explicit AliasExpansion(AliasExpansionSources sources);
  AliasExpansion(const AliasExpansion&) = delete;
  AliasExpansion& operator=(const AliasExpansion&) = delete;
  ~AliasExpansion();

  // None without vault sources or without an editor for `acting`.
  std::optional<ExpansionScope> expansionScope(const home::ActingSession& acting) const;
  typing::SharedTriggerIndex triggerIndexFor(const SharedVaultTriggerSources& sources);
  void warmTermTriggers();

  // The candidates whose trigger ends at `offset` of `text`, within the
  // acting document's scope, longest first; none without a scope.
  std::vector<typing::TriggerMatch> candidatesEndingAt(const home::ActingSession& acting,
                                                       std::u16string_view text, std::size_t offset);
  // One candidate of the longest ones (see above); `done` gets none when the
  // chooser was dismissed or the expansion is gone meanwhile. `done` may run
  // before this returns.
  void choose(std::vector<typing::TriggerMatch> candidates,
              std::function<void(std::optional<typing::TriggerMatch>)> done);
  // Runs `AliasCommands::expandAlias` for the candidate through the editor's
  // controller at its current selection.
  static bool apply(documents::DocumentEditor& editor, const typing::TriggerMatch& candidate);

  // "term.expandAlias".
  void expandSelectedAlias(const home::ActingSession& acting);

  // How often an index was built (at once or by a finished warm-up).
  int indexBuilds() const noexcept { return indexBuilds_; }
  bool warming() const { return warmRun_.running(); }

 private:
  bool aliasesAsLinks() const;
  bool mounted() const;
  bool writable() const;
  void report(const std::string& german, const std::vector<std::string>& arguments = {}) const;

  AliasExpansionSources sources_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  typing::SharedTriggerIndex index_;
  SharedVaultTriggerSources indexSource_;
  // The request of the last warm-up started.
  std::optional<std::pair<std::weak_ptr<const VaultTriggerSources>, bool>> warmRequest_;
  SharedVaultTriggerSources warmSources_;
  typing::SlicedRun warmRun_;
  int indexBuilds_ = 0;
};

}  // namespace qavro::editor_integration
