// What a new user meets first, through the real program in a process of its
// own, driven by keys and pointer: every screen of the first launch in one
// language (English and German in turn, each text checked against the
// translation table), a vault made in a folder typed into the folder dialog,
// a folder of plain notes refused as no vault, the last note open again
// after a restart, and a vault another program holds opened read-only.

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <set>

#include "desktop_i18n/l10n.h"
#include "program_home.h"
#include "vardle_storage/file_system/local_writer_lock.h"

namespace qavro::host {
namespace {

// Texts of the other language: a German text of the table shown in the
// English window (also with its placeholders filled), an English one in the
// German window, and in the English window a line with German letters or
// German words that has no row at all. `names` are the user's and the
// vault's own names, shown as they are in both.
class LanguageOracle {
 public:
  LanguageOracle(l10n::AppLanguage shown, std::set<QString> names) : names_(std::move(names)) {
    for (const l10n::TranslationRow& row : l10n::translationRows()) {
      if (row.german == row.english) continue;
      const QString other = QString::fromUtf8(shown == l10n::AppLanguage::en ? row.german : row.english);
      if (!other.contains(QRegularExpression("\\{\\d+\\}"))) {
        texts_.insert(other);
        continue;
      }
      QStringList parts;
      for (const QString& part : other.split(QRegularExpression("\\{\\d+\\}")))
        parts << QRegularExpression::escape(part);
      const QString pattern = parts.join(".+");
      patterns_.emplace_back(QRegularExpression::anchoredPattern(pattern));
    }
    checkUntranslated_ = shown == l10n::AppLanguage::en;
    untranslated_ = QRegularExpression(
        "[äöüÄÖÜß„]|\\b(und|der|die|das|nicht|ist|eine?|mit|für|oder|wird|Neue?r?|Ordner|Dokumente?)\\b");
  }

  // The lines of `output` ("text <line>") that speak the other language.
  QStringList findings(const QStringList& output) const {
    QStringList found;
    for (const QString& line : output) {
      if (!line.startsWith("text ")) continue;
      const QString text = line.mid(5);
      if (names_.contains(text)) continue;
      const bool other = texts_.contains(text) ||
                         std::any_of(patterns_.begin(), patterns_.end(),
                                     [&](const QRegularExpression& p) { return p.match(text).hasMatch(); }) ||
                         (checkUntranslated_ && untranslated_.match(withoutNames(text)).hasMatch());
      if (other) found << text;
    }
    return found;
  }

 private:
  // The text without the names in it (a vault's path, say, holds the user's
  // own folder names).
  QString withoutNames(QString text) const {
    for (const QString& name : names_)
      text.remove(name);
    return text;
  }

  std::set<QString> names_;
  std::set<QString> texts_;
  std::vector<QRegularExpression> patterns_;
  QRegularExpression untranslated_;
  bool checkUntranslated_ = false;
};

class NewcomerRoadTest : public ::testing::Test {
 protected:
  NewcomerRoadTest() : artefacts_(ProgramHome::roadArtefacts()) { home_.useUsualWindow(); }

  QString shot(const QString& name) const { return "shot " + artefacts_ + "/" + name + ".png"; }

  // Runs the program with `steps` in `locale` to its end; its output lines.
  QStringList run(const QString& name, const QStringList& steps, const QString& locale) {
    return home_.runScript(name, steps, locale, 120000, &errors_);
  }

  // The one vault folder ("Qavro-*") made in `parent`.
  QString madeVault(const QString& parent) const {
    const QStringList made = QDir(home_.filePath(parent)).entryList({"Qavro-*"}, QDir::Dirs);
    return made.size() == 1 ? home_.filePath(parent + "/" + made.front()) : QString();
  }

  ProgramHome home_;
  QString artefacts_;
  QString errors_;
};

struct Language {
  const char* name;
  const char* locale;
  l10n::AppLanguage language;
};

class EveryScreenInOneLanguage : public NewcomerRoadTest, public ::testing::WithParamInterface<Language> {};

TEST_P(EveryScreenInOneLanguage, ShowsNoTextOfTheOtherLanguage) {
  const Language& language = GetParam();
  QDir(home_.path()).mkpath("Ordner");
  const QString prefix = QString(language.name) + "-";
  // The vault goes into a folder that does not exist yet, typed into the dialog.
  QStringList steps = {"wait start-tour",
                       "say screen start panel",
                       "texts",
                       shot(prefix + "start-panel"),
                       "click start-tour",
                       "wait guide-action",
                       shot(prefix + "first-steps")};
  for (const char* topic : {"vault", "notes", "tasks", "organize", "search", "capture"})
    steps << QString("click guide-topic-%1").arg(topic) << QString("say screen first steps %1").arg(topic)
          << "texts";
  steps << QStringList{"click guide-close",
                       "gone guide-action",
                       "click privacy-notice",
                       "say screen privacy",
                       "texts",
                       "key Escape",
                       "click start-create-vault",
                       "wait fileNameEdit",
                       "click fileNameEdit",
                       "key Ctrl+A",
                       "type " + home_.filePath("Ordner/Neu"),
                       "key Return",
                       "wait action-new-note",
                       "say screen vault",
                       "texts",
                       "click action-new-note",
                       "wait block-editor",
                       "say screen note",
                       "texts",
                       shot(prefix + "note"),
                       "command help.features",
                       "say screen help",
                       "texts",
                       "key Escape"};
  for (int section = 1; section <= 10; ++section)
    steps << QString("click nav-entry-%1").arg(section) << QString("say screen section %1").arg(section)
          << "texts";
  steps << QStringList{"command vault.checkIntegrity", "wait integrity-report",
                       "say screen integrity",         "texts",
                       "click integrity-ok",           "quit"};
  const QStringList output = run(prefix + "walk", steps, language.locale);

  const QString vault = madeVault("Ordner/Neu");
  ASSERT_FALSE(vault.isEmpty()) << "the dialog made the typed folder and the vault went into it";
  // Names that stay as they are: the program's, the vault folder's and its
  // path, and the stored title of the vault's task inbox.
  const LanguageOracle oracle(language.language, {"Qavro", QDir(vault).dirName(), vault, "Aufgaben-Inbox"});
  const QStringList found = oracle.findings(output);
  EXPECT_TRUE(found.isEmpty()) << found.join('\n').toStdString();
  // Each screen was walked.
  for (const QString& screen : {"screen start panel", "screen first steps capture", "screen privacy",
                                "screen note", "screen help", "screen section 10", "screen integrity"})
    EXPECT_TRUE(output.contains(screen)) << screen.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Languages, EveryScreenInOneLanguage,
                         ::testing::Values(Language{"english", "en_US.UTF-8", l10n::AppLanguage::en},
                                           Language{"german", "de_DE.UTF-8", l10n::AppLanguage::de}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NewcomerRoadTest, PlainNotesAreNoVaultTheLastNoteReopensAndAHeldVaultIsReadOnly) {
  QDir(home_.path()).mkpath("Notizen");
  QFile plain(home_.filePath("Notizen/Einkauf.md"));
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.write("# Einkauf\n");
  plain.close();
  QDir(home_.path()).mkpath("Ordner");
  const QString title = "Erste Notiz";
  run("first",
      {"wait start-open-vault",
       "click start-open-vault",
       "wait fileNameEdit",
       "click fileNameEdit",
       "key Ctrl+A",
       "type " + home_.filePath("Notizen"),
       "key Return",
       "status Der gewählte Ordner ist kein lesbarer Wissensordner.",
       shot("1-plain-notes-are-no-vault"),
       "click start-create-vault",
       "wait fileNameEdit",
       "click fileNameEdit",
       "key Ctrl+A",
       "type " + home_.filePath("Ordner"),
       "key Return",
       "wait action-new-note",
       "click action-new-note",
       "wait block-editor",
       "click document-title",
       "key Ctrl+A",
       "type " + title,
       "status Änderungen gespeichert",
       "quit"},
      "de_DE.UTF-8");
  EXPECT_TRUE(QFile::exists(home_.filePath("Notizen/Einkauf.md")));
  EXPECT_EQ(QDir(home_.filePath("Notizen")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 1)
      << "nothing was written into the folder of notes";
  const QString vault = madeVault("Ordner");
  ASSERT_FALSE(vault.isEmpty());

  // Started again: the vault opens with the note that was open.
  run("again", {"wait document-title=" + title, shot("2-last-note-reopened"), "quit"}, "de_DE.UTF-8");

  // Another program holds the vault's writer lock: it opens read-only, and
  // the empty state offers no new note.
  const QStringList devices =
      QDir(home_.filePath("data/Qavro/vaults")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  ASSERT_EQ(devices.size(), 1) << home_.filePath("data/Qavro/vaults").toStdString();
  auto lock = vardle::LocalWriterLock::tryAcquire(
      home_.filePath("data/Qavro/vaults/" + devices.front()).toStdString(), *vardle::FileSystem::posix());
  ASSERT_TRUE(lock);
  run("held",
      {"status Schreibgeschützt: dieser Wissensordner ist lokal geöffnet", "disabled empty-new-note",
       "disabled action-new-note", shot("3-held-vault-read-only"), "quit"},
      "de_DE.UTF-8");
  lock->close();
}

}  // namespace
}  // namespace qavro::host
