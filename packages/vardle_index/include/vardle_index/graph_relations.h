#pragma once

// Relations that only the search index has worked out, read straight from a
// published index file for the workspace graph, and the site key of a web
// address that document indexing stores.
//
// Kinds reported, each as (kind, source id, target id), ids as stored:
//   0 reference     source_document_id -> target_id   (indexed_references)
//   1 person        document_id -> person_id          (indexed_document_people,
//                                                      relation not "participant")
//   2 term mention  document_id -> term_id            (indexed_mentions, not ignored)
//   3 web site      document_id -> "web:" + site      (indexed_web_links)
//
// The file is opened read-only on a connection of its own (no set-up of the
// index connection runs), waiting up to 5000 ms for a writer's lock. Rows
// reach the callback as they are read; nothing is collected. A missing file
// reports nothing. A file that cannot be opened or read, a lock held too
// long, a column that is not a text, or a failing callback ends the read
// with that failure (db::SqliteError, std::runtime_error, or the callback's
// own) once the file is closed; relations reported before stay reported.
//
// Threads: any thread; nothing is shared between calls.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_domain/json.h"

namespace vardle::graph_relations {

enum RelationKind : int { reference = 0, person = 1, termMention = 2, webSite = 3 };

// Ids bound per statement.
inline constexpr std::size_t kRelationIdChunk = 400;

using RelationCallback = std::function<void(int kind, const std::string& source, const std::string& target)>;

// All relations of the index, kinds in order 0 to 3. The number reported.
std::int64_t readGraphRelations(const std::filesystem::path& indexFile, const RelationCallback& report);

// The relations from the documents `ids` (kinds 0 to 3) and, with
// `alsoIncoming`, those pointing at them (kinds 0 to 2) whose source is not
// among the ids (those were reported as outgoing). Ids are bound at most 400
// per statement. An empty list reports nothing and opens no file.
std::int64_t readGraphRelationsOf(const std::filesystem::path& indexFile, const std::vector<std::string>& ids,
                                  const RelationCallback& report, bool alsoIncoming);

// The site key of a web address: the lower-case host of an "http" or
// "https" address (user info dropped; an IPv6 literal keeps its brackets;
// percent escapes decoded), without one trailing "." and without a leading
// "www." when more follows, then ":" and the port when it is not the
// scheme's default. None for anything else: not a text, another scheme, no
// host, a port beyond 65535, a malformed escape or character. Never fails.
std::optional<std::string> webSiteOf(const Json& value);
std::optional<std::string> webSiteOf(std::string_view address);

}  // namespace vardle::graph_relations
