#pragma once

// The trash section: the heading "Papierkorb", its explanation, and one row
// per trashed document ("trash-" + id), newest deletion first: its title,
// "Gelöscht {0}" with the deletion time, "Verlauf" and "Wiederherstellen"
// ("trash-restore-" + id). "Der Papierkorb ist leer." without any.
//
// A row's title is the document's title in the graph's summary, else the
// `title` in the `data` of its trashed state; its deletion time the
// summary's update time, else the state's `deletedAt`. The buttons run the
// callbacks with the document's id; a button whose callback is absent is
// disabled (the kit's rule), both are while the window is visibly busy, and
// "Wiederherstellen" also while restoring is not possible.
//
// UI thread only.

#include <QScrollArea>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop_state/read_models.h"

namespace vardle {
class VaultGraph;
}

class QVBoxLayout;

namespace qavro::frame {

struct TrashRow {
  std::string id;
  std::string title;
  std::optional<std::string> deletedAt;  // ISO 8601
};

// The rows of `trash`; a state that cannot be loaded gives an empty title
// and no time.
std::vector<TrashRow> trashRows(const state::read_models::SharedTrash& trash,
                                const vardle::VaultGraph* graph);

class TrashView final : public QScrollArea {
  Q_OBJECT
 public:
  struct Actions {
    std::function<void(const std::string& objectId)> history;
    std::function<void(const std::string& objectId)> restore;
  };
  explicit TrashView(Actions actions, QWidget* parent = nullptr);

  // Rebuilt only when the rows or the flags changed.
  void present(const std::vector<TrashRow>& rows, bool busyShown, bool restoreBlocked);

 private:
  Actions actions_;
  QVBoxLayout* rows_ = nullptr;
  std::optional<std::vector<std::string>> shownIds_;
  bool busy_ = false;
  bool blocked_ = false;
};

}  // namespace qavro::frame
