#pragma once

// How a write that commits and then reloads the vault is reported. Once the
// commit has landed the change is in the vault, whatever happens next: a
// reload that fails afterwards only leaves the views behind. Such a write is
// reported as saved, with the notice "Gespeichert; Ansicht konnte nicht
// aktualisiert werden." in the status line, never as "not saved", so that
// nobody retries it and stores it twice (quick capture, imports, templates,
// extractions).
//
//   commit  -> failed:                 Landing::notSaved (the caller's own text)
//           -> landed, reload ok:      Landing::saved
//           -> landed, reload failed:  Landing::savedNotRefreshed
//
// Pure; any thread.

#include <optional>

namespace qavro::state {

// The German source text of the notice; callers translate it.
inline constexpr char kSavedNotRefreshed[] = "Gespeichert; Ansicht konnte nicht aktualisiert werden.";

enum class Landing { notSaved, saved, savedNotRefreshed };

// The landing of a commit that `committed` and then `reloaded` (a reload
// only counts after a commit).
Landing landingOf(bool committed, bool reloaded);

// Whether the change is in the vault: saved, refreshed or not.
bool stored(Landing landing);

// The status-line notice a landing calls for (untranslated): the notice for
// savedNotRefreshed, none otherwise (notSaved reports its own failure).
std::optional<const char*> landingNotice(Landing landing);

}  // namespace qavro::state
