#pragma once

// The states behind the projects, topics and terms dialog and the ready-made
// project: a new entity, what a save turns the dialog's entries into, the
// parent test, the alias input's duplicate check and the six objects of the
// project template. Plain functions over JSON states; the dialog and the
// operations around them live in collection_operations.h.
//
// Kinds are "project", "topic" and "term". Texts are trimmed with the
// domain's trimming (vardle_domain/text_trim.h); alias duplicates of the
// input are compared in the Unicode default lower case, independent of the
// locale; the save's own alias check compares exactly.
//
// Threads: any; nothing here touches more than its arguments.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/graph/entity_structure.h"

namespace qavro::people {

// Texts the dialog and the save show (German source texts for l10n::tr).
inline constexpr char kCollectionRefused[] = "Eintrag hat einen Konflikt oder ist nicht verfügbar.";
inline constexpr char kNameOrParentInvalid[] = "Name oder übergeordnetes Thema ungültig.";
inline constexpr char kAliasesInvalid[] = "Aliasse müssen eindeutig und nicht leer sein.";
inline constexpr char kAliasTaken[] = "„{0}“ gibt es schon.";
inline constexpr char kSavedViewStale[] = "Gespeichert; Ansicht konnte nicht aktualisiert werden.";

// "Projekt", "Thema" or "Begriff" (untranslated source words).
const char* collectionKindWord(const std::string& kind);

// The eight fixed symbols in row order and the colour tokens in row order
// (the first, none, is the swatch without colour).
const std::vector<std::string>& collectionSymbolIds();
const std::vector<std::optional<std::string>>& collectionColourTokens();

// A new entity of `kind` named `name` (kept as given) at `now` (an ISO-8601
// UTC text): schema 1, no deletion, empty extensions and the kind's data.
vardle::Json newCollectionEntity(const std::string& kind, const std::string& id, const std::string& now,
                                 const std::string& name = {});

// The entity structure the dialog works with (the read model's kinds and
// parents).
struct StructureSnapshot {
  std::map<std::string, std::string> kinds;    // active project or topic -> kind
  std::map<std::string, std::string> parents;  // child -> parent
};

// Whether `candidate` may become the parent of `entityId` (empty for a new
// entity): not the entity itself, an active project or topic, and not below
// the entity.
bool validCollectionParent(const std::string& entityId, bool creating, const std::string& candidate,
                           const StructureSnapshot& snapshot);

// What the dialog holds besides the working copy. Parents are ids, the
// empty text for the top level.
struct CollectionEntries {
  std::string name;
  std::string description;
  // Projects and topics.
  bool archived = false;
  std::optional<std::string> iconId;
  std::optional<std::string> colorToken;
  vardle::entity_structure::EntityPlan plan;         // goal untrimmed
  vardle::entity_structure::EntityPlan openingPlan;  // as read at opening
  std::string openingParent;
  std::string chosenParent;
  // Terms: the shown rows of stored aliases (alias id, row text), the rows of
  // new aliases, the text still in the alias input, the scope and expansion.
  std::vector<std::pair<std::string, std::string>> keptAliases;
  std::vector<std::string> newAliases;
  std::string aliasInput;
  std::set<std::string> projectScope;
  std::set<std::string> topicScope;
  bool expands = true;
  bool asLinks = false;
};

// The entries a dialog opens with for `working` (a new or stored state).
CollectionEntries collectionEntriesOf(const vardle::Json& working, bool aliasesAsLinks);

// New alias rows for the texts a term dialog starts with: each text that no
// stored alias has exactly (repeats each get a row).
std::vector<std::string> openingAliasRows(const vardle::Json& working, const std::vector<std::string>& texts);

// The alias error for adding `input` beside the shown rows, none when it may
// be added; an input of blanks is neither (check it first: `trimmed` empty).
std::optional<std::string> aliasInputProblem(const CollectionEntries& entries, const std::string& input);

struct CollectionSave {
  std::optional<vardle::Json> state;  // none: `problem` says why
  std::string problem;                // an untranslated source text
};

// The state a save writes from `working` (the dialog's copy) and
// `entries`; `snapshot` is the structure read for the save (the chosen
// parent, when changed, must be valid in it; `creating` for a new entity);
// `newId` makes new alias ids.
CollectionSave collectionSaveState(const vardle::Json& working, const CollectionEntries& entries,
                                   const StructureSnapshot& snapshot, bool creating, bool aliasesAsLinks,
                                   const std::function<std::string()>& newId);

// The project template's six objects in commit order: the project named
// `name` (trimmed) under `parent` (of `parentKind`), the topics "Planung" and
// "Umsetzung" under it, and the notes "Kickoff", "Entscheidungen" and
// "Lessons learned" filed in it. `text` translates the fixed texts.
std::vector<vardle::Json> projectTemplateStates(const std::string& name,
                                                const std::optional<std::string>& parent,
                                                const std::optional<std::string>& parentKind,
                                                const std::string& now,
                                                const std::function<std::string()>& newId,
                                                const std::function<std::string(const char*)>& text);

}  // namespace qavro::people
