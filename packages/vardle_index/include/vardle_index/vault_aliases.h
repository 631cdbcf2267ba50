#pragma once

// The alias definitions of a vault's terms, their stored form and digest,
// and the matcher kept per thread for stored definitions.
//
// Definitions are collected in the graph's bulk order from every object with
// exactly one head whose state is a live term ("term", `deletedAt` null):
// first the term's own name (not exact, the term's scope, no alias scope),
// then each alias in stored order (exact when its `matchPolicy` is "exact",
// the term's scope and the alias's own `scope`). A head that is a document
// delta belongs to a document and is passed over without loading its state;
// states of other objects are released again after the look. Their stored form is
// alias_mentions::encodeAliasDefinitions (compact, scope ids sorted), so
// equal vault content gives equal text and digest.
//
// Failures: a live term whose `scope` is not a map (or its id lists not
// lists of texts), whose `name` is not a text, or an alias that is no map or
// whose `id` or `text` is not a text fails the collection with TypeError;
// failures to load a state propagate.
//
// The matcher cache: one slot per thread (key and matcher), starting empty,
// replaced by `matcherFor`, never grown. Matchers are shared read-only.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_index/alias_mentions.h"
#include "vardle_storage/graph/vault_graph.h"

namespace vardle::search_index {

// `index_meta` keys of the stored definitions and their digest.
inline constexpr char kAliasDefinitionsKey[] = "alias_definitions";
inline constexpr char kAliasDefinitionsDigestKey[] = "alias_definitions_digest";

std::vector<alias_mentions::AliasDefinition> aliasDefinitionsOf(const VaultGraph& graph);

// 64 lower-case hex digits of the SHA-256 of the text's UTF-8 bytes.
std::string definitionsDigest(std::string_view text);

// A matcher over the graph's definitions.
std::shared_ptr<const alias_mentions::AliasMatcher> buildMatcher(const VaultGraph& graph);

// The slot's matcher when it holds `key`, else null.
std::shared_ptr<const alias_mentions::AliasMatcher> cachedMatcher(std::string_view key);

// The slot's matcher for `key`, or one built from the stored definitions
// `jsonText` (alias_mentions::decodeAliasDefinitions), which then takes the
// slot. A text that does not decode fails with the decoder's FormatError and
// leaves the slot as it was.
std::shared_ptr<const alias_mentions::AliasMatcher> matcherFor(std::string_view jsonText,
                                                               std::string_view key);

}  // namespace vardle::search_index
