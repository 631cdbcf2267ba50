/*
 * Answers the "write" and "read" calls of the clipboard channel, with exactly one answer on each
 * path, and looks after the folder of pasted images. A write offers structured, HTML and plain
 * text forms together; a read returns those forms plus the copied files. Only when a read finds no
 * files, visible text or structured content does it save a clipboard image as a PNG file and
 * report its path as temporary. removeStalePastedImages later deletes such files by their name
 * pattern and age.
 */
#include "desktop_host/clipboard_channel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>
#include <QUrl>
#include <QtDebug>
#include <chrono>

namespace qavro::host {

using vardle::Json;
using vardle::JsonArray;
using vardle::JsonObject;
using vardle::bridge::Answer;
using vardle::bridge::ChannelReply;
using vardle::bridge::MethodCall;

namespace {

constexpr const char* kPlainText = "text/plain";
constexpr const char* kPng = "image/png";

// U+FFFC stands in for an embedded object and U+200B is a zero width space. isSpace() covers
// neither, and text made only of these must not stop an image from being pasted.
bool isBlankCharacter(QChar c) { return c.isSpace() || c == QChar(0xFFFC) || c == QChar(0x200B); }

bool hasVisibleText(const QString& text) {
  for (QChar c : text)
    if (!isBlankCharacter(c)) return true;
  return false;
}

// Keeps an absent format (null) apart from one that is present but empty ("").
Json textOrNull(bool present, const QString& text) { return present ? Json(text.toStdString()) : Json(); }

void write(QClipboard& clipboard, const Json& argument, const Answer& answer) {
  if (!argument.isObject()) return answer(ChannelReply::error("BAD_ARGS", ""));
  // One object carries all the formats, so the pasting program can pick one. The clipboard takes
  // ownership in setMimeData, so it is not deleted here.
  auto* data = new QMimeData;
  if (const Json* structured = argument.find("structured"); structured != nullptr && structured->isString())
    data->setData(kStructuredMimeType, QByteArray::fromStdString(structured->asString()));
  if (const Json* html = argument.find("html"); html != nullptr && html->isString())
    data->setHtml(QString::fromStdString(html->asString()));
  if (const Json* text = argument.find("text"); text != nullptr && text->isString())
    data->setText(QString::fromStdString(text->asString()));
  clipboard.setMimeData(data);
  answer(ChannelReply::answer());
}

JsonArray copiedFiles(const QMimeData& data) {
  JsonArray files;
  for (const QUrl& url : data.urls()) {
    // Web addresses and folders are left out. A path that no longer exists still passes, as it is
    // not a folder.
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    if (QFileInfo(path).isDir()) continue;
    files.push_back(Json(path.toStdString()));
  }
  return files;
}

// The image on the clipboard as PNG bytes; empty when there is none.
QByteArray pastedPng(const QMimeData& data) {
  // PNG bytes already on the clipboard are taken unchanged. Only when they are missing or empty is
  // the image decoded and encoded again.
  if (data.hasFormat(kPng)) {
    QByteArray png = data.data(kPng);
    if (!png.isEmpty()) return png;
  }
  if (!data.hasImage()) return {};
  const QImage image = qvariant_cast<QImage>(data.imageData());
  if (image.isNull()) return {};
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) return {};
  return png;
}

bool isPrivateFolder(const std::string& folder) {
  struct stat info {};
  // lstat does not follow links, so a symbolic link to a folder is refused. The mask 077 covers
  // all group and other rights: mode 0700 leaves 0 and passes, 0750 leaves 050 and fails.
  if (::lstat(folder.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

qint64 unixSeconds(const vardle::worker::Clock& clock) {
  return std::chrono::floor<std::chrono::seconds>(clock.wallNow()).time_since_epoch().count();
}

// The image written into the folder; empty when it could not be.
JsonArray savePastedImage(const QByteArray& png, const ClipboardChannelSetup& setup) {
  if (!isPrivateFolder(setup.pastedImagesFolder)) {
    qWarning().noquote() << "Pasted image not saved: the images folder is not private:"
                         << QString::fromStdString(setup.pastedImagesFolder);
    return {};
  }
  // Never over an earlier image: a second paste within the same second
  // takes the next number.
  const qint64 seconds = unixSeconds(*setup.clock);
  for (int counter = 1; counter <= 1000; ++counter) {
    // Two pastes in second 1700000000 end in "1700000000-1.png" and "1700000000-2.png". arg()
    // applies to the file name alone, so a percent sign in the folder's path is not replaced.
    const QString path = QString::fromStdString(setup.pastedImagesFolder) +
                         QString("/Eingefügtes Bild %1-%2.png").arg(seconds).arg(counter);
    QFile file(path);
    // NewOnly makes creating and checking one step, so an existing file is never opened for
    // writing. If the file exists after a failure the name is taken and the next number is tried;
    // other failures end the attempt.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      if (file.exists()) continue;
      qWarning().noquote() << "Pasted image not saved:" << file.errorString();
      return {};
    }
    // Writes are buffered, so flush() is needed to notice a full disk here. The partial file is
    // removed so that no broken image stays behind.
    if (file.write(png) != png.size() || !file.flush()) {
      qWarning().noquote() << "Pasted image not saved:" << file.errorString();
      file.remove();
      return {};
    }
    return JsonArray{Json(path.toStdString())};
  }
  qWarning("Pasted image not saved: too many images in one second");
  return {};
}

void read(QClipboard& clipboard, const ClipboardChannelSetup& setup, const Answer& answer) {
  JsonObject reply;
  const QMimeData* data = clipboard.mimeData();
  // Replies with the same five keys as the normal path, so the caller need not handle a missing
  // one.
  if (data == nullptr) {
    reply.set("structured", Json());
    reply.set("html", Json());
    reply.set("text", Json());
    reply.set("files", Json(JsonArray{}));
    reply.set("temporaryFiles", Json(JsonArray{}));
    return answer(ChannelReply::answer(Json(std::move(reply))));
  }
  JsonArray files = copiedFiles(*data);
  const bool hasPlainText = data->hasFormat(kPlainText);
  const QString text = hasPlainText ? data->text() : QString();
  const bool hasStructured = data->hasFormat(kStructuredMimeType);
  JsonArray temporaryFiles;
  // The image is the last resort: a copy that offers both visible text and a picture pastes as
  // text and writes no file.
  if (files.empty() && !hasVisibleText(text) && !hasStructured) {
    if (const QByteArray png = pastedPng(*data); !png.isEmpty()) temporaryFiles = savePastedImage(png, setup);
  }
  // Going through QString replaces invalid UTF-8, so the reply holds a well-formed string whatever
  // bytes another program supplied.
  reply.set("structured",
            hasStructured ? Json(QString::fromUtf8(data->data(kStructuredMimeType)).toStdString()) : Json());
  reply.set("html", textOrNull(data->hasHtml(), data->html()));
  reply.set("text", textOrNull(hasPlainText, text));
  reply.set("files", Json(std::move(files)));
  reply.set("temporaryFiles", Json(std::move(temporaryFiles)));
  answer(ChannelReply::answer(Json(std::move(reply))));
}

}  // namespace

void removeStalePastedImages(const ClipboardChannelSetup& setup) {
  // The same ownership and rights test as for saving comes before anything is deleted.
  if (setup.pastedImagesFolder.empty() || !isPrivateFolder(setup.pastedImagesFolder)) return;
  const QDateTime dayAgo = QDateTime::fromMSecsSinceEpoch(
      std::chrono::floor<std::chrono::milliseconds>(setup.clock->wallNow() - std::chrono::hours(24))
          .time_since_epoch()
          .count());
  QDir folder(QString::fromStdString(setup.pastedImagesFolder));
  // The pattern must match the names built in savePastedImage, or old images would pile up. Links
  // and other files in the folder are left alone.
  for (const QFileInfo& image :
       folder.entryInfoList({"Eingefügtes Bild *.png"}, QDir::Files | QDir::NoSymLinks))
    if (image.lastModified() < dayAgo) QFile::remove(image.filePath());
}

// The setup is moved into the handler and lives as long as it does. Its clipboard must be valid
// whenever a call arrives.
vardle::bridge::CallHandler clipboardHandler(ClipboardChannelSetup setup) {
  return [setup = std::move(setup)](const MethodCall& call, Answer answer) {
    if (call.method == "write") return write(*setup.clipboard, call.argument, answer);
    if (call.method == "read") return read(*setup.clipboard, setup, answer);
    answer(ChannelReply::noHandler());
  };
}

}  // namespace qavro::host
