#pragma once

// The conflicts section ("conflicts-view"): one row per object in conflict
// ("conflict-" + id), in the read model's order, with a fork icon, the
// object's label ("Ohne Titel" when it has none) and "{0} Fassungen –
// Konflikt prüfen" with the number of heads. Tapping a row, or Enter and
// Space on it, runs `onInspect` with the object's id; while the window is
// visibly busy the rows are shown but do nothing. Down and Up move between
// the rows. Without conflicts the view shows only the centred paragraph
// "Keine Konflikte. Wenn zwei Geräte dasselbe Dokument gleichzeitig ändern,
// erscheinen beide Fassungen hier – nichts geht verloren."
// ("conflicts-empty").
//
// When the view is shown, and when a rebuild removed the row that had the
// keyboard focus, the first row takes the focus.
//
// Texts pass through the translation lookup; labels are plain text.
//
// Threads: user-interface thread only.

#include <QScrollArea>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop_vault_worker/read_models.h"

class QVBoxLayout;

namespace qavro::conflicts {

using vault_worker::ConflictEntry;

class ConflictsView final : public QScrollArea {
  Q_OBJECT
 public:
  explicit ConflictsView(std::function<void(const std::string& objectId)> onInspect,
                         QWidget* parent = nullptr);

  // Rebuilt only when the entries or the busy flag changed.
  void present(const std::vector<ConflictEntry>& entries, bool busy);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void focusFirstRow();

  std::function<void(const std::string&)> onInspect_;
  QVBoxLayout* rows_ = nullptr;
  QWidget* list_ = nullptr;
  std::optional<std::vector<ConflictEntry>> shown_;
  bool busy_ = false;
};

}  // namespace qavro::conflicts
