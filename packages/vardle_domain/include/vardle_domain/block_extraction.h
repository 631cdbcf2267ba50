#pragma once

// Taking blocks out of a document and filing them in another one.
//
// Moving (extract) takes the chosen blocks with their whole subtrees, under
// their existing ids, out of the source and leaves one paragraph with a
// reference to the target in their place; references to the moved blocks
// from elsewhere keep working because the ids stay. Copying leaves the chosen
// blocks in place, gives the target copies under new ids and puts the
// reference paragraph right after the chosen blocks. Either way the source
// gains a "relates_to" relation to the target and the target a
// "derived_from" relation to the source.
//
// All operations are pure: they return the changed source and the target and
// write nothing. Inputs are never changed (values are shared and copied on
// write). `updatedAt` is left as it was; the commit stamps it.
//
// Failures are FormatError with fixed messages:
//   "Invalid task result extraction", "Invalid task result copy",
//   "Invalid target document", "Primary project is not selected",
//   "Block cycle", "Missing result block",
//   "Target already owns a result block",
//   "Duplicate or cyclic block ownership", "Missing source block",
//   "Invalid selected blocks", "Overlapping selected block subtrees".

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_worker/clock.h"

namespace vardle::block_extraction {

// The project and topic filing of a new target note.
struct Filing {
  std::optional<std::string> primaryProjectId;
  std::vector<std::string> projectIds;
  std::vector<std::string> topicIds;
};

// Where new ids and the creation time of a new target come from. An empty
// function means fresh random ids (`ids::newVaultId`); the clock's wall time
// stamps a new target (a null clock: the system clock).
struct Sources {
  std::function<std::string()> newId;
  std::shared_ptr<const worker::Clock> clock = worker::systemClock();
};

// The changed source first, then the target (new or extended).
struct ExtractionResult {
  Json source;
  Json target;
};

// `target` is the existing target document, or null to make a new note with
// the (trimmed) `title` and `filing` under `targetId`.

// Moves / copies chosen children of a block of type "task".
ExtractionResult extractTaskResults(const Json& source, std::string_view taskBlockId,
                                    const std::vector<std::string>& selectedIds, std::string_view targetId,
                                    std::string_view title, const Filing& filing, const Json& target,
                                    const Sources& sources = {});
ExtractionResult copyTaskResults(const Json& source, std::string_view taskBlockId,
                                 const std::vector<std::string>& selectedIds, std::string_view targetId,
                                 std::string_view title, const Filing& filing, const Json& target,
                                 const Sources& sources = {});

// Moves / copies chosen children of any block.
ExtractionResult extractChildBlocks(const Json& source, std::string_view parentBlockId,
                                    const std::vector<std::string>& selectedIds, std::string_view targetId,
                                    std::string_view title, const Filing& filing, const Json& target,
                                    const Sources& sources = {});
ExtractionResult copyChildBlocks(const Json& source, std::string_view parentBlockId,
                                 const std::vector<std::string>& selectedIds, std::string_view targetId,
                                 std::string_view title, const Filing& filing, const Json& target,
                                 const Sources& sources = {});

// Moves / copies chosen root blocks.
ExtractionResult extractRootBlocks(const Json& source, const std::vector<std::string>& selectedIds,
                                   std::string_view targetId, std::string_view title, const Filing& filing,
                                   const Json& target, const Sources& sources = {});
ExtractionResult copyRootBlocks(const Json& source, const std::vector<std::string>& selectedIds,
                                std::string_view targetId, std::string_view title, const Filing& filing,
                                const Json& target, const Sources& sources = {});

// Moves (or copies when `copy`) blocks from anywhere in the tree, none inside
// another's subtree. Each chosen block leaves its own reference paragraph
// under its own parent; the target receives them in document order. When
// copying, references between the chosen subtrees follow the copies.
ExtractionResult extractArbitraryBlocks(const Json& source, const std::vector<std::string>& selectedIds,
                                        std::string_view targetId, std::string_view title,
                                        const Filing& filing, bool copy, const Json& target,
                                        const Sources& sources = {});

}  // namespace vardle::block_extraction
