#include "desktop_host/custom_types.h"

#include "vardle_storage/graph/vault_graph.h"

namespace qavro::host {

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
    if (!key || !name) continue;
    types.push_back({*key, *name, text("baseType").value_or("note"), text("iconId"), text("templateId")});
  }
  return types;
}

}  // namespace qavro::host
