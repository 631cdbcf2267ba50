/*
 * Drives the clipboard channel's handler against the real QClipboard of the test application.
 * Reads and writes go through the application's rich clipboard adapter and an in-process host to
 * the handler, while the tests put QMimeData on the clipboard or look at it directly. The handler
 * shares a private image folder and a clock standing at 1700000000 with the fixture, so the names
 * of saved images can be foretold. The tests cover which representation wins on a paste, when an
 * image is saved, and which saved images are removed as stale.
 */
#include <sys/stat.h>
#include <QBuffer>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include "desktop_host/clipboard_channel.h"
#include "desktop_ui_testing/harness.h"
#include "vardle_platform_bridge/native_bridges.h"
#include "vardle_platform_bridge/rich_clipboard.h"

namespace qavro::host {
namespace {

using vardle::Json;
using vardle::JsonObject;
using vardle::bridge::ChannelReply;
using vardle::bridge::MethodCall;
using vardle::bridge::RichClipboardData;

// The adapter requires a plain-text clipboard as well. This one holds nothing and drops what it is
// given, so text seen in a test cannot have come from it.
class NoPlainText final : public vardle::bridge::PlainTextClipboard {
 public:
  std::optional<std::string> readText() override { return std::nullopt; }
  void writeText(const std::string&) override {}
};

class ClipboardChannelTest : public ui::testing::UiTest {
 protected:
  ClipboardChannelTest() {
    // The folder must exist with mode 0700 before the first paste, since images are saved only in
    // a folder closed to others.
    images_ = folder_.filePath("pasted").toStdString();
    ::mkdir(images_.c_str(), 0700);
    host_->setHostHandler(vardle::bridge::channels::kClipboard,
                          clipboardHandler({.clipboard = QGuiApplication::clipboard(),
                                            .pastedImagesFolder = images_,
                                            .clock = std::make_shared<vardle::worker::ManualClock>(
                                                vardle::worker::Instant(std::chrono::seconds(1700000000)))}));
  }

  // Through the application's own adapter, as the editor uses it.
  RichClipboardData read() {
    std::optional<RichClipboardData> data;
    // The reply is expected before read() returns, as the callback refers to the local `data`.
    // Without a reply the check below fails and the test goes on with an empty result.
    clipboard_.read([&](vardle::bridge::Outcome<RichClipboardData> outcome) { data = outcome.get(); });
    EXPECT_TRUE(data.has_value());
    return data.value_or(RichClipboardData{});
  }
  void write(const RichClipboardData& data) {
    bool done = false;
    clipboard_.write(data, [&](vardle::bridge::Outcome<vardle::bridge::Nothing> outcome) {
      outcome.get();
      done = true;
    });
    EXPECT_TRUE(done);
  }
  static void putImage(QMimeData* data) {
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(QColor(10, 200, 30));
    data->setImageData(image);
  }
  // Seconds of the fixed clock, then a counter from 1 that separates images pasted within the same
  // second.
  std::string expectedImage(int n = 1) const {
    return images_ + "/Eingefügtes Bild 1700000000-" + std::to_string(n) + ".png";
  }

  QTemporaryDir folder_;
  std::string images_;
  // Declared before `clipboard_`, whose initialiser uses it; members are built in the order of
  // declaration.
  std::shared_ptr<vardle::bridge::InProcessHost> host_ = std::make_shared<vardle::bridge::InProcessHost>();
  vardle::bridge::PlatformRichClipboard clipboard_{std::make_shared<NoPlainText>(), host_};
};

TEST_F(ClipboardChannelTest, RoundTripsTheThreeRepresentationsThroughTheRealClipboard) {
  RichClipboardData all;
  all.structured = R"({"blocks":[]})";
  all.html = "<b>fett</b>";
  all.text = "fett";
  write(all);
  const QMimeData* onClipboard = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(onClipboard, nullptr);
  EXPECT_TRUE(onClipboard->hasFormat(kStructuredMimeType));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "fett");

  const RichClipboardData back = read();
  EXPECT_EQ(back.structured, R"({"blocks":[]})");
  EXPECT_EQ(back.html, "<b>fett</b>");
  EXPECT_EQ(back.text, "fett");
  EXPECT_TRUE(back.files.empty());
  EXPECT_TRUE(back.temporaryFiles.empty());

  // Writing only text replaces everything that was there.
  RichClipboardData onlyText;
  // The unset fields must clear the former payload. If the old structured data stayed, a later
  // paste could bring back the earlier content in place of this text.
  onlyText.text = "nur Text";
  write(onlyText);
  const RichClipboardData plain = read();
  EXPECT_EQ(plain.structured, std::nullopt);
  EXPECT_EQ(plain.html, std::nullopt);
  EXPECT_EQ(plain.text, "nur Text");
}

TEST_F(ClipboardChannelTest, RefusesAWriteThatIsNotAMap) {
  std::optional<ChannelReply> reply;
  host_->invoke(vardle::bridge::channels::kClipboard, MethodCall{"write", Json(std::string("text"))},
                [&](ChannelReply r) { reply = std::move(r); });
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->code(), "BAD_ARGS");
  // An unknown method is answered with noHandler and not with an error code. `reply` still holds
  // the BAD_ARGS answer, so this kind can only come from the second call.
  host_->invoke(vardle::bridge::channels::kClipboard, MethodCall{"paste", Json()},
                [&](ChannelReply r) { reply = std::move(r); });
  EXPECT_EQ(reply->kind(), ChannelReply::Kind::noHandler);
}

TEST_F(ClipboardChannelTest, APastedImageLandsAsPngInThePrivateFolder) {
  // The clipboard takes ownership in setMimeData(), so the object is not deleted here and each
  // step makes a new one.
  auto* data = new QMimeData;
  putImage(data);
  QGuiApplication::clipboard()->setMimeData(data);
  const RichClipboardData pasted = read();
  ASSERT_EQ(pasted.temporaryFiles, (std::vector<std::string>{expectedImage()}));
  EXPECT_EQ(pasted.text, std::nullopt);
  QImage saved;
  ASSERT_TRUE(saved.load(QString::fromStdString(expectedImage()), "PNG"));
  EXPECT_EQ(saved.size(), QSize(4, 3));
  // PNG is lossless, so the colour must come back exactly.
  EXPECT_EQ(saved.pixelColor(1, 1), QColor(10, 200, 30));
  // Removed so that the later checks on this same path speak only of their own paste.
  QFile::remove(QString::fromStdString(expectedImage()));

  // Text made of a zero-width space counts as no text.
  data = new QMimeData;
  putImage(data);
  // Besides the zero-width space the text holds a blank, a newline and the object replacement
  // character U+FFFC. None of them counts as text, so the image is still saved.
  data->setText(QString(QChar(0x200B)) + " \n" + QChar(0xFFFC));
  QGuiApplication::clipboard()->setMimeData(data);
  EXPECT_EQ(read().temporaryFiles.size(), 1u);
  QFile::remove(QString::fromStdString(expectedImage()));

  // The application's own payload wins over the image.
  data = new QMimeData;
  putImage(data);
  data->setData(kStructuredMimeType, "{}");
  QGuiApplication::clipboard()->setMimeData(data);
  EXPECT_TRUE(read().temporaryFiles.empty());
  EXPECT_FALSE(QFile::exists(QString::fromStdString(expectedImage())));

  // A folder others may enter gets no image.
  ::chmod(images_.c_str(), 0755);
  data = new QMimeData;
  putImage(data);
  QGuiApplication::clipboard()->setMimeData(data);
  EXPECT_TRUE(read().temporaryFiles.empty());
  EXPECT_FALSE(QFile::exists(QString::fromStdString(expectedImage())));
}

// Two pastes within one second keep both images; images older than a day go
// at the next start, others and files of other names stay.
TEST_F(ClipboardChannelTest, PastesInOneSecondNeverReplaceAnImageAndOldImagesGoAtStart) {
  for (int i = 0; i < 2; ++i) {
    auto* data = new QMimeData;
    putImage(data);
    QGuiApplication::clipboard()->setMimeData(data);
    // The clock stands still, so only the counter differs: the first paste ends in "-1.png", the
    // second in "-2.png".
    EXPECT_EQ(read().temporaryFiles, (std::vector<std::string>{expectedImage(i + 1)}));
  }
  EXPECT_TRUE(QFile::exists(QString::fromStdString(expectedImage(1))));
  EXPECT_TRUE(QFile::exists(QString::fromStdString(expectedImage(2))));

  // Both files are made two days old, 172800 seconds before the clock. Only the first has the name
  // of a pasted image, so the name alone decides between them.
  const QString old = QString::fromStdString(images_) + "/Eingefügtes Bild 1699000000-1.png";
  const QString other = QString::fromStdString(images_) + "/notiz.png";
  for (const QString& path : {old, other}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    // Closed and opened again before the time is set, because writing out the buffered byte
    // afterwards would set the modification time to now.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.setFileTime(QDateTime::fromSecsSinceEpoch(1700000000 - 2 * 86400),
                     QFileDevice::FileModificationTime);
  }
  QFile recent(QString::fromStdString(expectedImage(1)));
  ASSERT_TRUE(recent.open(QIODevice::ReadWrite));
  // One hour old, well within the day. Without this the file would carry the real time of the test
  // run and not one related to the fixed clock.
  recent.setFileTime(QDateTime::fromSecsSinceEpoch(1700000000 - 3600), QFileDevice::FileModificationTime);
  recent.close();
  removeStalePastedImages({.clipboard = QGuiApplication::clipboard(),
                           .pastedImagesFolder = images_,
                           .clock = std::make_shared<vardle::worker::ManualClock>(
                               vardle::worker::Instant(std::chrono::seconds(1700000000)))});
  EXPECT_FALSE(QFile::exists(old));
  EXPECT_TRUE(QFile::exists(other));
  EXPECT_TRUE(QFile::exists(QString::fromStdString(expectedImage(1))));
}

TEST_F(ClipboardChannelTest, ListsCopiedFilesButNotFolders) {
  const QString file = folder_.filePath("notiz.txt");
  QFile(file).open(QIODevice::WriteOnly);
  auto* data = new QMimeData;
  // Of the three URLs only the regular file is listed; the folder and the web address are left
  // out. The image set beside them is not saved, as copied files win over it.
  data->setUrls(
      {QUrl::fromLocalFile(folder_.path()), QUrl::fromLocalFile(file), QUrl("https://example.org/x")});
  putImage(data);
  QGuiApplication::clipboard()->setMimeData(data);
  const RichClipboardData pasted = read();
  EXPECT_EQ(pasted.files, (std::vector<std::string>{file.toStdString()}));
  EXPECT_TRUE(pasted.temporaryFiles.empty());
}

}  // namespace
}  // namespace qavro::host
