#pragma once

// The in-memory form in which a lean graph keeps its transaction records:
// a tagged value tree, about a third of the binary cache form's size for
// the records a lean open keeps.
//
// The bytes never leave the process (nothing stores them, and nothing reads
// bytes this process did not write), so the form may change with any build.
// What makes it small:
//   - the member keys and the fixed values that records repeat (kinds,
//     formats, block types) are one byte each, from a table built in;
//   - a text of exactly 64 lowercase hexadecimal digits (a hash) is kept as
//     its 32 bytes, and a lowercase identifier of the 8-4-4-4-12 form as its
//     16 bytes;
//   - a text met again in the same value refers to its first occurrence;
//   - short texts, small counts and small non-negative integers share their
//     tag byte with their length or value.
// Every other text is kept byte for byte, and uppercase or otherwise shaped
// hexadecimal texts as ordinary texts. Decoding gives the same value:
// member order, number kinds (an integer and the binary64 number of the same
// value stay apart, and a binary64 number keeps its bits) and texts.
//
// Stored bytes: a cache that keeps records in this form outside the process
// (the lean shards of the verified cache) stores `formId()` beside them and
// takes none whose id differs, so that bytes of another build's form are
// never decoded into a wrong value.
//
// The functions are pure and may run on any thread at once.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_domain/json.h"

namespace vardle::dense_record {

// Encodes a value. ArgumentError "Value nested too deeply for a binary cache
// value" when containers nest deeper than binary_value::kMaxNestingDepth, as
// the binary cache form refuses them.
std::string encode(const Json& value);

// Decodes bytes `encode` wrote. Every occurrence of one text met again
// shares one representation. Bytes it did not write fail with FormatError
// "Damaged in-memory record" (never a read outside the bytes).
Json decode(std::string_view bytes);

// Decodes bytes `encode` wrote with the members that `leftOut` names left
// out (asked with each member's key and the nesting depth of the map that
// holds it, 0 for the root), unless their value is null: their bytes are
// checked as `decode` checks them, but nothing of them is built. For a caller
// that needs a record's outline beside its bytes, not its whole value.
using LeftOut = bool (*)(std::string_view key, std::size_t depth);
Json decodeOutline(std::string_view bytes, LeftOut leftOut);

// The fields that registering a lean transaction reads, decoded from its
// bytes straight into flat values: no map or list is built for the
// transaction, its revisions or their payloads.
struct RecordOutline {
  struct Revision {
    // The record's `revisionHash` (a text), `objectId` and `parents` (null
    // when missing), and its payload's `baseRevisionHash` (null when
    // missing), whatever the payload's kind.
    Json revisionHash;
    Json objectId;
    Json parents;
    Json baseRevisionHash;
    // Whether the payload's `kind` is "document_delta".
    bool documentDelta = false;
  };
  // Texts.
  Json transactionId;
  Json transactionHash;
  std::vector<Revision> revisions;
  // Every payload's `spill` is missing, null, or a map whose `path` is this
  // same text (null when no revision spills); false when one is anything
  // else.
  bool spillsAgree = true;
  Json spillPath;

  // A document delta's base, else null (as the tree's deltaBaseOf gives).
  static const Json& deltaBaseOf(const Revision& revision) noexcept {
    return revision.documentDelta ? revision.baseRevisionHash : Json::null();
  }
};

// The outline of bytes `encode` wrote of a transaction shaped as one freshly
// read and checked: a map whose `transactionId` and `transactionHash` are
// texts, whose `requiredFeatures` is an empty list and whose `revisions` is
// a list of maps, each with a text `revisionHash`. None when the value is
// shaped otherwise (its bytes may then be sound or not: `decode` tells).
// The texts are those `decode` gives, an earlier text met again sharing one
// representation. Bytes it did not write fail as `decode` fails.
std::optional<RecordOutline> decodeRecordOutline(std::string_view bytes);

// Names this build's form: its version and a checksum of its built-in texts
// and tags. Equal ids decode each other's bytes to the same values.
const std::string& formId();

}  // namespace vardle::dense_record
