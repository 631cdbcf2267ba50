// What the desktop's opener gets when a file is opened (print pages,
// attachments): the file's address as its one argument, never a shell line,
// whatever the file's name holds.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <optional>

#include "desktop_host/attachment_wiring.h"
#include "opener_on_path.h"

namespace qavro::host {
namespace {

TEST(DesktopOpener, TheFileGoesToTheOpenerAsOneAddressWhateverItsNameHolds) {
  QTemporaryDir home;
  const QString noted = home.filePath("noted.txt");
  const OpenerOnPath opener(home.filePath("bin"), noted, OpenerOnPath::Noting::countAndFirstArgument);
  QDir(home.path()).mkpath("Seiten");
  const QString names[] = {
      "a;b.html", "$(touch gehackt).html", "`touch gehackt`.html", "it's \"quoted\".html", "Zeile\nzwei.html",
      "-h",       "a b & c | d > e.html",  "Über ü.html"};
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    const QString path = home.filePath("Seiten/" + name);
    QFile page(path);
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.close();
    QFile::remove(noted);
    std::optional<bool> opened;
    openWithDesktop(path.toStdString(), [&opened](bool done) { opened = done; });
    for (const QDeadlineTimer deadline(10000); !opened && !deadline.hasExpired();)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(*opened);
    QFile got(noted);
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(got.readAll()).split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0], "1");
    EXPECT_TRUE(lines[1].startsWith("file:///")) << lines[1].toStdString();
    EXPECT_EQ(QUrl(lines[1]).toLocalFile(), path);
  }
  // No shell ran the names.
  EXPECT_FALSE(QFile::exists(home.filePath("Seiten/gehackt")));
  EXPECT_FALSE(QFile::exists("gehackt"));
  // A path that is not absolute opens nothing.
  std::optional<bool> relative;
  openWithDesktop("Seiten/a;b.html", [&relative](bool done) { relative = done; });
  ASSERT_TRUE(relative.has_value());
  EXPECT_FALSE(*relative);
}

}  // namespace
}  // namespace qavro::host
