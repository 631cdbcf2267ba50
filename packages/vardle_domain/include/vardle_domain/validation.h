#pragma once

// Semantic rules of aggregates that the contract schema cannot express: one
// block tree per document, table nesting, real task and meeting dates, web
// card snapshots, block ownership across documents and acyclic topics.
//
// Every check either returns or throws FormatError whose message names the
// first rule broken; nothing is repaired. The checks hold no state between
// calls and may run in any thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "vardle_domain/json.h"

namespace vardle::contract_schema {
class MatchMemo;
}  // namespace vardle::contract_schema

namespace vardle::validation {

// Blocks nest at most this deep: roots are at depth 0, and a stored tree with
// a block deeper than this is refused ("Block tree too deep").
inline constexpr int kMaxBlockDepth = 128;

// Checks one aggregate state. Unless `contractChecked` (the caller already
// matched the state against the "aggregate" contract definition), the
// contract is checked first.
void validateAggregate(const Json& state, bool contractChecked = false);
// The same with the contract checked, consulting and teaching `memo`: for
// the states of one object's history, which share most of their blocks.
void validateAggregate(const Json& state, contract_schema::MatchMemo& memo);

// The last block tree of one object's states that passed the block rules
// (one tree per document, nesting, task, attachment and web card blocks,
// runs): a later state of the same history whose tree is that very one (the
// same root ids, and member for member in the same order the same ids
// holding the very same block values, shared rather than equal) passes
// them too, since they look at nothing else, and is not walked again. Holds
// the tree it remembers, so that its values stay what they were. One
// thread at a time.
class BlockTreeMemo {
 public:
  // Whether the tree of `rootIds` and `blocksById` is the one remembered.
  bool knows(const Json& rootIds, const Json& blocksById) const noexcept;
  // Remembers a tree that passed the block rules (the caller vouches).
  void remember(const Json& rootIds, const Json& blocksById);
  // Remembers the tree of `state` when it is a document shaped as one (for
  // a state known to pass `validateAggregate`: the caller vouches); else
  // changes nothing.
  void rememberTreeOf(const Json& state);

 private:
  Json rootIds_;
  Json blocksById_;
};

// validateAggregate with `memo`, with the block rules of a document whose
// tree `trees` knows taken as passed and, when they are walked and pass,
// its tree remembered there. Every other check runs as without `trees`.
void validateAggregate(const Json& state, contract_schema::MatchMemo& memo, BlockTreeMemo& trees);

// Teaches `memo` that every block of `state` (each object among the members
// of a document's `data.blocksById`) matched the contract, without matching
// any: for a state known to pass `validateAggregate` (the caller vouches),
// whose blocks later states of the object share, so that validating those
// with `memo` matches only the blocks they changed. Only the block
// definition is taught, at the depth at which the contract applies it to
// those members when it checks a document: that is the one path the
// "aggregate" definition takes to them, so a document that passes matched
// each block there. That depth is found once per process, by validating a
// small document with a memo of its own; when it finds none (a contract
// that no longer reaches blocks that way), nothing is taught. States of
// other kinds, and anything not shaped as a document, teach nothing.
// Nothing throws but allocation failure.
void learnValidatedBlocks(const Json& state, contract_schema::MatchMemo& memo);

struct TopicIdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view id) const noexcept { return std::hash<std::string_view>{}(id); }
};

// Topic id to its parent topic id (nullopt for a root topic).
using TopicParents =
    std::unordered_map<std::string, std::optional<std::string>, TopicIdHash, std::equal_to<>>;

// Fails with "Topic hierarchy contains a cycle" when following parents from
// some topic returns to it. A parent that is not a key ends the walk.
void validateTopicHierarchy(const TopicParents& topicParents);

// The rules that span all current objects of a vault, fed one state at a time
// so that a whole vault never needs to be in memory: no block id of a live
// document may be claimed by another live document or equal a current
// object's id, and live topics form no cycle. Only the two id maps are kept.
class CurrentOwnersCheck {
 public:
  // `objectIds`: the ids of the vault's current objects (exactly one head),
  // trashed ones included. Must outlive the check.
  explicit CurrentOwnersCheck(const std::unordered_set<std::string>& objectIds);

  // Takes the next current state; fails with "Block has multiple current
  // owners" as soon as a block is claimed twice.
  void add(const Json& state);

  // Checks the topic hierarchy of every live topic added.
  void finish() const;

 private:
  const std::unordered_set<std::string>& objectIds_;
  std::unordered_map<std::string, std::string> blockOwners_;
  TopicParents topicParents_;
};

// Yields the next state, or nullopt at the end of the sequence.
using StateSource = std::function<std::optional<Json>()>;

// Runs `CurrentOwnersCheck` over every state that `nextState` yields.
void validateCurrentOwnersStreaming(const std::unordered_set<std::string>& objectIds,
                                    const StateSource& nextState);

}  // namespace vardle::validation
