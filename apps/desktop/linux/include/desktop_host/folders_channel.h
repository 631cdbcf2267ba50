#pragma once

// The host's handler of "vardle/folders": choosing a folder and showing a
// path in the file manager. Linux has no security-scoped bookmarks and no
// sharing picker, so "bookmark", "resolveBookmark" and "share" get the
// not-implemented reply, as every unknown method does; the application then
// treats those features as unavailable.
//
//   "chooseDirectory"  {"title"?, "prompt"?}, a title text, or nothing ->
//                      the chosen folder's path, or null when cancelled;
//                      "WINDOW_UNAVAILABLE" (message "No application window
//                      for the folder picker.") without a window. The title
//                      defaults to "Ordner wählen"; the prompt names the
//                      confirm button. The answer comes when the dialog ends.
//                      A folder name typed into the dialog that does not
//                      exist yet is made in the shown folder and chosen.
//   "reveal"           an absolute path -> null; "BAD_ARGS" for anything
//                      else. The file manager's ShowItems shows it selected;
//                      when that fails, the folder holding it opens.
//
// Errors carry their code only (and the one message above).
//
// Threads: user-interface thread.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vardle_platform_bridge/host_channel.h"

namespace qavro::host {

// The folder dialog; tests replace it.
class FolderChooser {
 public:
  virtual ~FolderChooser() = default;
  // Shows a folder dialog over `window` (folders only, one, may create new
  // ones) and reports the chosen folder, or none.
  virtual void choose(QWidget* window, const QString& title, const std::optional<QString>& prompt,
                      std::function<void(std::optional<std::string>)> done) = 0;
};

// QFileDialog, window-modal.
std::shared_ptr<FolderChooser> dialogFolderChooser();

// Showing a path in the file manager; tests replace it.
class FileManager {
 public:
  virtual ~FileManager() = default;
  // `fileUrl` is the path's "file://" URL, `folderUrl` its folder's.
  virtual void reveal(const std::string& fileUrl, const std::string& folderUrl) = 0;
};

// org.freedesktop.FileManager1.ShowItems over the session bus, falling back
// to opening the folder with the desktop's default handler.
std::shared_ptr<FileManager> freedesktopFileManager();

// The handler; `window` finds the host window at the moment of a call (null
// when there is none).
vardle::bridge::CallHandler foldersHandler(std::shared_ptr<FolderChooser> chooser,
                                           std::shared_ptr<FileManager> fileManager,
                                           std::function<QWidget*()> window);

}  // namespace qavro::host
