/*
 * Translates between a person's stored JSON and the plain texts of an entry form. entriesOf fills
 * the form from a state, entriesProblem checks what was typed, and withEntries writes it back into
 * a copy of the state, leaving members it does not edit to carry over. Name, role, team and email
 * live in the "data" object, while company, birthday and reminder go through the person_details
 * helpers. entriesProblem has to pass before withEntries is called, because the latter has no way
 * to report a bad entry.
 */
#include "desktop_people/person_entries.h"

#include "desktop_i18n/person_fields.h"
#include "vardle_domain/text_trim.h"
#include "vardle_storage/people/person_details.h"

namespace qavro::people {
namespace {

namespace details = vardle::person_details;

// A missing key, a null and a value of another type all give empty text, so the form shows them
// alike.
std::string storedText(const vardle::Json& data, const char* key) {
  const vardle::Json* value = data.isObject() ? data.find(key) : nullptr;
  return value && value->isString() ? value->asString() : std::string();
}

// Blank input is stored as null, not as an empty string: "  " becomes null and " Chef " becomes
// "Chef".
vardle::Json trimmedOrNull(const std::string& text) {
  const std::string_view trimmed = vardle::text::trimmed(text);
  return trimmed.empty() ? vardle::Json() : vardle::Json(std::string(trimmed));
}

}  // namespace

// The name starts as an empty string, which entriesProblem refuses, so the state needs a name
// before the dialog will save it. Both timestamps start from the same value.
vardle::Json newPersonState(const std::string& id, const std::string& at) {
  return vardle::Json::object({{"id", id},
                               {"kind", "person"},
                               {"schemaVersion", 1},
                               {"createdAt", at},
                               {"updatedAt", at},
                               {"deletedAt", nullptr},
                               {"data", vardle::Json::object({{"name", ""},
                                                              {"role", nullptr},
                                                              {"team", nullptr},
                                                              {"email", nullptr},
                                                              {"descriptionDocumentId", nullptr},
                                                              {"archived", false}})},
                               {"extensions", vardle::Json::object({})}});
}

PersonEntries entriesOf(const vardle::Json& person) {
  const vardle::Json* found = person.isObject() ? person.find("data") : nullptr;
  const vardle::Json data = found ? *found : vardle::Json();
  PersonEntries entries{.name = storedText(data, "name"),
                        .role = storedText(data, "role"),
                        .team = storedText(data, "team"),
                        .email = storedText(data, "email")};
  entries.company = details::personCompanyOf(person).value_or("");
  if (const auto birthday = details::personBirthdayOf(person))
    entries.birthday = i18n::birthdayInput(*birthday);
  const details::BirthdayReminder reminder = details::personBirthdayReminderOf(person);
  entries.reminder = reminder.enabled ? static_cast<int>(reminder.daysBefore) : kNoReminder;
  return entries;
}

// Returns a text key that the caller translates, or nullopt if the entries can be saved. A blank
// birthday is accepted and means that there is none.
std::optional<std::string> entriesProblem(const PersonEntries& entries, std::chrono::year currentYear) {
  if (vardle::text::trimmed(entries.name).empty()) return kNameMissing;
  if (!vardle::text::trimmed(entries.birthday).empty() && !i18n::parseBirthday(entries.birthday, currentYear))
    return kBirthdayNotRecognised;
  return std::nullopt;
}

vardle::Json withEntries(const vardle::Json& person, const PersonEntries& entries,
                         std::chrono::year currentYear) {
  vardle::Json state = person;
  vardle::Json data = state["data"];
  data.mutableObject().set("name", vardle::Json(std::string(vardle::text::trimmed(entries.name))));
  data.mutableObject().set("role", trimmedOrNull(entries.role));
  data.mutableObject().set("team", trimmedOrNull(entries.team));
  data.mutableObject().set("email", trimmedOrNull(entries.email));
  state.mutableObject().set("data", std::move(data));

  // Unreadable text gives nullopt just like a blank field, and would therefore remove a stored
  // birthday. entriesProblem rules this out when it is called first with the same year.
  const std::optional<details::Birthday> birthday = i18n::parseBirthday(entries.birthday, currentYear);
  std::optional<std::int64_t> days;
  std::optional<bool> enabled;
  if (birthday) {
    enabled = entries.reminder != kNoReminder;
    // Switching the reminder off keeps the stored lead time: with 3 days stored and "Keine
    // Erinnerung" chosen, enabled is false and days stays 3.
    days = *enabled ? entries.reminder : details::personBirthdayReminderOf(state).daysBefore;
  }
  vardle::Json detailed = details::withPersonDetails(
      state, birthday, !birthday, std::string(vardle::text::trimmed(entries.company)), days, enabled);
  if (!birthday) {
    // Without a birthday its reminder goes too.
    const vardle::Json& extensions = detailed["extensions"];
    const vardle::Json* own = extensions.isObject() ? extensions.find(details::kPersonExtension) : nullptr;
    if (own && own->isObject() && own->find("birthdayReminder")) {
      vardle::Json kept = *own;
      kept.mutableObject().erase("birthdayReminder");
      // extensions and own point into detailed, so the change is made on copies and set only at
      // the end.
      vardle::Json changed = extensions;
      // If the reminder was the only member, the whole extension entry goes, so no empty object
      // stays behind.
      if (kept.asObject().empty())
        changed.mutableObject().erase(details::kPersonExtension);
      else
        changed.mutableObject().set(details::kPersonExtension, std::move(kept));
      detailed.mutableObject().set("extensions", std::move(changed));
    }
  }
  return detailed;
}

}  // namespace qavro::people
