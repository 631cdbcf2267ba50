#pragma once

// The targets of the "[[" and "@" menus: every live document, project,
// topic, person and term of the open vault with a name, and the entries a
// typed query offers.
//
// A target's name is its summary's `name`, else its `title`; objects in
// conflict (more than one head), deleted ones and those without a name are
// left out. Names are matched folded (`foldLinkName`): lower case by the
// full mapping, then "ä", "ö", "ü" to "a", "o", "u" and "ß" to "ss" — and
// nothing else, so "muller" finds "Müller" and "Strasse" "Straße", but
// "Mueller" does not find "Müller".
//
// `LinkTargetCache` keeps the sorted list (by folded name, in UTF-16 code
// units; equal names by id) of one graph and one kind set: a new graph
// object or the other menu builds it again. It holds the graph weakly and
// compares it by shared identity, never by address, so a graph freed and
// another made at the same place is a new graph.
//
// `linkMatches`: for an empty query the first 30 targets; otherwise first
// the targets whose folded name starts with the folded, trimmed query (the
// walk stops at 30 of them), then those that contain it elsewhere (at most
// 30), together at most 30; never the open document.
//
// UI thread only (the cache); the functions are pure.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vardle {
class VaultGraph;
}

namespace qavro::editor_integration {

inline constexpr std::size_t kLinkMatchLimit = 30;

struct LinkTargetEntry {
  std::u16string folded;
  std::string name;
  std::string id;
  std::string kind;  // "document", "project", "topic", "person" or "term"
};

std::u16string foldLinkName(std::u16string_view text);
std::u16string foldLinkName(std::string_view utf8);

// The sorted targets of `graph` (people only with `peopleOnly`).
std::vector<LinkTargetEntry> collectLinkTargets(const vardle::VaultGraph& graph, bool peopleOnly);

class LinkTargetCache {
 public:
  const std::vector<LinkTargetEntry>& targetsOf(const std::shared_ptr<const vardle::VaultGraph>& graph,
                                                bool peopleOnly);

 private:
  std::weak_ptr<const vardle::VaultGraph> graph_;
  bool peopleOnly_ = false;
  bool built_ = false;
  std::vector<LinkTargetEntry> targets_;
};

std::vector<LinkTargetEntry> linkMatches(const std::vector<LinkTargetEntry>& sorted, std::string_view query,
                                         std::string_view openDocumentId);

// "Person", "Projekt", "Thema", "Begriff", else "Dokument" (translated).
std::string kindLabel(std::string_view kind);

}  // namespace qavro::editor_integration
