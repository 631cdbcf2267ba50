#include "desktop_host/host_program.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QApplication>
#include <QCommandLineParser>
#include <QDialog>
#include <QDir>
#include <QFont>
#include <QLabel>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>
#include <QtDebug>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "desktop_app/app_entry.h"
#include "desktop_app/native_licenses.h"
#include "desktop_app/ui_loop.h"
#include "desktop_device/local_device_store.h"
#include "desktop_device/preferences_controller.h"
#include "desktop_document_list/lazy_row_list.h"
#include "desktop_host/early_load_wiring.h"
#include "desktop_host/host_delegate.h"
#include "desktop_host/index_update_wiring.h"
#include "desktop_host/scripted_run.h"
#include "desktop_host/single_instance.h"
#include "desktop_ui/icons.h"
#include "desktop_ui/on_demand_icons.h"
#include "desktop_ui/scroll_bars.h"
#include "desktop_vault_worker/vault_worker_client.h"
#include "vardle_platform_bridge/deep_link.h"
#include "vardle_worker/job_threads.h"

namespace qavro::host {

namespace {

// How long the shown window settles before a screenshot, and before the
// commands of the command line run (the screenshot then waits for them too).
constexpr int kScreenshotSettleMs = 800;
constexpr int kCommandDelayMs = 1500;

struct HostOptions {
  std::vector<std::string> positional;
  std::optional<QString> screenshot;
  bool exitAfterFirstFrame = false;
  bool exitWhenUsable = false;
  // Window commands run once the window shows, as the application menu runs them.
  QStringList commands;
  // A file of steps played into the shown window (end-to-end tests).
  std::optional<QString> script;
};

// The program's options and arguments.
struct HostParser {
  QCommandLineParser parser;
  const QCommandLineOption screenshot{"screenshot", "Write a PNG of the settled window to FILE and end.",
                                      "FILE"};
  const QCommandLineOption firstFrame{"exit-after-first-frame",
                                      "Print \"first-frame\" after the first frame and end."};
  const QCommandLineOption command{"command",
                                   "Run the window command ID once the window shows (repeatable), as the "
                                   "application menu does.",
                                   "ID"};
  // For end-to-end tests, not for users: hidden from the help.
  QCommandLineOption script{"script", "Play the steps of FILE into the shown window.", "FILE"};
  const QCommandLineOption usable{"exit-when-usable",
                                  "Print \"usable\" once the document list shows the rows of the open vault, "
                                  "and end."};

  HostParser() {
    parser.setApplicationDescription("Qavro");
    parser.addHelpOption();
    script.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({screenshot, firstFrame, usable, command, script});
    parser.addPositionalArgument("link-or-vault", "A vardle: link or a vault folder.");
  }

  HostOptions options() const {
    HostOptions options;
    for (const QString& argument : parser.positionalArguments())
      options.positional.push_back(argument.toStdString());
    if (parser.isSet(screenshot)) options.screenshot = parser.value(screenshot);
    options.exitAfterFirstFrame = parser.isSet(firstFrame);
    options.exitWhenUsable = parser.isSet(usable);
    options.commands = parser.values(command);
    if (parser.isSet(script)) options.script = parser.value(script);
    return options;
  }
};

HostOptions parseOptions(const QApplication& app) {
  HostParser host;
  host.parser.process(app);
  return host.options();
}

// The per-device folder, or none when the machine gives none (the program
// still runs, with default preferences).
std::optional<std::string> deviceBase(const device::LocalDeviceStore& store) {
  try {
    return store.base();
  } catch (const std::exception& failure) {
    qWarning().noquote() << "Qavro has no per-device folder:" << failure.what();
    return std::nullopt;
  }
}

void loadPreferences(device::PreferencesController& preferences) {
  try {
    preferences.load();
  } catch (const std::exception& failure) {
    qWarning().noquote() << "Qavro keeps the default preferences:" << failure.what();
  }
}

std::string pastedImagesFolder(const device::LocalDeviceStore& store) {
  try {
    return store.pastedImages();
  } catch (const std::exception& failure) {
    qWarning().noquote() << "Qavro cannot keep pasted images:" << failure.what();
    return {};
  }
}

void showLicenses(QWidget* window) {
  auto* dialog = new QDialog(window);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setObjectName("license-dialog");
  auto* layout = new QVBoxLayout(dialog);
  QWidget* page = app::buildLicensePage(dialog);
  dialog->setWindowTitle(page->windowTitle());
  layout->addWidget(page);
  dialog->resize(720, 560);
  dialog->open();
}

void screenshotWhenShown(MainWindow& window, const QString& file, bool afterCommands) {
  const int settle = kScreenshotSettleMs + (afterCommands ? kCommandDelayMs : 0);
  QObject::connect(&window, &MainWindow::revealedWith, &window, [&window, file, settle] {
    QTimer::singleShot(settle, &window, [&window, file] {
      const bool saved = window.grab().save(file, "PNG");
      std::printf(saved ? "screenshot %s\n" : "could not write %s\n", qPrintable(file));
      std::fflush(stdout);
      QApplication::exit(saved ? 0 : 1);
    });
  });
}

void playWhenShown(MainWindow& window, HostDelegate& delegate, const QString& file) {
  auto* run =
      new ScriptedRun(file,
                      {.window = &window,
                       .command = [&delegate](const QString& id) { delegate.sendCommand(id.toStdString()); }},
                      &window);
  QObject::connect(&window, &MainWindow::revealedWith, run, &ScriptedRun::start, Qt::SingleShotConnection);
}

// Prints `line` for the one measuring the start, and ends the program.
void reportAndExit(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
  QApplication::exit(0);
}

// Watches the paints of the application for the first one of the document
// list's rows while the list counts documents of the open vault: the window
// is usable from then on.
class UsableWatch final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (done_ || event->type() != QEvent::Paint) return false;
    const auto* list = qobject_cast<const document_list::LazyRowList*>(watched->parent());
    if (list == nullptr || list->viewport() != watched || list->objectName() != "document-structure" ||
        list->builtCount() == 0)
      return false;
    const auto* count = list->parentWidget()->findChild<const QLabel*>("document-count");
    if (count == nullptr || count->text().toInt() == 0) return false;
    done_ = true;
    // Once this paint and the window's flush are done.
    QTimer::singleShot(0, [] { reportAndExit("usable"); });
    return false;
  }

 private:
  bool done_ = false;
};

// A later start's message: nothing (show the window) or a link, which is
// refused unless it is a well-formed vault link.
void receiveFromAnotherStart(HostDelegate& delegate, MainWindow& window, const QString& message) {
  if (message.isEmpty()) {
    qInfo() << "Qavro was started again";
  } else if (!vardle::bridge::VaultDeepLink::parse(message.toStdString())) {
    qWarning() << "Qavro refused a malformed link from another start";
  } else {
    qInfo() << "Qavro received a link from another start";
    delegate.openUrls({message.toStdString()});
  }
  window.raise();
  window.activateWindow();
}

// The window's one type family, with the colour emoji font for the
// characters it lacks (the sizes come from the kit), the kit's scroll bars,
// and the bars' extension icons read when first drawn.
void useWindowFont() {
  QFont font = QApplication::font();
  font.setFamilies(
      {QStringLiteral("Inter"), QStringLiteral("Noto Sans"), QStringLiteral("Noto Color Emoji")});
  font.setHintingPreference(QFont::PreferNoHinting);
  QApplication::setFont(font);
  QApplication::setStyle(new ui::OnDemandIconsStyle(new ui::ThinScrollBarStyle));
}

// Qt warns about a missing runtime folder and then takes its own private
// one; the program takes the same folder itself, without the warning.
void ensureRuntimeFolder() {
  const char* given = std::getenv("XDG_RUNTIME_DIR");
  if (given != nullptr && *given != '\0') return;
  const std::string folder = QDir::tempPath().toStdString() + "/runtime-" + std::to_string(::getuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return;
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::getuid())
    return;
  ::chmod(folder.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
}

}  // namespace

std::optional<app::AppLaunch> launchBeforeToolkit(const QStringList& arguments) {
  HostParser host;
  if (!host.parser.parse(arguments)) return std::nullopt;
  for (const QString& name : host.parser.optionNames())
    if (name == "h" || name == "?" || name.startsWith("help")) return std::nullopt;
  return app::launchFromArguments(host.options().positional);
}

UpdaterSetup programUpdaterSetup() {
  const QString configHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return UpdaterSetup{
      .settings = updates::findUpdateSettings(configHome.toStdString(),
                                              QCoreApplication::applicationDirPath().toStdString()),
      .runningVersion = QAVRO_VERSION,
      .settingsFile = configHome + "/Qavro/host.conf",
  };
}

HostServices programHostServices(std::string pastedImagesFolder) {
  return HostServices{
      .folderChooser = dialogFolderChooser(),
      .fileManager = freedesktopFileManager(),
      .clipboard = {.clipboard = QApplication::clipboard(),
                    .pastedImagesFolder = std::move(pastedImagesFolder)},
      .pageCapture = {.program =
                          QCoreApplication::applicationDirPath().toStdString() + "/qavro-page-capture"},
      .quickCapture = {.keys = systemHotKeys()},
  };
}

int runHost(int argc, char** argv, HostHome home) {
  ensureRuntimeFolder();
  auto store =
      std::make_shared<device::LocalDeviceStore>(device::DeviceStoreSeams{device::processEnvironment()});
  const std::optional<std::string> base = deviceBase(*store);
  const QString socketPath = SingleInstance::defaultSocketPath(base.value_or("/nonexistent"));
  // Made before the toolkit: what reaches it early waits for Qt's event loop.
  app::UiLoop uiLoop;
  // The vault the start opens first is read beside the toolkit's set-up,
  // unless another start may be running (this one then hands its launch
  // over and ends, and reads nothing).
  bool loadStarted = false;
  if (base && !SingleInstance::mayBeListening(socketPath)) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
      arguments << QString::fromLocal8Bit(argv[i]);
    if (const std::optional<app::AppLaunch> early = launchBeforeToolkit(arguments)) {
      *home.earlyLoad = startEarlyVaultLoad(*early, *store, uiLoop.executor(), home.contentsLoads);
      loadStarted = true;
    }
  }

  QApplication application(argc, argv);
  QApplication::setApplicationName("Qavro");
  QApplication::setDesktopFileName("qavro");
  useWindowFont();
  const HostOptions options = parseOptions(application);
  app::AppLaunch launch = app::launchFromArguments(options.positional);

  if (SingleInstance::forward(socketPath, launch.initialLink.value_or(""))) {
    if (launch.initialLink)
      qInfo() << "Qavro runs already; the link went to it";
    else
      qInfo() << "Qavro runs already; its window was asked to come forward";
    if (loadStarted) {
      // Another start began listening while this one set up: what this one
      // read early goes unused, and its load ends before the program does.
      releaseEarlyLoad(*home.earlyLoad);
      vardle::worker::JobThreads::process().stopAndJoin();
    }
    return 0;
  }
  SingleInstance instance(socketPath, ::getuid());
  if (!instance.listen()) qWarning() << "Qavro runs without the single-instance socket";

  auto preferences = std::make_shared<device::PreferencesController>(*store);
  if (base) loadPreferences(*preferences);
  // Arguments the toolkit had to take first: the vault is read while the
  // icon fonts load and the window is built.
  if (base && !loadStarted)
    *home.earlyLoad = startEarlyVaultLoad(launch, *store, uiLoop.executor(), home.contentsLoads);
  ui::icons::ensureLoaded();

  MainWindow window(settingsFrameStore());
  auto channels = std::make_shared<vardle::bridge::InProcessHost>();
  vardle::bridge::installProcessHostChannels(channels);
  HostServices hostServices = programHostServices(base ? pastedImagesFolder(*store) : "");
  hostServices.updates = programUpdaterSetup();
  hostServices.updatesLoop = uiLoop.executor();
  if (base) hostServices.quickCapture.settingsFile = store->quickCaptureFile();
  if (home.census) home.census->note("host", hooksOf(hostServices));
  HostDelegate delegate(channels, std::move(hostServices));
  delegate.finishLaunching(&window);
  QObject::connect(&delegate, &HostDelegate::licensesRequested, &window,
                   [&window] { showLicenses(&window); });
  QObject::connect(
      &instance, &SingleInstance::messageReceived, &window,
      [&delegate, &window](const QString& message) { receiveFromAnotherStart(delegate, window, message); });

  app::AppServices services{
      .deviceStore = store,
      .preferences = preferences,
      .systemLook = app::portalSystemLook(),
      .hostChannels = channels,
      .vaultWorker = std::make_shared<vault_worker::VaultWorkerClient>(
          uiLoop.executor(),
          vault_worker::VaultWorkerOptions{.files = vardle::FileSystem::posix(),
                                           .extendCommands = indexCommandsOfProgram(
                                               QCoreApplication::applicationDirPath().toStdString())}),
      .uiExecutor = uiLoop.executor(),
      .uiLoop = &uiLoop.eventLoop(),
      .focusTree = std::move(home.focusTree),
  };
  window.setCloseRequest(std::move(home.closeRequest));
  app::AppRoot* root =
      app::startApplication(std::move(services), std::move(launch), std::move(home.factory), &window);
  window.setCentralWidget(root);
  if (options.exitAfterFirstFrame)
    QObject::connect(root, &app::AppRoot::firstFramePainted, root, [] { reportAndExit("first-frame"); });
  if (options.exitWhenUsable) application.installEventFilter(new UsableWatch(&window));
  if (!options.commands.isEmpty())
    QObject::connect(&window, &MainWindow::revealedWith, &window,
                     [&window, &delegate, commands = options.commands] {
                       // After the start-up opening of the most recent vault has had its moment.
                       QTimer::singleShot(kCommandDelayMs, &window, [&delegate, commands] {
                         for (const QString& id : commands)
                           delegate.sendCommand(id.toStdString());
                       });
                     });
  if (options.script) playWhenShown(window, delegate, *options.script);
  if (options.screenshot) screenshotWhenShown(window, *options.screenshot, !options.commands.isEmpty());
  window.open();
  const int status = QApplication::exec();
  // The root and its container end before the services they use.
  delete window.takeCentralWidget();
  vardle::bridge::installProcessHostChannels(nullptr);
  // Jobs still running (a history thinning rewriting files) finish; none
  // outlives the program.
  vardle::worker::JobThreads::process().stopAndJoin();
  return status;
}

}  // namespace qavro::host
