#pragma once

// The inspector's tab "Verlauf" for the document open in the main view: the
// button "Versionen prüfen…" ("inspector-history-open", disabled while an
// operation runs) over the document's newest versions ("inspector-history-
// list", at most kHistoryTabRows rows "inspector-history-" + index: the
// version's kind and its local time). Rows have no action.
//
// The versions are read once per graph and document and kept (the graph is
// compared by identity). Whether a version is a deletion comes from
// `requestMarks` (the vault worker), asked once per new cache for the
// kHistoryTabRows + 1 newest versions; until it answers every row but the
// oldest reads "Geändert". An answer for another graph or document is
// dropped; one that is accepted calls `changed` so that the tab is built
// again. A failed request leaves the rows as they are.
//
// Threads: user-interface thread only.

#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_device/async_result.h"
#include "desktop_vault_worker/history_commands.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::conflicts {

inline constexpr std::size_t kHistoryTabRows = 30;

struct HistoryTabHooks {
  std::function<device::AsyncResult<std::vector<vault_worker::HistoryMark>>(const std::string& documentId)>
      requestMarks;
  std::function<void()> changed;
  std::function<void(const std::string& documentId)> openHistory;
  std::function<bool()> running;
  std::function<std::string(const std::string& instant)> formatTime;
};

class HistoryTab : public std::enable_shared_from_this<HistoryTab> {
 public:
  static std::shared_ptr<HistoryTab> create(HistoryTabHooks hooks);

  // The tab for `documentId` over `graph`; an empty widget without a graph.
  QWidget* body(const std::shared_ptr<const vardle::VaultGraph>& graph, const std::string& documentId,
                QWidget* parent);
  // Changes whenever the tab would show something else.
  std::string stamp(const std::shared_ptr<const vardle::VaultGraph>& graph, const std::string& documentId);

  // The row titles for the cache of `documentId` (refreshed first); for tests and the body.
  std::vector<std::string> kinds(const std::shared_ptr<const vardle::VaultGraph>& graph,
                                 const std::string& documentId);

 private:
  explicit HistoryTab(HistoryTabHooks hooks) : hooks_(std::move(hooks)) {}
  void refresh(const std::shared_ptr<const vardle::VaultGraph>& graph, const std::string& documentId);

  struct Cache {
    const vardle::VaultGraph* graph = nullptr;
    std::string documentId;
    std::vector<std::string> hashes;  // newest first
    std::vector<std::string> times;
    std::optional<std::map<std::string, bool>> marks;
    std::uint64_t generation = 0;
  };
  HistoryTabHooks hooks_;
  std::optional<Cache> cache_;
  std::uint64_t generations_ = 0;
};

}  // namespace qavro::conflicts
