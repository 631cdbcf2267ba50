// The start reads the vault it opens first before the toolkit is set up:
// which launches allow that, when another start may be running, and that a
// vault that cannot open says so as it did when it was read later.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "desktop_host/host_program.h"
#include "desktop_host/single_instance.h"
#include "desktop_lifecycle/lifecycle_texts.h"
#include "desktop_ui_testing/harness.h"
#include "program_home.h"

namespace qavro::host {
namespace {

const char kVaultLink[] =
    "vardle://vault/0b3e0f59-4a0c-4a53-9d5e-0d8c2f4bb1a1/object/5b1c7f0e-2d7a-4e38-a4a6-9d0f3c1e2b4a";

TEST(LaunchBeforeToolkit, TakesTheProgramsOwnArgumentsAndLeavesAnythingElseToTheToolkit) {
  struct Case {
    const char* name;
    QStringList arguments;
    bool read;
    std::optional<std::string> folder;
    std::optional<std::string> link;
  };
  for (const Case& check : std::vector<Case>{
           {"no arguments", {"qavro"}, true, std::nullopt, std::nullopt},
           {"a folder", {"qavro", "/home/a/Notizen"}, true, "/home/a/Notizen", std::nullopt},
           {"options with values around a folder",
            {"qavro", "--screenshot", "/tmp/shot.png", "/home/a/Notizen", "--exit-when-usable", "--command",
             "view.toggleInspector"},
            true,
            "/home/a/Notizen",
            std::nullopt},
           {"a link and a folder",
            {"qavro", "/home/a/Notizen", kVaultLink},
            true,
            "/home/a/Notizen",
            kVaultLink},
           {"the hidden script option",
            {"qavro", "--script", "/tmp/run.steps"},
            true,
            std::nullopt,
            std::nullopt},
           {"a toolkit option with its value",
            {"qavro", "-platform", "offscreen", "/home/a/Notizen"},
            false,
            {},
            {}},
           {"an unknown option", {"qavro", "--sparkle", "/home/a/Notizen"}, false, {}, {}},
           {"an option without its value", {"qavro", "--screenshot"}, false, {}, {}},
           {"the help", {"qavro", "--help"}, false, {}, {}},
           {"the short help", {"qavro", "-h", "/home/a/Notizen"}, false, {}, {}},
           {"all of the help", {"qavro", "--help-all"}, false, {}, {}},
       }) {
    const std::optional<app::AppLaunch> launch = launchBeforeToolkit(check.arguments);
    ASSERT_EQ(launch.has_value(), check.read) << check.name;
    if (!launch) continue;
    EXPECT_EQ(launch->vaultFolder, check.folder) << check.name;
    EXPECT_EQ(launch->initialLink, check.link) << check.name;
  }
}

TEST(SingleInstanceSocket, AnyFileAtTheSocketMayBeAListener) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString path = folder.filePath("qavro.sock");
  EXPECT_FALSE(SingleInstance::mayBeListening(path)) << "nothing there";
  {
    SingleInstance listening(path, ::getuid());
    ASSERT_TRUE(listening.listen());
    EXPECT_TRUE(SingleInstance::mayBeListening(path)) << "a listener";
  }
  // A socket a crashed start left behind: bound, nobody listening.
  const int left = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(left, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray encoded = QFile::encodeName(path);
  ASSERT_LT(static_cast<std::size_t>(encoded.size()), sizeof(address.sun_path));
  std::copy(encoded.begin(), encoded.end(), address.sun_path);
  ASSERT_EQ(::bind(left, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(left);
  EXPECT_TRUE(SingleInstance::mayBeListening(path)) << "a socket left behind";
  QFile::remove(path);
  EXPECT_FALSE(SingleInstance::mayBeListening(path)) << "removed";
}

// The real program, its folder named on the command line and read before
// the toolkit was up: a folder that is no vault, or none at all, is
// reported in the status bar as an opening reports it.
TEST(StartOrderProgram, AFolderThatCannotOpenIsReportedAsBeforeWhenItWasReadBeforeTheToolkit) {
  struct Case {
    const char* name;
    bool made;
  };
  for (const Case& check : {Case{"plain folder", true}, Case{"missing folder", false}}) {
    ProgramHome home;
    const QString folder = home.filePath(QString("Ordner-") + (check.made ? "da" : "fehlt"));
    if (check.made) {
      ASSERT_TRUE(QDir().mkpath(folder));
      QFile note(folder + "/notiz.md");
      ASSERT_TRUE(note.open(QIODevice::WriteOnly));
      note.write("# Eine Notiz\n");
    }
    QString log;
    home.runScript(
        QString("start-") + (check.made ? "plain" : "missing"),
        {"wait start-open-vault", QString("status ") + lifecycle::texts::kNotReadableVault, "quit"},
        "de_DE.UTF-8", 60000, &log, {folder});
    EXPECT_FALSE(log.contains("Qavro runs already")) << check.name;
  }
}

}  // namespace
}  // namespace qavro::host
