/*
 * Finds the fields in which variants of an entry differ, asks which variant's value to keep for
 * each, and composes the merged state. fieldRows() supplies the rows, askFieldChoices() turns them
 * into a map from row key to variant index, and composeFields() applies that map. An index is a
 * position in the variants vector, so the same order must be used from the comparison to the
 * composition. The key itself decides whether the domain library or the envelope code here applies
 * a choice.
 */
#include "desktop_conflicts/field_conflict.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <memory>

#include "desktop_i18n/l10n.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/fields.h"
#include "dialog_parts.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/conflict_resolution.h"
#include "vardle_domain/errors.h"

namespace qavro::conflicts {

using vardle::Json;

namespace {

constexpr char kExtensionsPrefix[] = "extensions.";

// A state that isn't an object and a missing key both give a default Json, so calls can be nested
// without checks.
Json memberOf(const Json& state, const std::string& key) {
  const Json* value = state.isObject() ? state.find(key) : nullptr;
  return value ? *value : Json();
}

// Compares the canonical text of the values. An empty vector counts as equal, and front() is then
// never reached.
bool allEqual(const std::vector<Json>& values) {
  for (const Json& value : values)
    if (vardle::canonical::canonicalJson(value) != vardle::canonical::canonicalJson(values.front()))
      return false;
  return true;
}

}  // namespace

// Keys accepted here are applied by withEnvelopeChoices(), all others by the domain library. A
// further fixed key must be added both here and to the list in envelopeRows().
bool isEnvelopeKey(const std::string& key) {
  return key == "deletedAt" || key == "createdAt" || key.starts_with(kExtensionsPrefix);
}

// Values are collected in variant order, one per variant, so a value's position is also its choice
// index. With extensions {"a":1} and {"b":2}, the row extensions.a holds 1 and a default Json.
// Keys whose values agree in all variants produce no row.
std::vector<FieldRow> envelopeRows(const std::vector<Json>& variants) {
  std::vector<FieldRow> rows;
  for (const char* key : {"deletedAt", "createdAt"}) {
    std::vector<Json> values;
    for (const Json& variant : variants)
      values.push_back(memberOf(variant, key));
    if (!allEqual(values)) rows.push_back({key, values});
  }
  std::vector<std::string> keys;
  for (const Json& variant : variants) {
    const Json extensions = memberOf(variant, "extensions");
    if (!extensions.isObject()) continue;
    for (const auto& [key, value] : extensions.asObject())
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  }
  // Makes the row order independent of which variant named an extension first.
  std::sort(keys.begin(), keys.end());
  for (const std::string& key : keys) {
    std::vector<Json> values;
    for (const Json& variant : variants)
      values.push_back(memberOf(memberOf(variant, "extensions"), key));
    if (!allEqual(values)) rows.push_back({kExtensionsPrefix + key, values});
  }
  return rows;
}

std::vector<FieldRow> fieldRows(const std::vector<Json>& variants) {
  std::vector<FieldRow> rows;
  for (const auto& difference : vardle::conflict_resolution::fieldDifferences(variants))
    rows.push_back({difference.fieldName(), difference.fieldValues()});
  for (FieldRow& row : envelopeRows(variants))
    rows.push_back(std::move(row));
  return rows;
}

// Copies the chosen envelope values into the merged state. Other keys are skipped before the range
// check, so their indexes aren't checked here; composeFields() has done that already.
Json withEnvelopeChoices(Json merged, const std::vector<Json>& variants, const FieldChoices& choices) {
  for (const auto& [key, choice] : choices) {
    if (!isEnvelopeKey(key)) continue;
    // With two variants, 0 and 1 pass, while -1 and 2 throw.
    if (choice < 0 || static_cast<std::size_t>(choice) >= variants.size())
      throw vardle::FormatError("Invalid field choice");
    const Json& from = variants[static_cast<std::size_t>(choice)];
    if (!key.starts_with(kExtensionsPrefix)) {
      // Unlike an extension, a fixed key is set even if the chosen variant lacks it, then to a
      // default Json.
      merged.mutableObject().set(key, memberOf(from, key));
      continue;
    }
    // sizeof counts the terminating zero, so 12 - 1 = 11 characters are cut: "extensions.color"
    // gives "color", and "extensions.a.b" gives "a.b".
    const std::string name = key.substr(sizeof(kExtensionsPrefix) - 1);
    // Read afresh from merged in each pass, so a second extension choice builds on the first. The
    // edited object has to be written back below.
    Json extensions = memberOf(merged, "extensions");
    if (!extensions.isObject()) extensions = Json::object();
    const Json chosen = memberOf(memberOf(from, "extensions"), name);
    // A null choice removes the name instead of storing a null; the other extensions stay.
    if (chosen.isNull())
      extensions.mutableObject().erase(name);
    else
      extensions.mutableObject().set(name, chosen);
    merged.mutableObject().set("extensions", std::move(extensions));
  }
  return merged;
}

// Checks all indexes before anything is composed. For {name: 1, deletedAt: 0}, only name goes to
// the domain library, and deletedAt is then copied from variants[0] onto its result.
Json composeFields(const std::vector<Json>& variants, const FieldChoices& choices) {
  vardle::conflict_resolution::Choices dataChoices;
  for (const auto& [key, choice] : choices) {
    if (choice < 0 || static_cast<std::size_t>(choice) >= variants.size())
      throw vardle::FormatError("Invalid field choice");
    if (!isEnvelopeKey(key)) dataChoices[key] = choice;
  }
  return withEnvelopeChoices(vardle::conflict_resolution::composeFieldResolution(variants, dataChoices),
                             variants, choices);
}

// A key without an entry, such as deletedAt or an extension key, is shown unchanged. The table
// keeps the source texts and translates on each call.
std::string fieldLabel(const std::string& key) {
  static const std::map<std::string, const char*, std::less<>> labels{
      {"name", "Name"},       {"role", "Rolle"},          {"team", "Team"},
      {"email", "E-Mail"},    {"archived", "Archiviert"}, {"description", "Beschreibung"},
      {"aliases", "Aliasse"},
  };
  const auto found = labels.find(key);
  return found == labels.end() ? key : l10n::tr(found->second);
}

// Null and the empty string look alike to the user. Strings appear without quotes; numbers, arrays
// and objects appear as canonical JSON text.
std::string shownValue(const Json& value) {
  if (value.isNull() || (value.isString() && value.asString().empty())) return l10n::tr("(leer)");
  if (value.isBool()) return l10n::tr(value.asBool() ? "ja" : "nein");
  if (value.isString()) return value.asString();
  return vardle::canonical::canonicalJson(value);
}

// Without a place for the dialog, the result is completed at once with no value, just as when the
// user cancels. Confirming with no rows gives an empty map instead, so callers can tell the two
// apart.
device::AsyncResult<std::optional<FieldChoices>> askFieldChoices(QWidget* place, std::vector<FieldRow> rows,
                                                                 std::size_t variants) {
  device::AsyncPromise<std::optional<FieldChoices>> promise;
  if (!place) {
    promise.complete(std::nullopt);
    return promise.result();
  }
  // Shared by the radio callbacks and the closing callback, which run after this function has
  // returned. The initial 0 matches the preselected option, so an untouched row counts as a choice
  // of the first variant.
  auto choices = std::make_shared<FieldChoices>();
  for (const FieldRow& row : rows)
    (*choices)[row.key] = 0;
  ui::showMDialog(
      place,
      [&](ui::DialogRoute& route) {
        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setMaximumSize(520, 460);
        auto* page = new QWidget(scroll);
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(0, 0, 0, 0);
        auto plain = [page](const QString& text) { return conflictLine(text, page); };
        column->addWidget(
            plain(conflictText("Zwei Geräte haben diesen Eintrag unabhängig geändert. Wähle je Feld, "
                               "welcher Wert gilt. Die andere Fassung bleibt im Verlauf.")));
        if (rows.empty())
          column->addWidget(plain(conflictText("Die Fassungen unterscheiden sich nur im Verlauf.")));
        for (const FieldRow& row : rows) {
          column->addWidget(conflictLine(QString::fromStdString(fieldLabel(row.key)), page, LineLook::bold));
          // Stops at the smaller of variants and the number of values. The stored index starts at
          // 0 but the caption at 1: index 0 is shown as "Fassung 1".
          std::vector<ui::MRadioOption> options;
          for (std::size_t j = 0; j < variants && j < row.values.size(); ++j)
            options.push_back({static_cast<int>(j), QString::fromStdString(shownValue(row.values[j])),
                               conflictText("Fassung {0}", {static_cast<int>(j + 1)}),
                               QString::fromStdString("field-choice-" + row.key + "-" + std::to_string(j))});
          column->addWidget(new ui::MRadioList(
              {.options = std::move(options),
               .value = 0,
               .onChanged = [choices,
                             key = row.key](const QVariant& value) { (*choices)[key] = value.toInt(); },
               .semanticLabel = QString::fromStdString(fieldLabel(row.key))},
              page));
        }
        column->addStretch(1);
        scroll->setWidget(page);
        auto* cancel = new ui::MButton(ui::MButtonKind::plain, conflictText("Abbrechen"));
        QObject::connect(cancel, &ui::MButton::clicked, &route, [&route] { route.reject(); });
        auto* publish = new ui::MButton(ui::MButtonKind::primary, conflictText("Auflösung übernehmen"));
        publish->setObjectName("field-conflict-publish");
        // The true only marks the dialog as confirmed; the selection itself is read from choices
        // when it closes.
        QObject::connect(publish, &ui::MButton::clicked, &route, [&route] { route.accept(true); });
        auto* dialog = new ui::MDialog({.title = conflictText("Konflikt auflösen"),
                                        .content = scroll,
                                        .actions = {cancel, publish},
                                        .width = 440},
                                       route);
        dialog->setObjectName("field-conflict");
        return dialog;
      },
      {},
      [promise, choices](const QVariant& result) mutable {
        if (!result.isValid()) return promise.complete(std::nullopt);
        promise.complete(*choices);
      });
  return promise.result();
}

}  // namespace qavro::conflicts
