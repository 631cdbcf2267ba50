/*
 * Drives the shortcut dialog through real widgets and a fake quick-capture host. Each test
 * prepares the services, opens the dialog, clicks widgets by their keys and then reads the visible
 * message or what the dialog reported through its callbacks. The main concerns are that host
 * recording is switched off however the user leaves, and that failures at opening, exporting or
 * importing leave the dialog open and usable.
 */
#include "desktop_settings/settings_dialogs.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QTemporaryDir>

#include "desktop_device/shortcut_catalogue.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui_testing/harness.h"
#include "vardle_platform_bridge/native_bridges.h"

namespace qavro::settings {
namespace {

using vardle::Json;
using vardle::bridge::Answer;
using vardle::bridge::ChannelReply;
using vardle::bridge::InProcessHost;
using vardle::bridge::MethodCall;

// The shape HotKey::fromJson reads. Modifiers 12 is X11's Control (4) plus Mod1 (8), matching the
// "Strg+Alt+" in the labels.
Json hostBinding(long long keysym, const char* label) {
  return Json::object({{"key", Json(keysym)}, {"modifiers", Json(12)}, {"label", Json(label)}});
}

// The quick-capture host: Linux keys, counting "recordShortcut" calls; or an error at opening.
struct FakeHost {
  std::shared_ptr<InProcessHost> channels = std::make_shared<InProcessHost>();
  std::vector<bool> recordCalls;
  bool failSettings = false;

  FakeHost() {
    channels->setHostHandler(vardle::bridge::channels::kQuickCapture, [this](const MethodCall& call,
                                                                             Answer answer) {
      // A record call is only noted here; the next line answers it along with everything else that
      // is not a settings request.
      if (call.method == "recordShortcut") recordCalls.push_back(call.argument == Json(true));
      if (call.method != "shortcutSettings") return answer(ChannelReply::answer());
      if (failSettings) return answer(ChannelReply::error("hostBroken", "Host antwortet nicht"));
      const Json keys = Json::object({{"task", hostBinding('t', "Strg+Alt+T")},
                                      {"appointment", hostBinding('a', "Strg+Alt+A")},
                                      {"document", hostBinding('n', "Strg+Alt+N")}});
      // "available" is left out, which HostKeySettings::fromReply reads as available. Bindings
      // equal defaults, so no kind has anything to restore.
      answer(ChannelReply::answer(Json::object(
          {{"platform", Json("linux")}, {"enabled", Json(true)}, {"bindings", keys}, {"defaults", keys}})));
    });
  }
};

class SettingsDialogsTest : public ui::testing::UiTest {
 protected:
  // The window comes first because the services point at it. ends_ is already set although it is
  // declared last: member initializers run before this body.
  SettingsDialogsTest() {
    showWindow();
    services_ = std::make_shared<SettingsServices>();
    services_->place = &window();
    services_->channels = host_.channels;
    services_->shortcuts = [] { return device::ShortcutProfile(device::shortcutActions(), false); };
    services_->shortcutFile = dir_.filePath("shortcuts.json").toStdString();
    // Copies the shared pointer instead of holding `this`, so a late report from a closing dialog
    // still has somewhere to go.
    services_->status = [ends = ends_](const std::string& text) { ends->statuses.push_back(text); };
  }

  void open(bool fromPreferences) {
    editShortcuts(services_, fromPreferences, [ends = ends_](bool toGeneral) {
      ends->closed = true;
      ends->toGeneral = toGeneral;
    });
    settle();
  }
  // Sends the event straight to the widget, so the test does not depend on which widget has the
  // focus.
  void press(QWidget* to, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(to, &event);
    settle();
  }
  void clickKey(const QString& key) {
    click(byKey(key));
    settle();
  }

  QTemporaryDir dir_;
  FakeHost host_;
  std::shared_ptr<SettingsServices> services_;
  // What the dialogs report; it may outlive the test (a dialog still fading out).
  struct Ends {
    std::vector<std::string> statuses;
    bool closed = false;
    bool toGeneral = false;
  };
  std::shared_ptr<Ends> ends_ = std::make_shared<Ends>();
};

// recordCalls is never cleared, so each expected list repeats the earlier pairs: three ways out
// end in three pairs of true and false.
TEST_F(SettingsDialogsTest, HostRecordingIsSwitchedOffOnEveryWayOut) {
  // Escape in the prompt ends the recording, not the dialog.
  open(false);
  clickKey("shortcut-record-global-task");
  ASSERT_NE(byKey("shortcut-recording"), nullptr);
  press(byKey("shortcut-recording"), Qt::Key_Escape);
  EXPECT_FALSE(ends_->closed);
  EXPECT_EQ(host_.recordCalls, (std::vector<bool>{true, false}));

  // The close button while a kind is recorded.
  clickKey("shortcut-record-global-appointment");
  // The close button is reached through the topmost route instead of a key; the check for null
  // guards the cast below.
  auto* route = ui::OverlayRoute::current(&window());
  ASSERT_NE(route, nullptr);
  auto* dialog = static_cast<ui::DialogRoute*>(route)->dialog();
  click(dialog->header()->closeButton());
  settle();
  EXPECT_TRUE(ends_->closed);
  EXPECT_FALSE(ends_->toGeneral);
  EXPECT_EQ(host_.recordCalls, (std::vector<bool>{true, false, true, false}));

  // The tab "Allgemein" while a kind is recorded.
  ends_->closed = false;
  // Opened from the preferences this time, so the general tab is there to click, and toGeneral
  // must come back true.
  open(true);
  clickKey("shortcut-record-global-document");
  clickKey("settings-tab-general");
  EXPECT_TRUE(ends_->closed);
  EXPECT_TRUE(ends_->toGeneral);
  EXPECT_EQ(host_.recordCalls, (std::vector<bool>{true, false, true, false, true, false}));
}

TEST_F(SettingsDialogsTest, AHostErrorAtOpeningIsAMessageInTheDialog) {
  // Has to be set before opening, since that is when the dialog asks for the settings.
  host_.failSettings = true;
  open(false);
  auto* message = byKey<QLabel>("shortcut-message");
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->text().toStdString(),
            "Die globalen Kürzel konnten nicht gelesen werden: Host antwortet nicht");
  // Without host settings the switch for global keys is missing, while the app's own shortcuts are
  // still listed.
  EXPECT_TRUE(window().findChildren<QWidget*>("shortcut-global-enabled").isEmpty());
  EXPECT_NE(byKey("shortcut-row-format.bold"), nullptr);
}

TEST_F(SettingsDialogsTest, AnExportThatCannotBeWrittenLeavesTheDialogOpen) {
  // A folder that is a file: the export cannot be written (as on a full or read-only disk).
  const QString taken = dir_.filePath("taken");
  {
    QFile file(taken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  // Answers within the call, so the export has been tried by the time clickKey() returns. The path
  // is copied into the hook.
  services_->pickDirectory = [taken](const std::string&, std::function<void(Folder)> done) {
    done(taken.toStdString());
  };
  open(false);
  clickKey("shortcut-export");
  EXPECT_FALSE(ends_->closed);
  ASSERT_EQ(ends_->statuses.size(), 1u);
  EXPECT_EQ(ends_->statuses.front().rfind("Tastenkürzel-Profil nicht exportiert: ", 0), 0u)
      << ends_->statuses.front();
}

TEST_F(SettingsDialogsTest, ABigOrForeignImportFileIsRefused) {
  const QString big = dir_.filePath("big.json");
  {
    QFile file(big);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Resizing gives the file 50 * 2^20 = 52,428,800 bytes without writing out any content.
    ASSERT_TRUE(file.resize(50LL << 20));
  }
  Folder chosen = big.toStdString();
  // Holds `chosen` by reference, so assigning a new path below redirects the second import without
  // a new hook. `chosen` must therefore outlive the dialog's use of the hook.
  services_->chooseImportFile = [&chosen](std::function<void(Folder)> done) { done(chosen); };
  open(false);
  clickKey("shortcut-import");
  EXPECT_EQ(byKey<QLabel>("shortcut-message")->text().toStdString(), "Datei ist kein gültiges Profil.");
  // A file that does not exist gets the same message as one that is too big, and the dialog stays
  // open after both.
  chosen = dir_.filePath("missing.json").toStdString();
  clickKey("shortcut-import");
  EXPECT_EQ(byKey<QLabel>("shortcut-message")->text().toStdString(), "Datei ist kein gültiges Profil.");
  EXPECT_FALSE(ends_->closed);
}

}  // namespace
}  // namespace qavro::settings
