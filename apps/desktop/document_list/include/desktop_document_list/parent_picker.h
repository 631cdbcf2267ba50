#pragma once

// The searchable dialog that answers where something goes among projects
// and topics (and, with its options, which person is responsible): a search
// field, the top-level row, suggestions and recent places while the search is
// empty, then up to 200 candidates.
//
// Threads: user-interface thread only. The result completes there when the
// dialog closes: none when it was cancelled (cancel button, Escape, a click
// outside), else the chosen id (none for the top level) or a skip.

#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop_device/async_result.h"

class QWidget;

namespace qavro::document_list {

inline constexpr std::size_t kPickerLimit = 200;

struct PickResult {
  std::optional<std::string> parent;  // none: the top level, or a skip
  bool skip = false;
  friend bool operator==(const PickResult&, const PickResult&) = default;
};

struct PickerRequest {
  std::vector<std::string> candidates;  // in display order
  std::string itemId;                   // empty: no item (bulk moves, people)
  std::function<std::string(const std::string&)> kind;
  std::string itemName;
  std::function<std::string(const std::string&)> name;
  std::map<std::string, std::string> parents;
  // Which ids may be chosen; without it every id but the item and its
  // descendants.
  std::function<bool(const std::string&)> allow;
  bool allowSkip = false;
  bool allowTop = true;
  std::optional<QString> detail;
  std::vector<std::string> recent;
  std::optional<QString> searchLabel;
  std::vector<std::string> suggested;
  std::optional<QString> title;
  std::optional<QString> topLabel;
};

// One row of the list under the search field.
struct PickerRow {
  enum class Kind { suggested, recent, candidate };
  Kind kind;
  std::string id;
  friend bool operator==(const PickerRow&, const PickerRow&) = default;
};
// The shortlist (only for an empty query) followed by the candidates for
// `query` (trimmed and lower-cased here).
std::vector<PickerRow> pickerRows(const PickerRequest& request, const QString& query);

// Shows the dialog over the window of `context`.
device::AsyncResult<std::optional<PickResult>> pickEntityParent(QWidget* context, PickerRequest request);

}  // namespace qavro::document_list
