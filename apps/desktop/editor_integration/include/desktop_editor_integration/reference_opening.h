#pragma once

// Following an internal reference: what a target id names (an object of the
// vault or one block of some document), the description a preview shows,
// and opening it where it lives — through the link redirects that merges
// leave behind.
//
// `ReferenceOpener::open(targetId, inSecondView)`:
//   - no vault contents: nothing;
//   - two or more heads: "Das verlinkte Ziel hat einen offenen Konflikt.";
//   - one deleted head: a redirect is followed when there is one; else a
//     document offers its restoration (`offerRestore`), any other kind says
//     "Das verlinkte Ziel wurde gelöscht.";
//   - a document opens in the main view's documents section, or in the
//     second view; a person, project, topic or term saves first and then
//     becomes the selection of its section (`openEntity`), always in the
//     main window;
//   - a block: its owner from the open search index (when there is one),
//     else from the vault worker's lookup (its failure says "Das verlinkte
//     Ziel konnte lokal nicht geprüft werden."); when that owner is on disk
//     but not in the loaded graph, the vault is reloaded once; the owner
//     then opens at the block; otherwise a redirect is followed, else "Der
//     verlinkte Absatz wurde gelöscht. Er bleibt im Versionsverlauf des
//     Dokuments erhalten." (a deleted block), "Das verlinkte Ziel ist lokal
//     nicht verfügbar." (an unknown id) or "Das verlinkte Ziel ist lokal
//     noch nicht vollständig eingetroffen." (an owner still arriving);
//   - a live object of another kind (a template, a saved view) that no
//     document owns as a block: "Das verlinkte Ziel kann hier nicht geöffnet
//     werden.".
// Redirects: the lookup follows at most 15 live redirects; a format failure
// (invalid, competing, conflicting, cyclic or too long) says "Die
// Link-Weiterleitung ist widersprüchlich oder zyklisch.", any other "Die
// Link-Weiterleitung konnte lokal nicht geprüft werden.".
//
// `resolve(targetId, ownerHint, done)`: the description of the preview
// (`ResolvedTarget`), or none. A block's owner is the hint when it owns the
// block, else the index's answer, else the worker's — taken only when the
// loaded graph is still the same graph object and the candidate owns the
// block in it.
//
// Ids from runs and links are looked up in the graph and passed to the
// lookups as values; none ever becomes part of a path.
//
// UI thread only; the lookups answer on it. Answers that arrive after the
// opener is gone, or while the window is not shown, change nothing.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop_device/async_result.h"
#include "vardle_domain/json.h"

namespace vardle {
class VaultGraph;
}

namespace qavro::editor_integration {

struct ResolvedTarget {
  std::string title;
  std::string kind;
  std::string excerpt;
  std::optional<std::string> ownerId;
  std::optional<std::string> ownerTitle;
  friend bool operator==(const ResolvedTarget&, const ResolvedTarget&) = default;
};

// The plain label of a stored block map: its runs' texts (a reference's
// fallback label) joined and trimmed; "Leerer Absatz" when empty.
std::string blockPlainLabel(const vardle::Json& block);

// Whether `documentId` has one live head whose blocks hold `blockId`.
bool ownsBlock(const vardle::VaultGraph& graph, const std::string& documentId, const std::string& blockId);

struct ReferenceSources {
  using OwnerAnswer = std::function<void(std::exception_ptr failure, std::optional<std::string> owner)>;
  // The loaded vault graph; null without a vault.
  std::function<std::shared_ptr<const vardle::VaultGraph>()> graph;
  // Whether the window still shows the vault's screens.
  std::function<bool()> shown;
  // The open search index's owner of a block; empty or answering none
  // without an index.
  std::function<void(const std::string& blockId, OwnerAnswer done)> indexOwner;
  // The vault worker's owner of a block (a one-shot job over the vault on
  // disk); empty without a vault folder.
  std::function<void(const std::string& blockId, OwnerAnswer done)> workerOwner;
  // The end of the live redirect chain from an id, none without redirect.
  std::function<void(const std::string& id, OwnerAnswer done)> redirectTarget;
  std::function<device::AsyncResult<void>()> reload;
  std::function<device::AsyncResult<bool>()> save;
  std::function<void(const std::string& documentId, std::optional<std::string> blockId)> openDocument;
  std::function<void(const std::string& documentId, std::optional<std::string> blockId)> openInSecondView;
  // A person, project, topic or term made the selection of its section.
  std::function<void(const std::string& kind, const std::string& id)> openEntity;
  // Asks to restore a deleted document (its head state); empty: the deleted
  // message.
  std::function<void(const vardle::Json& headState)> offerRestore;
  std::function<void(const std::string& message)> error;
};

class ReferenceOpener : public std::enable_shared_from_this<ReferenceOpener> {
 public:
  static std::shared_ptr<ReferenceOpener> create(ReferenceSources sources);

  void open(const std::string& targetId, bool inSecondView);
  void resolve(const std::string& targetId, std::optional<std::string> ownerHint,
               std::function<void(std::optional<ResolvedTarget>)> done);

 private:
  explicit ReferenceOpener(ReferenceSources sources) : sources_(std::move(sources)) {}
  void openBlock(const std::string& targetId, bool inSecondView, bool reloaded);
  void landBlock(const std::string& targetId, bool inSecondView, const std::optional<std::string>& owner);
  // Follows a redirect from `id`; `done(true)` when it took over.
  void followRedirect(const std::string& id, bool inSecondView, std::function<void(bool)> done);
  void fail(const char* message) const;
  bool shown() const { return !sources_.shown || sources_.shown(); }

  ReferenceSources sources_;
};

}  // namespace qavro::editor_integration
