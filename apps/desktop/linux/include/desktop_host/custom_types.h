#pragma once

// The vault's own document types: its live `document_type` objects with one
// head, in graph order, each with its key, name, base type ("note" when it
// names none or one that is not built in), icon ("note" for any but the
// eight) and template. Objects without a key or a name, and those keyed as
// a built-in type or "person", "project", "topic" or "term", are left out.
// Loads the head states it reads.
//
// Threads: the graph's thread.

#include "desktop_ui/document_types.h"

#include <memory>

#include "desktop_state/container.h"
#include "desktop_state/vault_session.h"

namespace vardle {
class VaultGraph;
}

namespace qavro::host {

ui::CustomDocumentTypes vaultDocumentTypes(const vardle::VaultGraph& graph);

// The open vault's document types, made again only when the vault's
// contents are replaced (none without a vault). UI thread.
class CachedDocumentTypes {
 public:
  explicit CachedDocumentTypes(state::Container* container) : container_(container) {}
  const ui::CustomDocumentTypes& now();

 private:
  state::Container* container_;
  std::weak_ptr<const state::VaultContents> madeFrom_;
  ui::CustomDocumentTypes types_;
};

}  // namespace qavro::host
