#include "desktop_web_cards/web_card_excerpt.h"

#include <unordered_set>

#include "desktop_i18n/date_format.h"
#include "desktop_i18n/l10n.h"
#include "document_formats/embed_content.h"
#include "vardle_domain/text_trim.h"
#include "vardle_storage/page_capture/page_address.h"

namespace qavro::web_cards {

namespace {

using vardle::Json;

// Whether the block `id` is the target or holds it within the depth limit.
bool holdsTarget(const Json& blocks, const std::string& rootId, const std::string& target) {
  struct Step {
    std::string id;
    std::int64_t depth;
  };
  std::vector<Step> stack{{rootId, 0}};
  std::unordered_set<std::string> seen;
  while (!stack.empty()) {
    const Step step = std::move(stack.back());
    stack.pop_back();
    if (step.id == target) return true;
    if (step.depth > kWebCardFragmentDepth || !seen.insert(step.id).second) continue;
    const Json* record = blocks.isObject() ? blocks.find(step.id) : nullptr;
    const Json* children = record != nullptr && record->isObject() ? record->find("children") : nullptr;
    if (children == nullptr || !children->isArray()) continue;
    for (const Json& child : children->asArray())
      if (child.isString()) stack.push_back({child.asString(), step.depth + 1});
  }
  return false;
}

}  // namespace

std::vector<vardle::editor::EmbedLine> webCardLines(const vardle::page_capture::PageCapture& capture,
                                                    std::string_view url) {
  const auto address = vardle::page_capture::PageAddress::parse(vardle::text::trimmed(url));
  const std::string fragment = address && address->fragment() ? *address->fragment() : std::string();
  const std::optional<std::string> target = capture.blockForFragment(fragment);
  const std::vector<std::string> roots = capture.rootBlockIds();
  const Json* found = capture.data().isObject() ? capture.data().find("blocksById") : nullptr;
  const Json blocks = found != nullptr ? *found : Json::object();
  std::size_t start = 0;
  if (target) {
    for (std::size_t i = 0; i < roots.size(); ++i)
      if (holdsTarget(blocks, roots[i], *target)) {
        start = i;
        break;
      }
  }
  Json rootIds = Json::array();
  for (std::size_t i = start; i < roots.size(); ++i)
    rootIds.mutableArray().push_back(Json(roots[i]));
  return embed_content::embedContent(
      Json::object({{"rootBlockIds", std::move(rootIds)}, {"blocksById", blocks}}), kWebCardLines);
}

std::string webCardSavedLabel(std::string_view capturedAt) {
  return l10n::tr("Gespeichert am {0}", {i18n::formatInstant(capturedAt)});
}

}  // namespace qavro::web_cards
