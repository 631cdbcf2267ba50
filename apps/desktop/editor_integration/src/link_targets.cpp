/*
 * Builds and searches the list of objects that a link can point to. collectLinkTargets gathers
 * them from the vault graph, sorted by folded name, and LinkTargetCache keeps the last list until
 * the graph or the people filter changes. linkMatches folds the query in the same way as the
 * names, so both sides compare without regard to case or umlauts.
 */
#include "desktop_editor_integration/link_targets.h"

#include <algorithm>

#include "desktop_i18n/l10n.h"
#include "vardle_domain/text_case.h"
#include "vardle_domain/utf16.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::editor_integration {
namespace {

bool listedKind(const std::string& kind, bool peopleOnly) {
  if (peopleOnly) return kind == "person";
  return kind == "document" || kind == "project" || kind == "topic" || kind == "person" || kind == "term";
}

std::u16string_view trimmedQuery(std::u16string_view text) {
  const auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; };
  while (!text.empty() && blank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && blank(text.back()))
    text.remove_suffix(1);
  return text;
}

}  // namespace

// Lowers the case first, so the switch needs the small letters alone. "Größe" becomes "grosse": ö
// turns into o and ß into two letters, so the result can be longer than the input.
std::u16string foldLinkName(std::u16string_view text) {
  const std::u16string lower = vardle::text::lowerCase(text);
  std::u16string folded;
  folded.reserve(lower.size());
  for (char16_t unit : lower) {
    switch (unit) {
      case u'ä':
        folded.push_back(u'a');
        break;
      case u'ö':
        folded.push_back(u'o');
        break;
      case u'ü':
        folded.push_back(u'u');
        break;
      case u'ß':
        folded.append(u"ss");
        break;
      default:
        folded.push_back(unit);
    }
  }
  return folded;
}

std::u16string foldLinkName(std::string_view utf8) { return foldLinkName(vardle::utf16::fromUtf8(utf8)); }

std::vector<LinkTargetEntry> collectLinkTargets(const vardle::VaultGraph& graph, bool peopleOnly) {
  std::vector<LinkTargetEntry> targets;
  for (const std::string& id : graph.objectIds()) {
    const std::optional<vardle::ObjectSummary> summary = graph.summary(id);
    if (!summary || summary->deleted || !listedKind(summary->kind, peopleOnly)) continue;
    // The name wins over the title; an object with neither is left out, as there would be nothing
    // to show.
    const std::string name = summary->name ? *summary->name : summary->title.value_or("");
    if (name.empty()) continue;
    targets.push_back({foldLinkName(std::string_view(name)), name, id, summary->kind});
  }
  // Equal names are ordered by id, which keeps the order the same from one build to the next.
  std::sort(targets.begin(), targets.end(), [](const LinkTargetEntry& a, const LinkTargetEntry& b) {
    return a.folded != b.folded ? a.folded < b.folded : a.id < b.id;
  });
  return targets;
}

// The returned reference points into the cache and its content changes with the next rebuild; copy
// it to keep it longer.
const std::vector<LinkTargetEntry>& LinkTargetCache::targetsOf(
    const std::shared_ptr<const vardle::VaultGraph>& graph, bool peopleOnly) {
  static const std::vector<LinkTargetEntry> none;
  if (!graph) return none;
  // Compares ownership rather than addresses: two pointers share an owner when neither comes
  // before the other. The weak pointer holds on to the control block without keeping the graph
  // alive, so a new graph at a reused address is not mistaken for the old one.
  const bool sameGraph = !graph_.owner_before(graph) && !graph.owner_before(graph_) && !graph_.expired();
  if (!built_ || !sameGraph || peopleOnly_ != peopleOnly) {
    targets_ = collectLinkTargets(*graph, peopleOnly);
    graph_ = graph;
    peopleOnly_ = peopleOnly;
    built_ = true;
  }
  return targets_;
}

// Names that start with the query come before names that merely contain it, each group in the
// order of the sorted input. For "an", "Anna" precedes "Hanna". An empty query takes the first
// entries as they come.
std::vector<LinkTargetEntry> linkMatches(const std::vector<LinkTargetEntry>& sorted, std::string_view query,
                                         std::string_view openDocumentId) {
  const std::u16string wanted = foldLinkName(trimmedQuery(vardle::utf16::fromUtf8(query)));
  std::vector<LinkTargetEntry> starting, containing;
  for (const LinkTargetEntry& target : sorted) {
    if (target.id == openDocumentId) continue;
    if (wanted.empty() || target.folded.starts_with(wanted)) {
      starting.push_back(target);
      // Names that only contain the query fill places left over, so a full first group ends the
      // search.
      if (starting.size() == kLinkMatchLimit) break;
    } else if (containing.size() < kLinkMatchLimit && target.folded.find(wanted) != std::u16string::npos) {
      containing.push_back(target);
    }
  }
  for (LinkTargetEntry& target : containing) {
    if (starting.size() >= kLinkMatchLimit) break;
    starting.push_back(std::move(target));
  }
  return starting;
}

std::string kindLabel(std::string_view kind) {
  if (kind == "person") return l10n::tr("Person");
  if (kind == "project") return l10n::tr("Projekt");
  if (kind == "topic") return l10n::tr("Thema");
  if (kind == "term") return l10n::tr("Begriff");
  // Covers "document" and any kind not named above.
  return l10n::tr("Dokument");
}

}  // namespace qavro::editor_integration
