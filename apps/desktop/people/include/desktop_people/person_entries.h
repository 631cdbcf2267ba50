#pragma once

// The entries of the person dialog and what they make of a person: the
// initial texts of a stored person, the check of what the user typed, and
// the person state the entries give.
//
// A person's data holds `name` (trimmed, never empty), `role`, `team` and
// `email` (trimmed texts, null when empty; an e-mail is not checked and may
// hold any character), `descriptionDocumentId` and `archived` (never changed
// here). The details live in the extension "qavro.person": `company`
// (trimmed, absent when empty), `birthday` and `birthdayReminder`.
//
// Pure functions; the current year comes from the caller.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "vardle_domain/json.h"

namespace qavro::people {

inline constexpr char kNameMissing[] = "Bitte einen Namen eingeben.";
inline constexpr char kBirthdayNotRecognised[] = "Geburtstag nicht erkannt. Beispiel: 17.05.1990 oder 17.05.";
// The reminder choice that turns the birthday reminder off.
inline constexpr int kNoReminder = -1;

struct PersonEntries {
  std::string name;
  std::string role;
  std::string company;
  std::string team;
  std::string email;
  std::string birthday;
  int reminder = 0;  // 0, 1, 3, 7 days before, or kNoReminder

  friend bool operator==(const PersonEntries&, const PersonEntries&) = default;
};

// A new person with an empty name, created and updated at `at` (ISO-8601 UTC).
vardle::Json newPersonState(const std::string& id, const std::string& at);

// The texts the dialog starts with: the stored name, role, team and e-mail
// (empty for null), the company, the birthday as the input field writes it
// (in the interface language) and the reminder's days when it reads as
// enabled, else kNoReminder.
PersonEntries entriesOf(const vardle::Json& person);

// The dialog's complaint about the entries (a German source text), or none.
std::optional<std::string> entriesProblem(const PersonEntries& entries, std::chrono::year currentYear);

// `person` with the entries written in: data fields trimmed (empty ones
// null), the company and birthday through the person details; with a
// birthday the reminder is on with the chosen days, or off (its days kept)
// for kNoReminder; without one both are removed. Other extensions, other
// keys of "qavro.person" and `updatedAt` stay. The entries must have passed
// `entriesProblem`.
vardle::Json withEntries(const vardle::Json& person, const PersonEntries& entries,
                         std::chrono::year currentYear);

}  // namespace qavro::people
