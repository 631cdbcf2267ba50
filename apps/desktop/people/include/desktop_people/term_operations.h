#pragma once

// What the terms section does with suggestions of the search index, over
// the people's commit road (people_operations.h) and the entity dialog
// (collection_operations.h):
//
//   dismissedSuggestions  the dismissed keys of the workspace settings
//                         (term_suggestions.h); none without settings. A
//                         malformed extension (from another replica) reads
//                         as what can be read, with one log line
//                         "term_suggestions" "malformed" per settings
//                         revision.
//   changeDismissed       adds or removes one key: the guard (an operation
//                         runs or the vault is read-only: nothing), the save
//                         of the open documents, the settings' single head,
//                         "dismiss_term_suggestion" or
//                         "restore_term_suggestion" expecting that head, the
//                         reload. Without settings or a writer, or when the
//                         key is already so: nothing. A failure (a stale
//                         head, damaged settings) says "Speichern
//                         fehlgeschlagen: {0}" and stores nothing.
//   adopt                 the term dialog: for the existing term the
//                         suggestion names (when it is still a term of the
//                         vault) with the key as a new alias, else a new
//                         term named the written-out form (or the key)
//                         with the key as its alias. The saved term's id,
//                         none when cancelled or refused.
//   editAliasExpansion    the dialog "Alias · {0}" (440 wide) for one alias
//                         of a term with one head: "term-alias-match-policy"
//                         ("exact" / "folded"), the trigger
//                         "term-expansion-trigger" (Enter saves), the boxes
//                         "term-expansion-enabled" and
//                         "term-expansion-reference", the error line
//                         "alias-expansion-error", "alias-expansion-cancel"
//                         and "alias-expansion-save". The trigger is trimmed
//                         and must be 2–32 units without white space
//                         ("Trigger: 2–32 Zeichen ohne Leerraum."); the
//                         alias's `expansion` becomes null when it equals
//                         what the alias follows anyway. Committed as
//                         "edit_alias_expansion" on the head read at
//                         opening; a failure is judged by the reloaded vault
//                         (the same state apart from `updatedAt` counts as
//                         saved), else the dialog stays with "Änderung nicht
//                         gespeichert. Eingaben bleiben erhalten.". Nothing
//                         opens while an operation runs, in a read-only
//                         vault, without a writer or without the alias.
//   openSample            opens the sample's document at its block when the
//                         document has one head; otherwise says "Fundstelle
//                         ist veraltet. Der Suchindex wird aktualisiert."
//                         and asks for an index update.
//
// Threads: user-interface thread only; every future settles there.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop_device/async_result.h"
#include "desktop_people/collection_operations.h"
#include "desktop_people/people_operations.h"
#include "desktop_people/person_names.h"
#include "desktop_people/term_suggestions.h"
#include "vardle_index/term_suggestions.h"

class QWidget;

namespace qavro::people {

inline constexpr char kStaleSample[] = "Fundstelle ist veraltet. Der Suchindex wird aktualisiert.";

struct TermOperationHooks {
  // Asks the search index for an update.
  std::function<void()> scheduleIndex;
  // Switches to the documents section and opens the document at the block.
  std::function<void(const std::string& documentId, const std::string& blockId)> openDocument;
  // The preference that terms insert aliases as links (default false).
  std::function<bool()> aliasesAsLinks;
  // Writes one line of the operation log.
  std::function<void(const std::string& operation, const std::string& outcome)> log;
};

class TermOperations : public std::enable_shared_from_this<TermOperations> {
 public:
  static std::shared_ptr<TermOperations> create(std::shared_ptr<PeopleOperations> road,
                                                std::shared_ptr<CollectionOperations> collections,
                                                TermOperationHooks hooks);
  TermOperations(const TermOperations&) = delete;
  TermOperations& operator=(const TermOperations&) = delete;

  term_suggestions::DismissedKeys dismissedSuggestions();
  device::AsyncResult<bool> changeDismissed(const std::string& key, bool dismissed);
  device::AsyncResult<std::optional<std::string>> adopt(
      QWidget* place, const vardle::search_index::TermSuggestion& suggestion);
  void openSample(const vardle::search_index::TermSuggestionSample& sample);
  // Completes when the dialog has closed (or never opened).
  device::AsyncResult<void> editAliasExpansion(QWidget* place, const std::string& termId,
                                               const std::string& aliasId);

 private:
  class AliasDialog;
  void submitAlias(const std::shared_ptr<AliasDialog>& dialog);
  bool aliasesAsLinks() const { return hooks_.aliasesAsLinks && hooks_.aliasesAsLinks(); }
  TermOperations(std::shared_ptr<PeopleOperations> road, std::shared_ptr<CollectionOperations> collections,
                 TermOperationHooks hooks);

  std::shared_ptr<PeopleOperations> road_;
  std::shared_ptr<CollectionOperations> collections_;
  TermOperationHooks hooks_;
  PersonNames names_;
  std::string malformedLogged_;  // the settings revision last logged as malformed
};

}  // namespace qavro::people
