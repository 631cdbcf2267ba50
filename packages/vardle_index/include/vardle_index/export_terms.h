#pragma once

// Writing out abbreviations for export: at the first mention of a term in a
// document (in block order) whose text abbreviates the term's name, " (" +
// name + ")" is inserted after the mention, unless the name already stands
// in brackets right after it or right before it. Each term is handled at
// most once per document: at that first qualifying mention, written out or
// not; later mentions stay short.
//
// The definitions come from the stored alias definitions of a published
// index ("alias_definitions" in `index_meta`), read through a read-only
// connection of its own that waits up to 5000 ms for a writer's lock, so an
// export can run while the index is updated or published.
//
// Document data is the `data` of a document as stored: "blocksById",
// "rootBlockIds", "projectIds", "primaryProjectId", "topicIds"; each block
// with "children", "runs" and "extensions". Blocks are visited depth first
// from the root ids (strings only), each block before its children, each id
// at most once (children that form a cycle end the branch; ids without a
// block are passed over), so blocks unreachable from the roots stay as they
// are. Mentions are recognised in the block's eligible text (code, link
// texts, reference labels and paths masked, alias_mentions.h) with the
// document's projects and topics; ambiguous ones, ignored ones (the block's
// ignore marks) and those of a term without a name among the definitions
// are passed over. A block whose runs cannot be read is left as it is.
//
// Results: the document data with the insertions, or the very value passed
// in (the same representation) when nothing was inserted. Values are
// copy-on-write, so the data passed in never changes.
//
// Threads: any; nothing is shared between calls. These calls block on the
// file; exports run them in their worker.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_index/alias_mentions.h"

namespace vardle::export_terms {

// The key of the stored definitions in `index_meta`.
inline constexpr char kAliasDefinitionsMetaKey[] = "alias_definitions";

// The document data with its terms written out at first use, or `data`
// unchanged when the index holds no definitions, is missing, or cannot be
// opened or read. Fails only as `readStoredAliasDefinitions` does.
Json expandTermsForExport(const std::filesystem::path& indexFile, const Json& data);

// The stored definitions of the index file: none when the file does not
// exist, when any SQLite step fails (opening included) or when it holds no
// definitions. A stored list of the wrong shape fails with FormatError
// (alias_mentions.h); the database is closed on every path.
std::optional<std::vector<alias_mentions::AliasDefinition>> readStoredAliasDefinitions(
    const std::filesystem::path& indexFile);

// The expansion proper (see above). `data` of another shape than an object
// with a "blocksById" object and a "rootBlockIds" list is returned as it is.
Json expandAbbreviations(const Json& data, const std::vector<alias_mentions::AliasDefinition>& definitions);

// Whether `shortText` abbreviates `longText`: it is not empty, shorter, not
// equal ignoring case and holds no white space; then yes when it holds at
// least 2 upper-case letters (Unicode Lu), else when twice its length is
// less than the long text's. Lengths count UTF-16 code units.
bool isAbbreviationOf(std::u16string_view shortText, std::u16string_view longText);
bool isAbbreviationOf(std::string_view shortText, std::string_view longText);

// Whether `name` is already written out beside the mention [start, end) of
// `text`: the text after it is optional white space, "(", optional white
// space, the name, optional white space and ")"; or the text before it ends
// with the name, optional white space, "(" and optional white space. The name
// is compared ignoring case, as a plain text (no pattern is made of it), in
// time linear in its length.
bool _writtenOut(std::u16string_view text, std::size_t start, std::size_t end, std::u16string_view name);

// Splices `insertion` into the run that holds the character before `offset`
// of the runs' visible text (text and link runs count their text, reference
// runs their shown label, other kinds nothing): the first run that starts
// before `offset` and ends at or after it. Only a "text" run takes it (with
// its marks); false and no change otherwise, or when `runs` is no list.
bool _insertAt(Json& runs, std::int64_t offset, std::u16string_view insertion);

}  // namespace vardle::export_terms
