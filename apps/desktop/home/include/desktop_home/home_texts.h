#pragma once

// German source texts that more than one part of the window shows; they pass
// through l10n::tr where they are shown.

namespace qavro::home::texts {

// The status line while no vault is open, and the start panel's fallback.
inline constexpr char kNoVaultOpen[] = "Kein Wissensordner geöffnet";

}  // namespace qavro::home::texts
