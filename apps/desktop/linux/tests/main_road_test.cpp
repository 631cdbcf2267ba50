// The main road of a user through the real program, each start a process of
// its own with a scripted run of keyboard and pointer steps: the first
// launch with its guide and a new vault, a note written through the
// editor's typing shortcuts and its "/" menu (a task with a due date, a
// table grown by a column and a row), reopened, kept over a quit and over a crash,
// and documents that another replica wrote into a synced copy. The vault is
// checked for integrity after every step; each step leaves a screenshot in
// "road-artefacts" beside the test program.

#include <gtest/gtest.h>
#include <signal.h>
#include <QCoreApplication>
#include <QDate>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "program_home.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/maintenance/vault_integrity.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::host {
namespace {

namespace fs = std::filesystem;

const QString kTitle = "Reisebericht Lissabon";

// What the note holds, block by block in document order, as the program's
// scripted run prints it ("block <type> <text>").
const QStringList kNoteBlocks = [] {
  QStringList blocks = {
      "block paragraph Erster Absatz über die Anreise.",
      "block paragraph Zweiter Absatz mit dem Hotel.",
      "block paragraph Dritter Absatz zum Essen.",
      "block heading Nächste Schritte",
      "block bullet_item Tickets buchen",
      "block bullet_item Koffer packen",
      "block task Fotos sortieren",
      "block table ",
  };
  // A table of three rows of three cells, "A1" in the first.
  for (int row = 0; row < 3; ++row) {
    blocks << "block table_row ";
    for (int column = 0; column < 3; ++column)
      blocks << "block table_cell " << (row == 0 && column == 0 ? "block paragraph A1" : "block paragraph ");
  }
  blocks << "block code print(\"Olá\")";
  return blocks;
}();

// The steps that write the note into a new note, as a user types them.
const QStringList kWriteNote = {
    "click action-new-note",
    "wait block-editor",
    "click document-title",
    "key Ctrl+A",
    "type " + kTitle,
    "key Return",
    "type Erster Absatz über die Anreise.",
    "key Return",
    "type Zweiter Absatz mit dem Hotel.",
    "key Return",
    "type Dritter Absatz zum Essen.",
    "key Return",
    "type # Nächste Schritte",
    "key Return",
    "type - Tickets buchen",
    "key Return",
    "type Koffer packen",
    "key Return",
    "key Return",
    "type [ ] Fotos sortieren",
    // The task's due date: today, as the date picker offers it.
    "command task.setDue",
    "wait date-picker",
    "key Return",
    "gone date-picker",
    "key Return",
    "key Return",
    // A 2 x 2 table from the "/" menu, grown by a column and a row.
    "type /tabelle",
    "wait slash-item-block.table",
    "shot 2-slash-menu-table",
    "key Return",
    "type A1",
    "command table.columnRight",
    "command table.rowBelow",
    "key Ctrl+End",
    "type ```",
    "type print(\"Olá\")",
};

// The program's own integrity check of the open vault, answered intact.
const QStringList kCheckIntegrity = {
    "command vault.checkIntegrity",
    "status Integrität geprüft: keine Schäden gefunden",
    "wait integrity-report",
};

// Every block of the document titled `title` in the vault on disk, in
// document order, as the scripted run prints an editor's blocks.
QStringList storedBlocks(const std::string& vault, const QString& title) {
  const auto graph = vardle::testkit::openGraph(vault);
  for (const auto& id : graph->currentDocumentHeads().keys()) {
    const vardle::Json& data = graph->heads(id).front()->state()["data"];
    if (QString::fromStdString(data["title"].asString()) != title) continue;
    QStringList lines;
    std::function<void(const vardle::Json&)> walk = [&](const vardle::Json& ids) {
      for (const vardle::Json& blockId : ids.asArray()) {
        const vardle::Json& block = data["blocksById"][blockId.asString()];
        std::string text;
        for (const vardle::Json& run : block["runs"].asArray())
          text += run["text"].asString();
        lines << QString::fromStdString("block " + block["type"].asString() + " " + text);
        walk(block["children"]);
      }
    };
    walk(data["rootBlockIds"]);
    return lines;
  }
  return {};
}

// The due date of the task titled `task` in the document titled `title` on
// disk, as "<kind> <date>"; empty when there is none.
std::string storedDue(const std::string& vault, const QString& title, const std::string& task) {
  const auto graph = vardle::testkit::openGraph(vault);
  for (const auto& id : graph->currentDocumentHeads().keys()) {
    const vardle::Json& data = graph->heads(id).front()->state()["data"];
    if (QString::fromStdString(data["title"].asString()) != title) continue;
    for (const auto& [blockId, block] : data["blocksById"].asObject()) {
      std::string text;
      for (const vardle::Json& run : block["runs"].asArray())
        text += run["text"].asString();
      if (block["type"].asString() != "task" || text != task) continue;
      const vardle::Json& due = block["attrs"]["task"]["due"];
      return due.isObject() ? due["kind"].asString() + " " + due["date"].asString() : std::string();
    }
  }
  return {};
}

// Lines as one text, for readable comparisons.
std::string text(const QStringList& lines) { return lines.join('\n').toStdString(); }

// The lines that the steps between `say from` and the next "say" printed,
// here the blocks of an editor.
QStringList linesAfter(const QStringList& output, const QString& from) {
  QStringList lines;
  const qsizetype start = output.indexOf(from);
  if (start < 0) return lines;
  for (qsizetype i = start + 1; i < output.size() && output[i].startsWith("block "); ++i)
    lines << output[i];
  return lines;
}

// Copies what differs from `from` into `to` as a sync tool does: a new or
// changed file is written beside its place and renamed into it.
void syncInto(const fs::path& from, const fs::path& to) {
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    const fs::path target = to / fs::relative(entry.path(), from);
    if (entry.is_directory()) {
      fs::create_directories(target);
      continue;
    }
    auto bytes = [](const fs::path& file) {
      std::ifstream in(file, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    if (fs::exists(target) && bytes(target) == bytes(entry.path())) continue;
    const fs::path partial = target.parent_path() / (".sync-" + target.filename().string());
    fs::copy_file(entry.path(), partial, fs::copy_options::overwrite_existing);
    fs::rename(partial, target);
  }
}

class MainRoadTest : public ::testing::Test {
 protected:
  MainRoadTest() : artefacts_(ProgramHome::roadArtefacts()) { home_.useUsualWindow(); }

  // The place of the screenshot `name` among the test's artefacts.
  QString shot(const QString& name) const { return "shot " + artefacts_ + "/" + name + ".png"; }

  // Starts the program with `steps` as its scripted run.
  std::unique_ptr<QProcess> play(const QString& name, const QStringList& steps) {
    const QString script = home_.filePath(name + ".steps");
    QFile file(script);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(steps.join('\n').toUtf8());
    file.close();
    // In German, whatever the machine's language.
    return home_.program({"--script", script}, "de_DE.UTF-8");
  }

  // Reads the program's output until it printed `line` (true), ended or
  // hung for two minutes.
  static bool awaitLine(QProcess& process, const QString& line, QStringList& output) {
    const QDeadlineTimer deadline(120000);
    while (!deadline.hasExpired()) {
      while (process.canReadLine()) {
        output << QString::fromUtf8(process.readLine()).chopped(1);
        if (output.back() == line) return true;
      }
      if (process.state() == QProcess::NotRunning) return false;
      process.waitForReadyRead(500);
    }
    return false;
  }

  // Waits for the program's end; its output lines, with the log on failure.
  static QStringList runToEnd(QProcess& process, QStringList output = {}) {
    const bool finished = ProgramHome::finish(process, 90000);
    while (process.canReadLine())
      output << QString::fromUtf8(process.readLine()).chopped(1);
    const QByteArray log = process.readAllStandardError();
    EXPECT_TRUE(finished) << log.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << log.toStdString();
    for (const QString& line : output)
      if (line.startsWith("screenshot ")) std::printf("road %s\n", qPrintable(line));
    return output;
  }

  static void expectIntact(const std::string& vault) {
    const auto report = vardle::vault_integrity::checkVaultIntegrity(vault, vardle::FileSystem::posix());
    EXPECT_TRUE(report.intact()) << vault;
    EXPECT_EQ(report.conflicts(), 0) << vault;
  }

  // The vault the first launch created: the one "Qavro-*" folder in `parent`.
  std::string createdVault() const {
    const QStringList made = QDir(home_.filePath("Ordner")).entryList({"Qavro-*"}, QDir::Dirs);
    return made.size() == 1 ? home_.filePath("Ordner/" + made.front()).toStdString() : std::string();
  }

  ProgramHome home_;
  QString artefacts_;
};

TEST_F(MainRoadTest, ANoteWrittenOnTheFirstLaunchOutlivesAQuitAndACrash) {
  QDir(home_.path()).mkpath("Ordner");
  // First launch: the guide, a new vault in a folder chosen in the dialog,
  // the note written, reopened from the document list.
  QStringList steps = {
      "wait start-tour",
      shot("1-first-launch-guide"),
      "click start-tour",
      "wait guide-action",
      shot("1-getting-started"),
      "click guide-action",
      "wait fileNameEdit",
      "click fileNameEdit",
      "key Ctrl+A",
      "type " + home_.filePath("Ordner"),
      shot("1-folder-chosen"),
      "key Return",
      "wait action-new-note",
      shot("1-vault-created"),
  };
  // The note's steps name their screenshots; they go among the artefacts.
  for (const QString& step : kWriteNote)
    steps << (step.startsWith("shot ") ? shot(step.mid(5)) : step);
  steps << QStringList{
      "status Änderungen gespeichert",
      shot("2-note-saved"),
      "say written",
      "blocks",
      // Another note in its place, then the note again from the list.
      "click action-new-note",
      "wait document-title=Neue Notiz",
      "click @" + kTitle,
      "wait document-title=" + kTitle,
      shot("3-reopened-from-the-list"),
      "say reopened",
      "blocks",
      "quit",
  };
  QStringList output = runToEnd(*play("first-launch", steps));
  const std::string vault = createdVault();
  ASSERT_FALSE(vault.empty()) << output.join('\n').toStdString();
  EXPECT_EQ(text(linesAfter(output, "written")), text(kNoteBlocks));
  EXPECT_EQ(text(linesAfter(output, "reopened")), text(kNoteBlocks));
  EXPECT_EQ(text(storedBlocks(vault, kTitle)), text(kNoteBlocks));
  EXPECT_EQ(storedDue(vault, kTitle, "Fotos sortieren"),
            "date " + QDate::currentDate().toString(Qt::ISODate).toStdString());
  expectIntact(vault);

  // Started again: the most recent vault opens with the note in the list.
  output =
      runToEnd(*play("restart", QStringList{"wait @" + kTitle, shot("4-restarted")} + kCheckIntegrity +
                                    QStringList{shot("4-integrity-check"), "click integrity-ok", "quit"}));
  expectIntact(vault);

  // An edit that no save holds yet (an input-method composition keeps the
  // save waiting), protected by its recovery draft; then the process dies.
  auto crashing = play("edit", {
                                   "wait @" + kTitle,
                                   "click @" + kTitle,
                                   "wait document-title=" + kTitle,
                                   // The start-up opening, which opened the note again, is over.
                                   "wait status-idle",
                                   "click block-editor",
                                   "type  Nachtrag",
                                   "preedit x",
                                   "status Änderungen offen · lokal gesichert",
                                   shot("5-unsaved-edit"),
                                   "say unsaved",
                                   "blocks",
                                   "say killed",
                               });
  output.clear();
  ASSERT_TRUE(awaitLine(*crashing, "killed", output)) << crashing->readAllStandardError().toStdString();
  ::kill(static_cast<pid_t>(crashing->processId()), SIGKILL);
  std::printf("road %s\n", qPrintable(output.filter("screenshot ").join('\n')));
  crashing->waitForFinished(10000);
  const QStringList edited = linesAfter(output, "unsaved");
  ASSERT_NE(text(edited), text(kNoteBlocks));
  EXPECT_EQ(text(storedBlocks(vault, kTitle)), text(kNoteBlocks)) << "the edit was saved before the crash";
  expectIntact(vault);

  // Started again: opening the note restores the edit from its draft.
  output = runToEnd(*play("recover",
                          QStringList{
                              "wait @" + kTitle,
                              "click @" + kTitle,
                              "wait document-title=" + kTitle,
                              "status Nicht gespeicherte Änderungen wiederhergestellt und gesichert",
                              shot("5-recovered"),
                              "say recovered",
                              "blocks",
                          } + kCheckIntegrity +
                              QStringList{"click integrity-ok", "quit"}));
  EXPECT_EQ(text(linesAfter(output, "recovered")), text(edited));
  EXPECT_EQ(text(storedBlocks(vault, kTitle)), text(edited));
  expectIntact(vault);
}

// A suite of its own, so that it runs beside the others.
using TitleRoadTest = MainRoadTest;

// A new note's title typed where the new note puts the focus, then Enter,
// Tab or Down, then text: the text is the note's body, on screen and on
// disk, in the window as the active one of the desktop.
TEST_F(TitleRoadTest, TextTypedAfterTheTitleIsTheBodyOnDisk) {
  const std::string vault = home_.rememberedVault("Notizen").vaultDirectory();
  QStringList steps = {"activate", "wait action-new-note"};
  const QStringList keys = {"Return", "Tab", "Down"};
  for (const QString& key : keys) {
    steps << QStringList{
        "click action-new-note",
        "wait document-title=Neue Notiz",
        "focused document-title",
        "type Nach " + key,
        "key " + key,
        "type Text nach " + key,
        "status Änderungen gespeichert",
        "say " + key,
        "blocks",
    };
  }
  steps << shot("7-typed-after-the-title") << "quit";
  const QStringList output = runToEnd(*play("after-the-title", steps));
  for (const QString& key : keys) {
    SCOPED_TRACE(key.toStdString());
    EXPECT_EQ(text(linesAfter(output, key)), "block paragraph Text nach " + key.toStdString());
    EXPECT_EQ(text(storedBlocks(vault, "Nach " + key)), "block paragraph Text nach " + key.toStdString());
  }
  expectIntact(vault);
}

// A suite of its own, so that it runs beside the others.
using CommandRoadTest = MainRoadTest;

// The command palette in the real window: Ctrl+Shift+P and the "Befehle"
// button open it; Escape and Enter on a disabled row run nothing; typing part of an id filters, the
// arrows wrap, and Enter runs the selected command: a new note, then
// "Jetzt speichern" on what was typed into it. The help dialog's run button
// reports a command no screen runs yet.
TEST_F(CommandRoadTest, ThePaletteFindsAndRunsCommandsByNameOrId) {
  const std::string vault = home_.rememberedVault("Notizen").vaultDirectory();
  const auto documents = [&vault] {
    return vardle::testkit::openGraph(vault)->currentDocumentHeads().size();
  };
  const std::size_t before = documents();
  const QStringList steps = {
      "activate",
      "wait action-new-note",
      "key Ctrl+Shift+P",
      "wait command-query",
      "type neue notiz",
      "wait command-document.create",
      "key Escape",
      "gone command-query",
      "click action-commands",
      "wait command-query",
      "type konflikt prüfen",
      "disabled command-conflict.inspect",
      "key Return",
      "wait command-query",
      shot("8-palette-disabled-row"),
      "key Escape",
      "gone command-query",
      "key Ctrl+Shift+P",
      "wait command-query",
      "type document.create",
      "wait command-document.createMeeting",
      "key Down",
      "key Down",
      shot("8-palette-filtered-by-id"),
      "key Return",
      "gone command-query",
      "wait document-title=Neue Notiz",
      "focused document-title",
      "type Aus der Palette",
      "key Return",
      "type Text über die Palette",
      "key Ctrl+Shift+P",
      "wait command-query",
      "type savenow",
      shot("8-palette-save-now"),
      "key Return",
      "gone command-query",
      "status Änderungen gespeichert",
      "say saved",
      "blocks",
      // The help dialog runs its entries through the registry too.
      "command help.features",
      "wait help-dialog",
      shot("8-help-dialog"),
      "click help-run-navigation.quickOpen",
      "gone help-dialog",
      "wait quick-open-panel",
      "key Escape",
      "gone quick-open-panel",
      "quit",
  };
  const QStringList output = runToEnd(*play("palette", steps));
  EXPECT_EQ(text(linesAfter(output, "saved")), "block paragraph Text über die Palette");
  EXPECT_EQ(documents(), before + 1) << "Escape and the disabled row ran nothing";
  EXPECT_EQ(text(storedBlocks(vault, "Aus der Palette")), "block paragraph Text über die Palette");
  expectIntact(vault);
}

// A suite of its own, so that it runs beside the other.
using ReplicaRoadTest = MainRoadTest;

TEST_F(ReplicaRoadTest, DocumentsAnotherReplicaWroteIntoASyncedCopyShowAfterTheNextScan) {
  // A vault opened at start-up as the most recent one.
  const vardle::VaultWriter created = home_.rememberedVault("Notizen");
  const std::string vault = created.vaultDirectory();

  const QString synced = home_.filePath("synced");
  auto qavro = play("replica",
                    QStringList{
                        "wait action-new-note",
                        shot("6-before-the-sync"),
                        "say open",
                        "file " + synced,
                        "command vault.rescan",
                        "wait @Vom Laptop eins",
                        "wait @Vom Laptop zwei",
                        shot("6-after-the-scan"),
                    } + kCheckIntegrity +
                        QStringList{"click integrity-ok", "quit"});
  QStringList output;
  ASSERT_TRUE(awaitLine(*qavro, "open", output)) << qavro->readAllStandardError().toStdString();
  expectIntact(vault);

  // The sync tool's copy, written there by another replica, and copied back.
  const std::string copy = home_.filePath("Laptop/Notizen").toStdString();
  fs::create_directories(fs::path(copy).parent_path());
  fs::copy(vault, copy, fs::copy_options::recursive);
  {
    vardle::VaultWriter laptop = vardle::VaultWriter::open(
        copy, home_.filePath("Laptop/device").toStdString(), vardle::testkit::realSources());
    EXPECT_NE(laptop.replicaId(), created.replicaId());
    std::vector<vardle::Json> states;
    for (const auto& [n, title] :
         std::vector<std::pair<int, std::string>>{{1, "Vom Laptop eins"}, {2, "Vom Laptop zwei"}}) {
      const std::string id = vardle::testkit::numberedId(700 + n);
      const std::string block = vardle::testkit::numberedId(800 + n);
      states.push_back(vardle::testkit::smallDocument(
          id, {block}, {vardle::testkit::paragraphBlock(block, "Geschrieben auf dem Laptop")}, title));
    }
    laptop.beginWrite().commitSnapshots(states, {}, "create_document");
  }
  expectIntact(copy);
  syncInto(copy, vault);
  QFile signal(synced);
  ASSERT_TRUE(signal.open(QIODevice::WriteOnly));
  signal.close();

  output = runToEnd(*qavro, output);
  expectIntact(vault);
  EXPECT_EQ(text(storedBlocks(vault, "Vom Laptop eins")), "block paragraph Geschrieben auf dem Laptop");
}

// A note opened by the link a later start hands over: a sync tool brings
// another replica's change of its tags (not its text); after the scan the
// next edit is saved on the new head, without a conflict, and keeps the
// tags. Another handed link opens its note, and closing the vault closes it.
TEST_F(ReplicaRoadTest, ASyncedChangeOfTheOpenNoteIsNoConflictAndALaterLinkOpensItsNote) {
  vardle::VaultWriter created = home_.rememberedVault("Notizen");
  const std::string vault = created.vaultDirectory();
  const std::string first = vardle::testkit::numberedId(901);
  const std::string second = vardle::testkit::numberedId(902);
  {
    const std::string a = vardle::testkit::numberedId(911);
    const std::string b = vardle::testkit::numberedId(912);
    std::vector<vardle::Json> states{
        vardle::testkit::smallDocument(first, {a}, {vardle::testkit::paragraphBlock(a, "Alter Text")},
                                       "Erstes"),
        vardle::testkit::smallDocument(second, {b}, {vardle::testkit::paragraphBlock(b, "Anderer Text")},
                                       "Zweites")};
    created.beginWrite().commitSnapshots(states, {}, "create_document");
  }
  auto link = [&](const std::string& id) {
    return QString::fromStdString("vardle://vault/" + created.vaultId() + "/object/" + id);
  };
  const QString synced = home_.filePath("synced");
  const QString handed = home_.filePath("handed");
  const QString opened = home_.filePath("opened");
  // A later start hands its link to the running program and ends.
  auto handOver = [&](const std::string& id, const QString& signalFile) {
    auto later = home_.program({link(id)}, "de_DE.UTF-8");
    EXPECT_TRUE(ProgramHome::finish(*later));
    EXPECT_EQ(later->exitCode(), 0);
    QFile signal(signalFile);
    EXPECT_TRUE(signal.open(QIODevice::WriteOnly));
  };
  const QStringList steps{
      "wait action-new-note",
      "say ready",
      "file " + opened,
      "wait document-title=Erstes",
      "say open",
      "file " + synced,
      "command vault.rescan",
      "status Wissensordner neu eingelesen.",
      "click block-editor",
      "type  Neu",
      "status Änderungen gespeichert",
      shot("7-saved-after-the-sync"),
      "say saved",
      "file " + handed,
      "wait document-title=Zweites",
      shot("7-opened-by-a-later-link"),
      "command vault.close",
      "gone block-editor",
      shot("7-vault-closed"),
      "quit",
  };
  const QString script = home_.filePath("synced-note.steps");
  {
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(steps.join('\n').toUtf8());
  }
  auto qavro = home_.program({"--script", script}, "de_DE.UTF-8");
  QStringList output;
  ASSERT_TRUE(awaitLine(*qavro, "ready", output)) << qavro->readAllStandardError().toStdString();
  handOver(first, opened);
  ASSERT_TRUE(awaitLine(*qavro, "open", output)) << qavro->readAllStandardError().toStdString();

  // The other replica changes the note's tags in its copy; the copy is synced back.
  const std::string copy = home_.filePath("Laptop/Notizen").toStdString();
  fs::create_directories(fs::path(copy).parent_path());
  fs::copy(vault, copy, fs::copy_options::recursive);
  {
    vardle::VaultWriter laptop = vardle::VaultWriter::open(
        copy, home_.filePath("Laptop/device").toStdString(), vardle::testkit::realSources());
    const auto graph = vardle::testkit::openGraph(copy);
    const auto heads = graph->heads(first);
    ASSERT_EQ(heads.size(), 1u);
    std::vector<vardle::Json> states{heads.front()->state()};
    states.front().mutableObject().findMutable("data")->mutableObject().set(
        "tags", vardle::Json::array({vardle::Json("laptop")}));
    laptop.beginWrite().commitSnapshots(states, {{first, {heads.front()->revisionHash()}}}, "edit_document");
  }
  syncInto(copy, vault);
  {
    QFile signal(synced);
    ASSERT_TRUE(signal.open(QIODevice::WriteOnly));
  }
  ASSERT_TRUE(awaitLine(*qavro, "saved", output)) << qavro->readAllStandardError().toStdString();
  expectIntact(vault);
  const auto graph = vardle::testkit::openGraph(vault);
  const auto heads = graph->heads(first);
  ASSERT_EQ(heads.size(), 1u) << "the edit after the sync made a conflict";
  EXPECT_EQ(heads.front()->state()["data"]["tags"], vardle::Json::array({vardle::Json("laptop")}));
  EXPECT_NE(text(storedBlocks(vault, "Erstes")).find("Neu"), std::string::npos)
      << text(storedBlocks(vault, "Erstes"));

  handOver(second, handed);
  output = runToEnd(*qavro, output);
  expectIntact(vault);
}

}  // namespace
}  // namespace qavro::host
