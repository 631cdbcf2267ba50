#include "desktop_ui/file_drop_area.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QUrl>
#include <QVBoxLayout>

namespace qavro::ui {

namespace {

std::vector<std::string> localPaths(const QMimeData* data) {
  std::vector<std::string> paths;
  if (data == nullptr) return paths;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  return paths;
}

}  // namespace

FileDropArea::FileDropArea(std::function<void(bool)> hover,
                           std::function<void(std::vector<std::string>)> dropped, QWidget* child,
                           QWidget* parent)
    : QWidget(parent), hover_(std::move(hover)), dropped_(std::move(dropped)) {
  setObjectName("file-drop-area");
  setAcceptDrops(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child) layout->addWidget(child);
}

void FileDropArea::dragEnterEvent(QDragEnterEvent* event) {
  if (localPaths(event->mimeData()).empty()) return event->ignore();
  event->acceptProposedAction();
  if (hover_) hover_(true);
}

void FileDropArea::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

void FileDropArea::dragLeaveEvent(QDragLeaveEvent* event) {
  event->accept();
  if (hover_) hover_(false);
}

void FileDropArea::dropEvent(QDropEvent* event) {
  std::vector<std::string> paths = localPaths(event->mimeData());
  event->acceptProposedAction();
  if (hover_) hover_(false);
  if (dropped_ && !paths.empty()) dropped_(std::move(paths));
}

}  // namespace qavro::ui
