/*
 * Reads the user's own document types from the vault graph and caches them. vaultDocumentTypes
 * goes over all objects and keeps the live, unconflicted type objects with a usable key and name;
 * CachedDocumentTypes repeats that scan only when the vault's contents are a different object from
 * the one last read.
 */
#include "desktop_host/custom_types.h"

#include <algorithm>

#include "vardle_domain/document_templates.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::host {
namespace {

namespace templates = vardle::document_templates;

// Keys the window gives a meaning of its own: a type of another replica
// named so never takes their place.
bool reservedTypeKey(const std::string& key) {
  // These four are not base types in the list above but are refused just the same, so a custom
  // type with the key "person" is left out.
  static constexpr std::string_view kReserved[] = {"person", "project", "topic", "term"};
  return std::find(templates::kBaseTypes.begin(), templates::kBaseTypes.end(), key) !=
             templates::kBaseTypes.end() ||
         std::find(std::begin(kReserved), std::end(kReserved), key) != std::end(kReserved);
}

// A base type unknown here, perhaps from another replica, is read as "note": both "memo" and a
// missing value give "note", provided "memo" is not in kBaseTypes.
std::string knownBaseType(const std::optional<std::string>& base) {
  const bool known = base && std::find(templates::kBaseTypes.begin(), templates::kBaseTypes.end(), *base) !=
                                 templates::kBaseTypes.end();
  return known ? *base : std::string("note");
}

std::optional<std::string> knownIconId(const std::optional<std::string>& icon) {
  const bool known = icon && std::find(templates::kIconIds.begin(), templates::kIconIds.end(), *icon) !=
                                 templates::kIconIds.end();
  return known ? *icon : std::string("note");
}

}  // namespace

ui::CustomDocumentTypes vaultDocumentTypes(const vardle::VaultGraph& graph) {
  ui::CustomDocumentTypes types;
  for (const std::string& id : graph.objectIds()) {
    // The summaries the vault worker attached name most objects' kinds at no
    // cost; only the rest need their heads for it.
    const vardle::ObjectSummary* attached = graph.attachedSummary(id);
    if (attached != nullptr && attached->kind != "document_type") continue;
    const std::optional<vardle::ObjectSummary> summary = graph.summary(id);
    if (!summary || summary->kind != "document_type" || summary->deleted) continue;
    const auto heads = graph.heads(id);
    // No head means nothing to read, and several heads mean a conflict with no single state to
    // trust, so the type is left out until it is resolved.
    if (heads.size() != 1) continue;
    const vardle::Json state = heads.front()->state();
    const vardle::Json* data = state.isObject() ? state.find("data") : nullptr;
    if (!data || !data->isObject()) continue;
    auto text = [data](const char* key) -> std::optional<std::string> {
      const vardle::Json* value = data->find(key);
      return value && value->isString() ? std::optional<std::string>(value->asString()) : std::nullopt;
    };
    const auto key = text("key");
    const auto name = text("name");
    // Key and name are required, whereas the base type and icon have fallbacks and the template
    // may be missing. An empty name is accepted, an empty key is not.
    if (!key || !name || key->empty() || reservedTypeKey(*key)) continue;
    types.push_back(
        {*key, *name, knownBaseType(text("baseType")), knownIconId(text("iconId")), text("templateId")});
  }
  return types;
}

const ui::CustomDocumentTypes& CachedDocumentTypes::now() {
  const state::VaultSessionPtr vault = container_->read(state::vault_session::vaultSessionProvider);
  const auto contents = vault ? vault->sharedContents() : nullptr;
  // Needed as its own step: when the old contents are already freed, the weak pointer locks to
  // null and equals the null contents, so the comparison below would keep the old types.
  if (!contents) types_.clear();
  // Compares identity, not content. The weak pointer lets replaced contents be freed while the
  // cache still knows what it was made from.
  if (contents != madeFrom_.lock()) {
    types_ = contents && contents->graph ? vaultDocumentTypes(*contents->graph) : ui::CustomDocumentTypes{};
    madeFrom_ = contents;
  }
  // The reference points at the cached list, and a later call may replace what is in it, so
  // callers should copy what they want to keep.
  return types_;
}

}  // namespace qavro::host
