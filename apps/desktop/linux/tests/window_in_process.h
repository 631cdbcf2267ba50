#pragma once

// The program's window built inside the test's process: the home screen as
// the program wires it, over a vault folder, with an in-process host on the
// other side of the message channels and a device folder of its own. The
// fixture drives it through keys and pointer (the UI harness) and waits on
// the real vault worker.

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QVBoxLayout>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "desktop_app/app_entry.h"
#include "desktop_app/system_look.h"
#include "desktop_app/ui_loop.h"
#include "desktop_device/local_device_store.h"
#include "desktop_device/preferences_controller.h"
#include "desktop_home/home_screen.h"
#include "desktop_host/home_wiring.h"
#include "desktop_state/document_session.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui_testing/harness.h"
#include "desktop_vault_worker/vault_worker_client.h"
#include "vardle_platform_bridge/host_channel.h"
#include "vardle_platform_bridge/native_bridges.h"

namespace qavro::host {

class WindowInProcessTest : public ui::testing::UiTest {
 protected:
  ~WindowInProcessTest() override {
    delete root;
    vardle::bridge::installProcessHostChannels(nullptr);
  }

  // Turns the event loop and the clock until `done` holds (at most about a minute).
  bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 3000; ++i) {
      if (done()) return true;
      QApplication::processEvents(QEventLoop::AllEvents, 5);
      advance(std::chrono::milliseconds(50));
      QThread::msleep(5);
    }
    return done();
  }

  template <typename W = QWidget>
  W* find(const std::string& key) {
    return window().findChild<W*>(QString::fromStdString(key));
  }

  // The window over `vaultFolder` in `language`, once its vault is open.
  home::HomeScreen* openWindow(const std::string& vaultFolder, l10n::AppLanguage language) {
    preferences->update(preferences->state().copyWith(
        [language](device::AppPreferences::Values& values) { values.language = language; }));
    vardle::bridge::installProcessHostChannels(host);
    HostHome content = homeScreenContent();
    app::AppServices services{
        .deviceStore = store,
        .preferences = preferences,
        .systemLook = std::make_shared<app::FixedSystemLook>(),
        .hostChannels = host,
        .vaultWorker = std::make_shared<vault_worker::VaultWorkerClient>(
            loop.executor(), vault_worker::VaultWorkerOptions{.files = vaultFiles}),
        .uiExecutor = loop.executor(),
        .focusTree = content.focusTree,
        .vaultFiles = vaultFiles,
    };
    app::AppLaunch launch;
    launch.vaultFolder = vaultFolder;
    root =
        app::startApplication(std::move(services), std::move(launch), std::move(content.factory), &window());
    auto* layout = new QVBoxLayout(&window());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(root);
    window().resize(1200, 800);
    showWindow();
    const bool opened = waitFor([&] {
      auto* button = find("action-new-note");
      return button && button->isVisible();
    });
    EXPECT_TRUE(opened) << "the vault did not open";
    return opened ? window().findChild<home::HomeScreen*>() : nullptr;
  }

  // A new note, open in the main view once the window is idle again.
  std::string newNote(home::HomeScreen& home) {
    const auto before = home.documentSessions().active();
    menuCommand("document.create");
    const bool opened = waitFor([&] {
      const auto now = home.documentSessions().active();
      return now && now != before && !home.busy() && find("block-editor");
    });
    EXPECT_TRUE(opened) << home.statusMessage();
    return opened ? home.documentSessions().active()->id() : std::string();
  }
  // Runs a command as the application menu does.
  void menuCommand(const std::string& id) {
    host->sendToLibrary(vardle::bridge::channels::kAppMenu,
                        vardle::bridge::MethodCall{"command", vardle::Json(id)},
                        [](vardle::bridge::ChannelReply) {});
  }
  // Types into the kit's text field `key` after clearing it.
  void typeInto(const std::string& key, const QString& text) {
    auto* field = find<ui::MTextField>(key);
    ASSERT_NE(field, nullptr) << key;
    auto* line = qobject_cast<QLineEdit*>(field->editor());
    ASSERT_NE(line, nullptr) << key;
    line->setFocus();
    line->selectAll();
    QTest::keyClick(line, Qt::Key_Backspace);
    QTest::keyClicks(line, text);
  }
  void pressEnterIn(const std::string& key) {
    auto* field = find<ui::MTextField>(key);
    ASSERT_NE(field, nullptr) << key;
    QTest::keyClick(field->editor(), Qt::Key_Return);
  }

  QTemporaryDir device;
  std::shared_ptr<device::LocalDeviceStore> store = std::make_shared<device::LocalDeviceStore>(
      device::DeviceStoreSeams{.environment = {{"XDG_DATA_HOME", device.path().toStdString()}}});
  std::shared_ptr<device::PreferencesController> preferences =
      std::make_shared<device::PreferencesController>(*store);
  std::shared_ptr<vardle::bridge::InProcessHost> host = std::make_shared<vardle::bridge::InProcessHost>();
  // Where the vault worker, the window's writer and its graph loads read and
  // write (a test may set a faulty one before `openWindow`).
  std::shared_ptr<vardle::FileSystem> vaultFiles = vardle::FileSystem::posix();
  app::UiLoop loop;
  QWidget* root = nullptr;
};

}  // namespace qavro::host
