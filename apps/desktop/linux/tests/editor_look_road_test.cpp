// The editor's look in the real program: a note holding every kind of block
// (headings, lists, tasks, quote, callout, code, table, image, attachment,
// divider) written into a vault beside the program, shown in light
// appearance, then the desktop switches to dark (the portal's
// "color-scheme" over a session bus of the test's own) and the open editor
// takes the dark look without being opened again; text typed then is saved.
// Runs in German and in English; the attachment's size reads "1,0 KB" and
// "1.0 KB" on the screenshots in "road-artefacts".

#include <gtest/gtest.h>
#include <QBuffer>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>

#include "own_session_bus.h"
#include "program_home.h"
#include "vardle_storage/assets/vault_asset.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/maintenance/vault_integrity.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/small_documents.h"

namespace qavro::host::look_road {
namespace {

using vardle::Json;
namespace tk = vardle::testkit;

// The program looks for the desktop's settings under these names. `FakePortal` is registered under
// the same service and path on the test's bus, so the three have to match what the program asks
// for.
constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
// The note is stored under this title and the script finds it by the same title, so both take it
// from here.
const QString kEveryBlockTitle = "Alle Blöcke";

// The desktop portal's settings as a test sets them: the colour scheme
// (1 dark, 2 light) and no contrast; SettingChanged tells the program.
class FakePortal final : public QDBusVirtualObject {
 public:
  // The connection is kept because `setScheme` sends a signal on its own account, with no incoming
  // message that would bring a connection along.
  explicit FakePortal(QDBusConnection bus) : bus_(std::move(bus)) {}
  QString introspect(const QString&) const override { return {}; }
  // Returning true means that the call was answered, be it with a value or with an error; false
  // leaves the answer to Qt. Calls arrive only while the thread owning this object processes
  // events, which is why the test's loop has to keep doing so.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != kSettings || message.member() != "Read") return false;
    const QString space = message.arguments().value(0).toString();
    const QString key = message.arguments().value(1).toString();
    // The value stays invalid unless one of the two known settings is asked for, and that is how
    // an unknown key ends in the NotFound error. Both answers are unsigned, so they travel as
    // D-Bus type `u`. A missing argument reads as an empty string and matches neither.
    QVariant value;
    if (space == "org.freedesktop.appearance" && key == "color-scheme") value = scheme_;
    if (space == "org.freedesktop.appearance" && key == "contrast") value = 0u;
    if (!value.isValid()) {
      connection.send(message.createErrorReply("org.freedesktop.portal.Error.NotFound", "no such setting"));
      return true;
    }
    // The number is wrapped in a `QDBusVariant` so that the reply carries a D-Bus variant and not
    // a bare integer.
    connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
    return true;
  }
  void setScheme(unsigned scheme) {
    // The new scheme is stored before the signal goes out, so a program that answers the signal
    // with another Read already gets the new value.
    scheme_ = scheme;
    QDBusMessage changed = QDBusMessage::createSignal(kPortalPath, kSettings, "SettingChanged");
    // The signal carries the namespace, the key and the value as a variant, in that order.
    changed << QString("org.freedesktop.appearance") << QString("color-scheme")
            << QVariant::fromValue(QDBusVariant(scheme));
    bus_.send(changed);
  }

 private:
  QDBusConnection bus_;
  // Starting light gives the first look and screenshot something to differ from.
  unsigned scheme_ = 2;
};

// An asset of the vault made from `bytes`; its hash and length.
vardle::vault_asset::VaultAsset storeAsset(const std::string& vault, const QString& scratch,
                                           const QByteArray& bytes) {
  // The import takes a path, not bytes, so the content goes through a scratch file. It is closed
  // before the import, since buffered bytes might otherwise not be on disk yet.
  QFile file(scratch);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
  file.close();
  return vardle::vault_asset::importVaultAsset(*vardle::FileSystem::posix(), vault, scratch.toStdString());
}

// Unlike `n`, the children are passed as finished ids.
Json block(int n, const char* type, Json attrs, Json runs, std::vector<std::string> children = {}) {
  return tk::blockWithRuns(tk::numberedId(n), type, std::move(attrs), std::move(runs), children);
}
// The whole text becomes one run, so `marks` hold for all of it.
Json text(std::string_view content, Json marks = Json::object()) {
  return Json::array({tk::textRun(content, marks)});
}

// The note with one block of every kind, committed into the vault.
void writeEveryBlockNote(ProgramHome& home, vardle::VaultWriter& writer) {
  const std::string vault = writer.vaultDirectory();
  QImage picture(240, 120, QImage::Format_RGB32);
  picture.fill(QColor(0x2E, 0x8B, 0x57));
  QByteArray png;
  {
    // The picture is encoded in memory; the inner scope ends the buffer before `png` is read.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
  }
  const auto image = storeAsset(vault, home.filePath("bild.png"), png);
  // 1024 bytes are exactly one KB, which gives the size shown on the screenshots.
  const auto attachment = storeAsset(vault, home.filePath("bericht.txt"), QByteArray(1024, 'x'));
  auto asset = [](const vardle::vault_asset::VaultAsset& stored, const char* name) {
    return Json::object({{"hash", stored.hash}, {"length", stored.length}, {"name", name}});
  };
  // Both assets share hash, length and name; only the image's gets a media type on top.
  Json imageAsset = asset(image, "bild.png");
  imageAsset.mutableObject().set("mediaType", Json("image/png"));
  // Seven runs make up one sentence, "Ein Absatz mit fett, kursiv und Code.", so each inline mark
  // stands between plain text.
  const Json runs = Json::array(
      {tk::textRun("Ein Absatz mit "), tk::textRun("fett", Json::object({{"bold", true}})), tk::textRun(", "),
       tk::textRun("kursiv", Json::object({{"italic", true}})), tk::textRun(" und "),
       tk::textRun("Code", Json::object({{"inline_code", true}})), tk::textRun(".")});
  // There are 21 blocks: 101 to 114, 120 to 125 and 130. The test's last checks count on that
  // number, so a block added here changes it there too.
  std::vector<Json> blocks = {
      block(101, "heading", Json::object({{"level", 1}}), text("Überschrift eins")),
      block(102, "paragraph", Json::object(), runs),
      block(103, "heading", Json::object({{"level", 2}}), text("Überschrift zwei")),
      block(104, "bullet_item", Json::object(), text("Punkt eins")),
      block(105, "numbered_item", Json::object(), text("Erster Schritt")),
      block(106, "task", tk::taskAttrs({}), text("Offene Aufgabe")),
      block(107, "task", tk::taskAttrs({.status = "done"}), text("Erledigte Aufgabe")),
      block(108, "heading", Json::object({{"level", 3}}), text("Überschrift drei")),
      block(109, "quote", Json::object(), text("Ein Zitat, das bleibt.")),
      block(110, "callout", Json::object(), text("Ein Hinweis zum Lesen.")),
      block(111, "code", Json::object({{"language", "python"}}), text("print(\"Olá\")")),
      block(112, "divider", Json::object(), Json::array()),
      block(113, "image",
            Json::object({{"asset", imageAsset}, {"alt", "Bild"}, {"width", 240}, {"height", 120}}),
            Json::array()),
      block(114, "attachment", Json::object({{"asset", asset(attachment, "bericht.txt")}}), Json::array()),
      block(120, "table", Json::object(), Json::array(), {tk::numberedId(121)}),
      block(121, "table_row", Json::object(), Json::array(), {tk::numberedId(122), tk::numberedId(124)}),
      block(122, "table_cell", Json::object(), Json::array(), {tk::numberedId(123)}),
      block(123, "paragraph", Json::object(), text("Zelle A")),
      block(124, "table_cell", Json::object(), Json::array(), {tk::numberedId(125)}),
      block(125, "paragraph", Json::object(), text("Zelle B")),
      block(130, "paragraph", Json::object(), text("Letzter Absatz.")),
  };
  // Only the 16 top blocks are listed. 121 to 125 are left out because they hang below table 120
  // through their parents' children.
  std::vector<std::string> roots;
  for (int n : {101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 120, 130})
    roots.push_back(tk::numberedId(n));
  std::vector<Json> states{
      tk::smallDocument(tk::numberedId(1), roots, blocks, kEveryBlockTitle.toStdString())};
  writer.beginWrite().commitSnapshots(states, {}, "create_document");
}

// The stored text of every block of the note.
std::vector<std::string> storedBlockTexts(const std::string& vault) {
  std::vector<std::string> texts;
  const auto heads = tk::openGraph(vault)->heads(tk::numberedId(1));
  // Anything but exactly one head gives an empty list, so the caller's count of blocks fails
  // instead of `front()` being read from nothing.
  if (heads.size() != 1) return texts;
  for (const auto& [id, stored] : heads.front()->state()["data"]["blocksById"].asObject()) {
    std::string joined;
    // Runs are joined per block, so marked text reads as one string. A block without runs, such as
    // the divider, still adds an empty string, which keeps the list as long as the number of
    // blocks.
    for (const Json& run : stored["runs"].asArray())
      if (run["text"].isString()) joined += run["text"].asString();
    texts.push_back(joined);
  }
  return texts;
}

// The mean lightness (0..255) of a screenshot.
int meanLightness(const QString& file) {
  // An image that can't be loaded gives -1, a value no real mean can have.
  const QImage image(file);
  if (image.isNull()) return -1;
  long long sum = 0;
  long long count = 0;
  // Every fourth pixel in both directions is enough for a mean: an image of 1400 by 1240 gives 350
  // × 310 = 108500 samples. The count goes up in the inner loop's step, once per sample.
  for (int y = 0; y < image.height(); y += 4)
    for (int x = 0; x < image.width(); x += 4, ++count)
      sum += QColor(image.pixel(x, y)).lightness();
  return count ? static_cast<int>(sum / count) : -1;
}

// `language` is the locale the program runs in and also gives the test its name; `name` starts the
// screenshots' file names, so it has to differ between runs.
struct LookRun {
  const char* language;
  const char* name;
  const char* saved;  // the status line after a save
};

class EditorLookRoadTest : public ::testing::TestWithParam<LookRun> {};

// Script and test take turns. The program prints "light" after its first look, the test then
// switches the portal to dark and creates the file that the script's "file" step names, and the
// second look follows in the same open editor.
TEST_P(EditorLookRoadTest, EveryBlockShowsInLightAndDarkAndTheOpenEditorFollowsTheDesktop) {
  const LookRun& run = GetParam();
  OwnSessionBus bus("qavro-test-portal");
  ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
  QDBusConnection connection = bus.connection();
  ASSERT_TRUE(connection.isConnected());
  FakePortal portal(connection);
  // The object is registered before the service name, so whoever finds the name on the bus also
  // finds the object behind it.
  ASSERT_TRUE(connection.registerVirtualObject(kPortalPath, &portal));
  ASSERT_TRUE(connection.registerService(kPortalService));

  ProgramHome home;
  // A window tall enough for every block.
  QDir(home.path()).mkpath("config/Qavro");
  // The frame is written before the program starts, as it is read from the settings under the
  // program's home.
  QFile frame(home.filePath("config/Qavro/host.conf"));
  ASSERT_TRUE(frame.open(QIODevice::WriteOnly));
  frame.write("[QavroMainWindow]\nframe=0 0 1400 1240\n");
  frame.close();
  // Without this the program would not meet the fake portal, which lives only on the test's bus.
  home.useBus(bus.address());
  vardle::VaultWriter writer = home.rememberedVault("Notizen");
  writeEveryBlockNote(home, writer);
  const QString artefacts = ProgramHome::roadArtefacts();
  const QString light = artefacts + "/" + run.name + "-light.png";
  const QString dark = artefacts + "/" + run.name + "-dark.png";
  // Nothing exists at this path until the loop below creates it.
  const QString switched = home.filePath("switched");
  const QStringList steps = {
      "activate",
      "wait @" + kEveryBlockTitle,
      "click @" + kEveryBlockTitle,
      "wait document-title=" + kEveryBlockTitle,
      "wait status-idle",
      "look",
      "shot " + light,
      "say light",
      "file " + switched,
      "look",
      "shot " + dark,
      "click block-editor",
      "key Ctrl+End",
      "type  dunkel",
      QString("status ") + run.saved,
      "quit",
  };
  QFile script(home.filePath("look.steps"));
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  // The script holds one step per line, written as UTF-8 because the title and the German status
  // line contain umlauts.
  script.write(steps.join('\n').toUtf8());
  script.close();

  // The process is started here and watched by the loop below, because this thread has to answer
  // the portal's calls in the meantime.
  std::unique_ptr<QProcess> program = home.program({"--script", script.fileName()}, run.language);
  QStringList output;
  bool switchedOver = false;
  const QDeadlineTimer deadline(150000);
  // The portal answers on this thread: keep its events flowing while the
  // program runs.
  while (program->state() != QProcess::NotRunning && !deadline.hasExpired()) {
    // Each round gives the bus and the program's output up to 20 ms each, so neither has to wait
    // long for the other.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    program->waitForReadyRead(20);
    // Only complete lines are taken, and `chopped(1)` drops the line break, so the comparison with
    // "light" is exact.
    while (program->canReadLine()) {
      output << QString::fromUtf8(program->readLine()).chopped(1);
      if (output.back() == "light" && !switchedOver) {
        switchedOver = true;
        portal.setScheme(1);
        // Events keep flowing for 1.5 seconds, so the signal goes out and any Read it causes is
        // answered before the script goes on to the second look.
        const QDeadlineTimer settle(1500);
        while (!settle.hasExpired())
          QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Opening for writing creates the empty file; its existence is the whole message.
        QFile(switched).open(QIODevice::WriteOnly);
      }
    }
  }
  // Output that arrived after the last round is added, so late lines count too.
  output << QString::fromUtf8(program->readAll()).split('\n');
  const std::string log = program->readAllStandardError().toStdString();
  // A program still running here has used up the 150 seconds; its error output is shown with the
  // failure.
  ASSERT_EQ(program->state(), QProcess::NotRunning) << log;
  EXPECT_EQ(program->exitCode(), 0) << log;
  for (const QString& line : output)
    if (line.startsWith("screenshot ")) std::printf("road %s\n", qPrintable(line));

  // The open editor took the dark look: lighter text on a darker code block.
  const QStringList looks = output.filter(QRegularExpression("^look "));
  // Two lines are needed before both are split, one from each "look" step.
  ASSERT_EQ(looks.size(), 2) << output.join('\n').toStdString();
  const QStringList before = looks[0].split(' ');
  const QStringList after = looks[1].split(' ');
  // Field 1 is the text's colour and field 2 the code block's. Text has to become more than 100
  // lighter: from 30 it must pass 130. The code block has to become more than 100 darker: from 240
  // it must fall below 140.
  EXPECT_GT(QColor(after[1]).lightness(), QColor(before[1]).lightness() + 100)
      << looks.join(" / ").toStdString();
  EXPECT_LT(QColor(after[2]).lightness(), QColor(before[2]).lightness() - 100)
      << looks.join(" / ").toStdString();
  // The mean covers the whole window, so this also fails if the editor alone turned dark too
  // little to matter.
  EXPECT_GT(meanLightness(light), meanLightness(dark) + 80);

  // On disk: every block is still there, the typing of the dark editor saved.
  const std::vector<std::string> texts = storedBlockTexts(writer.vaultDirectory());
  // The count includes the nested table blocks and those without text.
  EXPECT_EQ(texts.size(), 21u);
  // The word was typed after the switch, so finding it on disk shows that the editor still took
  // input and saved it.
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.find("dunkel") != std::string::npos; }));
  const auto report =
      vardle::vault_integrity::checkVaultIntegrity(writer.vaultDirectory(), vardle::FileSystem::posix());
  EXPECT_TRUE(report.intact());
}

INSTANTIATE_TEST_SUITE_P(Languages, EditorLookRoadTest,
                         ::testing::Values(LookRun{"de_DE.UTF-8", "editor-look-de", "Änderungen gespeichert"},
                                           LookRun{"en_US.UTF-8", "editor-look-en", "Changes saved"}),
                         [](const ::testing::TestParamInfo<LookRun>& info) {
                           // The test's name is the language code, "de" from "de_DE.UTF-8". The
                           // full locale would not do, as gtest allows only letters, digits and
                           // underscores there; two locales of one language would clash.
                           return std::string(info.param.language).substr(0, 2);
                         });

}  // namespace
}  // namespace qavro::host::look_road
