#pragma once

// The term suggestions the user no longer wants to see, kept per vault in
// the workspace settings: the extension "qavro.termSuggestions" is an
// object whose member `dismissed` lists the keys, without repeats and
// sorted by UTF-16 code units. Its other members, and every other
// extension, stay as they are when it is rewritten.
//
// `dismissedTermSuggestions`: the keys of a settings state (null: none).
// A missing or malformed extension (no object, `dismissed` not a list)
// reads as no keys; entries that are not texts are skipped.
//
// `termSuggestionsMalformed`: whether the state holds the extension in a
// shape that reads as fewer keys than it stores: an extension that is no
// object, a `dismissed` that is no list, or entries that are not texts.
//
// `withTermSuggestionDismissed`: a copy of the state with `key` added
// (`dismissed`) or removed, the list rewritten sorted and without the
// entries that are not texts; none when nothing would change. An
// `extensions` member or an extension value that is not an object throws
// std::invalid_argument ("Einstellungen sind beschädigt.") before anything
// changes.
//
// Pure functions; any thread.

#include <optional>
#include <set>
#include <string>

#include "vardle_domain/json.h"

namespace qavro::people::term_suggestions {

inline constexpr char kExtension[] = "qavro.termSuggestions";
inline constexpr char kSettingsDamaged[] = "Einstellungen sind beschädigt.";

// The set is ordered by code units.
struct CodeUnitLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using DismissedKeys = std::set<std::string, CodeUnitLess>;

DismissedKeys dismissedTermSuggestions(const vardle::Json& settingsState);
bool termSuggestionsMalformed(const vardle::Json& settingsState);
std::optional<vardle::Json> withTermSuggestionDismissed(const vardle::Json& settingsState,
                                                        const std::string& key, bool dismissed);
// The keys joined with "\n" in code-unit order, as the index's suggestion list is asked for.
std::string dismissedKeysText(const DismissedKeys& keys);

}  // namespace qavro::people::term_suggestions
