#pragma once

// A drop target for files around a child area, always enabled: a drag that
// enters calls `hover(true)` and one that leaves `hover(false)`; a drop calls
// `hover(false)` and then `dropped` with the local paths of every dropped
// item in the order the system delivers them. Drags without local files are
// refused. The document area shows its drop overlay from the hover state and
// passes the paths on to attachments and imports.
//
// UI thread only.

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace qavro::ui {

class FileDropArea final : public QWidget {
  Q_OBJECT
 public:
  FileDropArea(std::function<void(bool over)> hover,
               std::function<void(std::vector<std::string> paths)> dropped, QWidget* child,
               QWidget* parent = nullptr);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  std::function<void(bool)> hover_;
  std::function<void(std::vector<std::string>)> dropped_;
};

}  // namespace qavro::ui
