#pragma once

// Document types, templates and the blueprints that new documents start from.
//
// A blueprint is the `data` object of a document without its relations and
// parent. The operations here only build values; committing them is the
// caller's business. Each takes the time (the wall-clock instant written as
// `createdAt`/`updatedAt`) and a source of fresh ids as arguments so that
// callers (and tests) decide both.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "vardle_domain/json.h"
#include "vardle_worker/clock.h"

namespace vardle::document_templates {

// Yields a fresh lower-case UUID on each call.
using IdSource = std::function<std::string()>;

// The source of random ids used when the caller passes none.
const IdSource& randomIds();

// A new aggregate of `kind`: schema version 1, created and updated at
// `stamp`, not deleted, with `extensions` (none unless given); members in
// their stored order. Every new aggregate's envelope is built here.
Json newAggregate(std::string id, std::string_view kind, const std::string& stamp, Json data,
                  Json extensions = Json::object());

// The data of a new, unfiled document: no projects, topics, tags, parent,
// meeting or relations; members in their stored order.
Json newDocumentData(std::string_view title, std::string_view documentType, Json rootBlockIds,
                     Json blocksById);

// The built-in base types, in their listing order.
inline constexpr std::array<std::string_view, 4> kBaseTypes = {"note", "knowledge", "meeting", "decision"};

// Icon ids a custom document type may carry; any other becomes "note".
inline constexpr std::array<std::string_view, 8> kIconIds = {"note",      "book", "event",     "gavel",
                                                             "lightbulb", "flag", "checklist", "chat"};

struct Placeholder {
  std::string_view kind;
  std::string_view token;
};

// The placeholder tokens that instantiation fills, in the order in which they
// are replaced. They are German in every interface language.
inline constexpr std::array<Placeholder, 3> templatePlaceholders = {{
    {"date", "{{Datum}}"},
    {"title", "{{Titel}}"},
    {"project", "{{Projekt}}"},
}};

struct InstantiatedTemplate {
  Json state;  // the new document aggregate
  // Task dates, recurrences and reminders cleared from the blueprint: each
  // `due`, `plannedDate` and `recurrence` that was set counts 1, each reminder 1.
  std::int64_t droppedSchedules = 0;
};

// A new `document_type` aggregate; its key is "custom-" and the first eight
// characters of its own id. Throws ArgumentError "Unknown base type".
Json documentTypeState(worker::Instant now, std::string_view baseType, std::string_view iconId,
                       std::string_view name, const std::optional<std::string>& templateId,
                       const IdSource& newId = randomIds());

// A new `template` aggregate holding `blueprint` and the placeholders it uses.
// With `id` given, that id is the aggregate's (the caller replacing a
// template's content restores its `createdAt` and `extensions` itself).
Json templateState(worker::Instant now, const Json& blueprint, std::string_view name,
                   const std::optional<std::string>& id = std::nullopt, const IdSource& newId = randomIds());

// The placeholder records ({kind, token}) of every token that occurs anywhere
// in the blueprint, in table order.
Json usedPlaceholders(const Json& blueprint);

// The document's data with `relations` emptied and `parentDocumentId` null.
Json blueprintFromDocument(const Json& documentState);

// The built-in blueprint of a document type key: level-2 headings each
// followed by an empty paragraph for "knowledge", "decision" and "meeting";
// one empty paragraph for anything else.
Json builtInBlueprint(std::string_view documentType, const IdSource& newId = randomIds());

// A new document from a blueprint: fresh block and reference ids, filled
// placeholders, task schedules dropped and tasks reset to "todo", and an
// all-day meeting on `date` for meetings. Throws TypeError on a malformed
// blueprint.
InstantiatedTemplate instantiateBlueprint(const Json& blueprint, std::string_view baseType,
                                          std::string_view date, worker::Instant now,
                                          const std::optional<std::string>& projectName,
                                          std::string_view timeZone, std::string_view title,
                                          const IdSource& newId = randomIds());

// The state with another document type; a document becoming a meeting gets an
// empty all-day meeting on `date` when it has none. The envelope is unchanged.
Json withDocumentType(const Json& documentState, std::string_view documentType, std::string_view baseType,
                      std::string_view date, std::string_view timeZone);

// Custom type key to its base type.
using CustomBaseTypes = std::unordered_map<std::string, std::string>;

// The base type of any document type key: a base type itself, else the custom
// type's base, else (unknown, deleted or not a string) "note".
std::string baseDocumentTypeOf(const Json& documentType, const CustomBaseTypes& customBaseTypes);

// yyyy-mm-dd as dd.mm.yyyy; a text without exactly three dash-separated parts
// comes back unchanged. Parts are neither checked nor padded.
std::string germanDate(std::string_view isoDate);

}  // namespace vardle::document_templates
