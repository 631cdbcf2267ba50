#pragma once

// A user's home for runs of the real program: a temporary folder with the
// per-device folder, the settings and the runtime folder of its own, and
// `qavro` started there as a separate process on the offscreen platform.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "desktop_device/local_device_store.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/vault_generation.h"
#include "vardle_worker/clock.h"

namespace qavro::host {

class ProgramHome {
 public:
  ProgramHome() {
    QDir(home_.path()).mkpath("runtime");
    ::chmod(runtimeDir().toLocal8Bit().constData(), 0700);
  }

  QString path() const { return home_.path(); }

  // The road tests' window: as large as on a usual screen, where the
  // document list stands beside the open document. A folder for the test's
  // screenshots, "road-artefacts/<test name>" beside the test program, made empty.
  static QString roadArtefacts() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString folder =
        QCoreApplication::applicationDirPath() + "/road-artefacts/" + QString(info->name()).replace('/', '-');
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return folder;
  }
  // The steps that open the listed note titled `title` and put the focus
  // into its text.
  static QStringList openNoteSteps(const QString& title) {
    return {"wait structure-*@" + title, "click structure-*@" + title, "wait document-title=" + title,
            "click block-editor"};
  }
  void useUsualWindow() const {
    QDir(home_.path()).mkpath("config/Qavro");
    QFile settings(home_.filePath("config/Qavro/host.conf"));
    EXPECT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("[QavroMainWindow]\nframe=0 0 1400 900\n");
  }
  // Later starts reach the session bus of the test's own environment (a
  // private one); by default they find none.
  void useSessionBus() { sessionBus_ = true; }
  // Later starts show the window on an X display, with the X server's own
  // clipboard: the test's display when DISPLAY is set, else a virtual one
  // of their own (xvfb-run).
  void useXDisplay() { xDisplay_ = true; }
  QString filePath(const QString& name) const { return home_.filePath(name); }
  // The session bus the program reaches (a test's own daemon); by default none.
  void useBus(const QString& address) { busAddress_ = address; }
  // Later scripted runs keep this thread's events flowing while they wait
  // for the program (services the test offers on its own bus answer then).
  void serveEventsWhileRunning() { serveEvents_ = true; }
  // Later starts run this program instead of the built `qavro` (a copy of it
  // placed beside other helper programs).
  void useProgram(const QString& path) { program_ = path; }
  QString runtimeDir() const { return home_.filePath("runtime"); }
  QString socketPath() const { return runtimeDir() + "/qavro.sock"; }

  // `language` (a locale name such as "de_DE.UTF-8") replaces the machine's.
  // `runtimeFolder` false starts it without XDG_RUNTIME_DIR.
  std::unique_ptr<QProcess> program(const QStringList& arguments, const QString& language = {},
                                    bool runtimeFolder = true) const {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const bool ownDisplay = xDisplay_ && environment.value("DISPLAY").isEmpty();
    environment.insert("QT_QPA_PLATFORM", xDisplay_ ? "xcb" : "offscreen");
    environment.insert("HOME", home_.path());
    environment.insert("XDG_DATA_HOME", home_.filePath("data"));
    environment.insert("XDG_CONFIG_HOME", home_.filePath("config"));
    if (runtimeFolder)
      environment.insert("XDG_RUNTIME_DIR", runtimeDir());
    else
      environment.remove("XDG_RUNTIME_DIR");
    if (!busAddress_.isEmpty())
      environment.insert("DBUS_SESSION_BUS_ADDRESS", busAddress_);
    else if (!sessionBus_)
      environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home_.filePath("no-bus"));
    if (!language.isEmpty()) {
      environment.remove("LC_ALL");
      environment.remove("LC_MESSAGES");
      environment.insert("LANG", language);
    }
    process->setProcessEnvironment(environment);
    if (ownDisplay) {
      process->setProgram("xvfb-run");
      process->setArguments(QStringList{"-a", "-s", "-screen 0 1600x1000x24", program_} + arguments);
    } else {
      process->setProgram(program_);
      process->setArguments(arguments);
    }
    process->start();
    EXPECT_TRUE(process->waitForStarted(5000));
    return process;
  }

  // A vault made beside the program in the folder `name` and remembered as
  // the last one opened; its writer.
  vardle::VaultWriter rememberedVault(const QString& name) const {
    const std::string folder = home_.filePath(name).toStdString();
    vardle::VaultWriter created =
        vardle::VaultWriter::create(folder, home_.filePath("creation").toStdString(), {},
                                    vardle::VaultWriter::Sources{.fileSystem = vardle::FileSystem::posix()});
    device::LocalDeviceStore store(
        device::DeviceStoreSeams{.environment = {{"HOME", home_.path().toStdString()},
                                                 {"XDG_DATA_HOME", home_.filePath("data").toStdString()}}});
    store.recentVaults().remember(device::RecentVault::create(
        name.toStdString(), vardle::worker::systemClock()->wallNow(), folder, created.vaultId()));
    return created;
  }

  // A vault generated with `options` in the folder `name` beside the
  // program (the options' folders are set here) and remembered as the last
  // one opened; its generation and its per-device state folder.
  struct GeneratedHomeVault {
    vardle::testkit::GeneratedVault generated;
    std::string folder;
    QString stateFolder;
  };
  GeneratedHomeVault rememberedGeneratedVault(const QString& name,
                                              vardle::testkit::VaultGenerationOptions options) const {
    GeneratedHomeVault vault;
    vault.folder = home_.filePath(name).toStdString();
    options.vaultDirectory = vault.folder;
    options.localDirectory = home_.filePath("generation").toStdString();
    vault.generated = vardle::testkit::generateVault(options);
    device::LocalDeviceStore store(
        device::DeviceStoreSeams{.environment = {{"HOME", home_.path().toStdString()},
                                                 {"XDG_DATA_HOME", home_.filePath("data").toStdString()}}});
    store.recentVaults().remember(device::RecentVault::create(
        name.toStdString(), vardle::worker::systemClock()->wallNow(), vault.folder, vault.generated.vaultId));
    vault.stateFolder = QString::fromStdString(store.vaultState(vault.generated.vaultId, vault.folder));
    return vault;
  }

  // Runs the program with `steps` as its scripted run (written to
  // "<name>.steps") in `language` to its end, at most `timeoutMs`; its output
  // lines. The run must finish with exit code 0; its standard error goes to
  // `log` when given. Screenshot lines are echoed as "road screenshot ...".
  // `arguments` follow the script's on the command line.
  QStringList runScript(const QString& name, const QStringList& steps, const QString& language,
                        int timeoutMs = 120000, QString* log = nullptr,
                        const QStringList& arguments = {}) const {
    const QString script = home_.filePath(name + ".steps");
    QFile file(script);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(steps.join('\n').toUtf8());
    file.close();
    auto process = program(QStringList{"--script", script} + arguments, language);
    const bool finished = serveEvents_ ? finishServing(*process, timeoutMs) : finish(*process, timeoutMs);
    QStringList output;
    while (process->canReadLine())
      output << QString::fromUtf8(process->readLine()).chopped(1);
    const QByteArray errors = process->readAllStandardError();
    EXPECT_TRUE(finished) << errors.toStdString();
    EXPECT_EQ(process->exitCode(), 0) << output.join('\n').toStdString() << errors.toStdString();
    if (log) *log = QString::fromUtf8(errors);
    for (const QString& line : output)
      if (line.startsWith("screenshot ")) std::printf("road %s\n", qPrintable(line));
    return output;
  }

  static bool finish(QProcess& process, int timeoutMs = 30000) {
    return process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit;
  }
  // As `finish`, handling this thread's events meanwhile.
  static bool finishServing(QProcess& process, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      process.waitForFinished(20);
    }
    return process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit;
  }

 private:
  QTemporaryDir home_;
  QString busAddress_;
  QString program_ = QAVRO_HOST_PROGRAM;
  bool serveEvents_ = false;
  bool sessionBus_ = false;
  bool xDisplay_ = false;
};

}  // namespace qavro::host
