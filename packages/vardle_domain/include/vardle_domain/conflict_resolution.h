#pragma once

// What differs between the variants of an object in conflict, and the state
// composed from the user's choices for each differing field and block.
//
// Variants are two or more aggregate states of one object, addressed by
// their index in the caller's list. Documents are composed block by block
// from a starting variant (`composeBlockResolution`); every other kind by its
// top-level fields (`composeFieldResolution`). Values are compared by their
// canonical JSON text, so a missing value equals null.
//
// Everything is pure: the inputs are never changed (values are shared and
// copied on write) and nothing is written. Every composed state has passed
// `validation::validateAggregate` before it is returned; a composition the
// aggregate rules refuse fails with their error instead.
//
// Failures are FormatError with the fixed texts
//   "Invalid conflict resolution input", "Invalid field choice",
//   "Invalid manual field text", "Invalid manual block text",
//   "Chosen variant has no such block",
// the validation error, TypeError when a variant's `data`, `blocksById` or
// `rootBlockIds` has the wrong type, and ArgumentError "Block choice names no
// variant" for a block choice past the last variant.
//
// Threads: synchronous and stateless.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "vardle_domain/json.h"

namespace vardle::conflict_resolution {

// A top-level data field whose values differ: one value per variant, null
// where the variant lacks the field.
class FieldDifference {
 public:
  FieldDifference(std::string fieldName, std::vector<Json> fieldValues)
      : fieldName_(std::move(fieldName)), fieldValues_(std::move(fieldValues)) {}
  const std::string& fieldName() const noexcept { return fieldName_; }
  const std::vector<Json>& fieldValues() const noexcept { return fieldValues_; }

 private:
  std::string fieldName_;
  std::vector<Json> fieldValues_;
};

// A block that differs: per variant its block without `children`, or null
// where the variant has no such block.
class BlockDifference {
 public:
  BlockDifference(std::string blockId, std::vector<Json> blockVariants)
      : blockId_(std::move(blockId)), blockVariants_(std::move(blockVariants)) {}
  const std::string& blockId() const noexcept { return blockId_; }
  const std::vector<Json>& blockVariants() const noexcept { return blockVariants_; }
  bool inEveryVariant() const noexcept;

 private:
  std::string blockId_;
  std::vector<Json> blockVariants_;
};

// Choice values beside a variant index (0 .. variants - 1).
inline constexpr int kBothVersions = -1;  // blocks: keep the block and add the other version after it
inline constexpr int kLeaveOut = -2;      // blocks: drop the block, its children move up
inline constexpr int kOwnText = -3;       // an own text from `OwnTexts`

// Field name or block id to a choice. An id without a choice keeps the
// starting variant's value; a block the starting variant lacks is taken from
// the first variant that has it.
using Choices = std::map<std::string, int, std::less<>>;
// "field:<name>" or "block:<id>" to the text the user typed.
using OwnTexts = std::map<std::string, std::string, std::less<>>;
// A fresh lower-case UUID per call.
using IdSource = std::function<std::string()>;

// Fields of the variants' `data` (without "blocksById" and "rootBlockIds")
// whose values differ, sorted by field name in code-unit order.
std::vector<FieldDifference> fieldDifferences(const std::vector<Json>& variants);

// Blocks that differ in anything but their children, in combined tree
// order: each variant's tree in turn (depth first from its roots, at most 64
// levels below a root), each id once, at its first appearance. A block that
// differs only in its children is no difference; order and nesting come
// from the starting variant.
std::vector<BlockDifference> blockDifferences(const std::vector<Json>& variants);

// Starts from variant `startIndex` and applies the choices:
//   k >= 0  the block's content (everything but `children`) from variant k;
//   -1      the starting block stays and the first differing other version
//           follows it as a new block (fresh block id, fresh reference-run
//           ids, no children); like no choice when the start lacks the block;
//   -2      the block is left out; its children are appended at the END of
//           the list that held it (not in its place);
//   -3      the block's runs become one text run of the own text (no runs
//           for an empty text); refused for images and attachments.
// Field choices take a variant's value or (-3) the own text for a field
// whose values are all strings or null. A block the start lacks is placed
// after its predecessor in the variant it comes from, under the same parent
// when the result has that parent, else among the roots; first when the
// predecessor is not there.
Json composeBlockResolution(const std::vector<Json>& variants, const Choices& blockChoices,
                            const OwnTexts& ownTexts, const Choices& fieldChoices, int startIndex,
                            const IdSource& newId = {});

// Starts from variant 0 and takes each differing field from the chosen
// variant (removing it when that variant lacks it). Refuses variants of
// different objects or kinds, and fewer than two.
Json composeFieldResolution(const std::vector<Json>& variants, const Choices& fieldChoices);

}  // namespace vardle::conflict_resolution
