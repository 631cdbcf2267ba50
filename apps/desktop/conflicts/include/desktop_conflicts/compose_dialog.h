#pragma once

// The merge dialog "Blockweise zusammenführen" of a document conflict: every
// differing field and block of the variants with a choice of its own, and
// the merged state they make.
//
// Its content (at most 680 × 460, scrolling): the explanation; "Reihenfolge
// und Struktur aus" ("compose-structure": the variant whose order and
// nesting the result takes, variant 1 at first); per differing `data` field
// and per differing envelope value (`deletedAt`, `createdAt`, every
// `extensions` key: field_conflict.h's rows, so that a deletion against an
// edit is chosen like any field) a group with the base's and each variant's
// value and its choice ("compose-field-" + key: the variants, and "Selbst
// formulieren…" for a data field whose values are all texts or absent, with
// the field "compose-custom-field:" + key); per differing block a group with
// the descriptions (conflict_preview::describeConflictBlock) and its choice
// ("compose-block-" + id: "{0} übernehmen" per variant that has it, "Beide
// behalten" when every variant has it, "Weglassen", and "Selbst
// formulieren…" unless it is an image or attachment, with the field
// "compose-custom-block:" + id, which starts from the plain text of the
// block's runs). A block that some variant lacks and that has no choice
// notes "Ohne Auswahl bleibt der Block erhalten.". Own texts are kept per
// key while the dialog is open.
//
// "Zusammenführung veröffentlichen" ("compose-apply") is enabled once every
// field row and every block present in all variants has a choice; it
// composes (conflict_resolution::composeBlockResolution, then the envelope
// choices) and closes with the state, or hands a failure to `failed` and
// stays open. "Abbrechen" ("compose-cancel"), Escape and a click beside the
// card end it with none. Only the group whose choice changed is built anew.
//
// Threads: user-interface thread only.

#include <QWidget>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "desktop_device/async_result.h"
#include "vardle_domain/json.h"

namespace qavro::conflicts {

device::AsyncResult<std::optional<vardle::Json>> askComposedState(
    QWidget* place, std::vector<vardle::Json> variants, std::optional<vardle::Json> base,
    std::function<void(std::exception_ptr failure)> failed);

}  // namespace qavro::conflicts
