/*
 * Serves two channel calls: "chooseDirectory" asks the user for a folder, and "reveal" shows a
 * file in the desktop's file manager. foldersHandler picks the branch by method name and reaches
 * the dialog and the file manager through interfaces, so either can be replaced. A reveal is
 * answered at once, while a choice is answered later, when the dialog finishes. Bad arguments, a
 * missing window and an unknown method each get their own reply.
 */
#include "desktop_host/folders_channel.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>
#include <QtDebug>

#include "desktop_i18n/l10n.h"
#include "vardle_platform_bridge/platform_adapters.h"

namespace qavro::host {

using vardle::Json;
using vardle::bridge::Answer;
using vardle::bridge::ChannelReply;
using vardle::bridge::MethodCall;

namespace {

constexpr const char* kWindowUnavailable = "No application window for the folder picker.";

// Qt's folder dialog, which also takes the name of a folder that does not
// exist yet: typed into the name field, the folder is made in the shown
// folder and chosen (Qt's own dialog would only say "Directory not found").
// A name that cannot be made is left to the dialog's own message.
class FolderDialog final : public QFileDialog {
 public:
  FolderDialog(QWidget* parent, const QString& title) : QFileDialog(parent, title) {
    // A native dialog would judge the typed name by its own rules, before accept() below could
    // make the folder.
    setOption(QFileDialog::DontUseNativeDialog, true);
  }

  // The folder has to exist before the base class runs, because its accept() checks the selection
  // and refuses a missing directory.
  void accept() override {
    const QStringList chosen = selectedFiles();
    if (chosen.size() == 1) {
      const QFileInfo wanted(chosen.front());
      // Only the last part of a path is made. With /home/u shown, typing "new" gives the parent
      // /home/u, which exists, so "new" is created; typing "a/b" without an "a" gives the parent
      // /home/u/a, which is no folder, so nothing is made.
      if (!wanted.exists() && QFileInfo(wanted.absolutePath()).isDir())
        QDir(wanted.absolutePath()).mkdir(wanted.fileName());
    }
    QFileDialog::accept();
  }
};

class DialogFolderChooser final : public FolderChooser {
 public:
  void choose(QWidget* window, const QString& title, const std::optional<QString>& prompt,
              std::function<void(std::optional<std::string>)> done) override {
    auto* dialog = new FolderDialog(window, title);
    dialog->setObjectName("folder-dialog");
    // Nobody here keeps the pointer: the dialog frees itself once closed, and its parent window
    // frees it if that goes first.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setLabelText(QFileDialog::LookIn, title);
    if (prompt) dialog->setLabelText(QFileDialog::Accept, *prompt);
    dialog->setWindowModality(Qt::WindowModal);
    // The dialog ends once: accepted with a folder, or not.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
      const QStringList chosen = dialog->selectedFiles();
      std::optional<std::string> path;
      // The selection may name a folder even after a cancel, so the result code decides; an empty
      // optional means that nothing was chosen.
      if (result == QDialog::Accepted && !chosen.isEmpty()) path.emplace(chosen.front().toStdString());
      done(std::move(path));
    });
    // Returns at once, unlike exec(); `done` runs later from the event loop, so whatever it
    // captures must still be valid then.
    dialog->open();
  }
};

class FreedesktopFileManager final : public FileManager {
 public:
  // Asks the file manager over D-Bus to select the file and falls back to opening its folder. The
  // call is asynchronous, so a failure shows up only in the watcher, after this method has
  // returned.
  void reveal(const std::string& fileUrl, const std::string& folderUrl) override {
    const QString folder = QString::fromStdString(folderUrl);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return openFolder(folder);
    QDBusMessage call =
        QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                       "org.freedesktop.FileManager1", "ShowItems");
    // ShowItems takes a list of URIs and a startup id, so the single file travels as a list of
    // one.
    call << QStringList{QString::fromStdString(fileUrl)} << QString();
    // The application owns the watcher and the handler copies the folder, so the fallback works
    // even if this object is gone by then.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), qApp);
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, watcher, [folder](QDBusPendingCallWatcher* ended) {
          if (ended->isError()) {
            qInfo().noquote() << "File manager unavailable, opening the folder:" << ended->error().message();
            openFolder(folder);
          }
          // Deleted later, not here, because the watcher is still emitting the signal that runs
          // this handler.
          ended->deleteLater();
        });
  }

 private:
  static void openFolder(const QString& folderUrl) { QDesktopServices::openUrl(QUrl(folderUrl)); }
};

ChannelReply error(const char* code) { return ChannelReply::error(code, ""); }

// The title and prompt of a "chooseDirectory" argument.
std::pair<QString, std::optional<QString>> dialogTexts(const Json& argument) {
  // A plain string is the title; an object may carry both texts. Anything missing or of the wrong
  // type is passed over: {"title": 5, "prompt": "Use"} keeps the default title and takes the
  // prompt.
  QString title = QString::fromStdString(l10n::tr("Ordner wählen"));
  std::optional<QString> prompt;
  if (argument.isString()) {
    title = QString::fromStdString(argument.asString());
  } else if (argument.isObject()) {
    if (const Json* given = argument.find("title"); given != nullptr && given->isString())
      title = QString::fromStdString(given->asString());
    if (const Json* given = argument.find("prompt"); given != nullptr && given->isString())
      prompt = QString::fromStdString(given->asString());
  }
  return {title, prompt};
}

std::string parentFolder(const std::string& path) {
  // "/home/u/a.txt" gives "/home/u". For "/a.txt" the slash is at 0 and the cut would leave
  // nothing, so the root is returned, as it is for a path without a slash.
  const std::size_t slash = path.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

void reveal(FileManager& fileManager, const Json& argument, const Answer& answer) {
  if (!argument.isString()) return answer(error("BAD_ARGS"));
  const std::string& path = argument.asString();
  std::string fileUrl;
  try {
    fileUrl = vardle::bridge::platform_adapters::fileUrl(path);
  } catch (const vardle::ArgumentError&) {
    return answer(error("BAD_ARGS"));
  }
  fileManager.reveal(fileUrl, vardle::bridge::platform_adapters::fileUrl(parentFolder(path)));
  // Says that the request was handed over, not that a file manager showed the file.
  answer(ChannelReply::answer());
}

}  // namespace

std::shared_ptr<FolderChooser> dialogFolderChooser() { return std::make_shared<DialogFolderChooser>(); }
std::shared_ptr<FileManager> freedesktopFileManager() { return std::make_shared<FreedesktopFileManager>(); }

vardle::bridge::CallHandler foldersHandler(std::shared_ptr<FolderChooser> chooser,
                                           std::shared_ptr<FileManager> fileManager,
                                           std::function<QWidget*()> window) {
  return [chooser, fileManager, window](const MethodCall& call, Answer answer) {
    if (call.method == "reveal") return reveal(*fileManager, call.argument, answer);
    if (call.method != "chooseDirectory") return answer(ChannelReply::noHandler());
    // The window is asked for on each call, so a handler made before the window exists still finds
    // it later.
    QWidget* host = window();
    if (host == nullptr) return answer(ChannelReply::error("WINDOW_UNAVAILABLE", kWindowUnavailable));
    const auto [title, prompt] = dialogTexts(call.argument);
    chooser->choose(host, title, prompt, [answer](std::optional<std::string> path) {
      // A cancelled dialog is a normal answer without a value, not an error.
      answer(path ? ChannelReply::answer(Json(*path)) : ChannelReply::answer());
    });
  };
}

}  // namespace qavro::host
