#pragma once

// Deciding the conflict of an object that is not a document (a person,
// project, topic, term or the workspace settings) field by field.
//
// The rows: every `data` field whose values differ between the variants
// (conflict_resolution::fieldDifferences), then the envelope's `deletedAt`
// and `createdAt` when they differ, then every differing key of
// `extensions` ("extensions." + key), so that no difference is decided
// without a row that shows it: a deletion on one device against an edit on
// the other is the user's choice like any field.
//
// The dialog "Konflikt auflösen" ("field-conflict", 440 px wide): the
// explanation, "Die Fassungen unterscheiden sich nur im Verlauf." without
// rows, and per row its label (fieldLabel) and one option per variant
// ("field-choice-" + key + "-" + index: the value as shown by shownValue,
// "Fassung {0}"), variant 1 chosen at first. "Abbrechen" and Escape end it
// with none; "Auflösung übernehmen" ("field-conflict-publish") with the
// choices.
//
// Threads: the functions are pure; the dialog is user-interface thread only.

#include <QWidget>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop_device/async_result.h"
#include "vardle_domain/json.h"

namespace qavro::conflicts {

struct FieldRow {
  std::string key;
  std::vector<vardle::Json> values;  // per variant; null where it lacks the value
};
using FieldChoices = std::map<std::string, int, std::less<>>;

std::vector<FieldRow> fieldRows(const std::vector<vardle::Json>& variants);
// Only the envelope's rows (`deletedAt`, `createdAt`, "extensions." + key).
std::vector<FieldRow> envelopeRows(const std::vector<vardle::Json>& variants);
bool isEnvelopeKey(const std::string& key);
// `merged` with each envelope row's chosen variant's value (a missing one
// removed); other keys of `choices` are left to the caller.
vardle::Json withEnvelopeChoices(vardle::Json merged, const std::vector<vardle::Json>& variants,
                                 const FieldChoices& choices);

// Variant 1 with each row's chosen variant's value (a missing value removes
// the field); the data fields through conflict_resolution's composition,
// which validates the result. Its failures pass on.
vardle::Json composeFields(const std::vector<vardle::Json>& variants, const FieldChoices& choices);

// "name" -> "Name", "role" -> "Rolle", … (translated); other keys unchanged.
std::string fieldLabel(const std::string& key);
// "(leer)" for null and the empty text, "ja"/"nein", a text itself, else its JSON.
std::string shownValue(const vardle::Json& value);

device::AsyncResult<std::optional<FieldChoices>> askFieldChoices(QWidget* place, std::vector<FieldRow> rows,
                                                                 std::size_t variants);

}  // namespace qavro::conflicts
