// The global quick-capture keys in the real program on an X server of the
// test's own: a second X client presses Strg+Umschalt+Alt+T through XTest,
// types into the panel that opens and presses Return at once; the task lands
// in the vault's inbox on disk. Num Lock on still opens the panel; Escape
// hides it and the focus goes back to the window that had it (another
// client's). A key another client holds makes the program grab none of its
// keys, or refuses a settings save and grabs the previous keys again; a
// keyboard mapping change re-grabs. Screenshots of the whole X screen in
// "road-artefacts".

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <QImage>
#include <QProcess>
#include <QThread>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "desktop_host/quick_capture_keys.h"
#include "program_home.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::host {
namespace {

using vardle::Json;

constexpr std::uint32_t kControlL = 0xffe3, kShiftL = 0xffe1, kAltL = 0xffe9, kNumLock = 0xff7f,
                        kReturn = 0xff0d, kEscape = 0xff1b;

// An X server of the test's own (Xvfb), gone with the object.
class OwnXServer {
 public:
  OwnXServer() {
    server_.setProgram("Xvfb");
    server_.setArguments({"-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"});
    server_.start();
    if (!server_.waitForStarted(5000)) return;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_.canReadLine() && std::chrono::steady_clock::now() < end)
      server_.waitForReadyRead(100);
    display_ = ":" + QString::fromUtf8(server_.readLine()).trimmed();
  }
  ~OwnXServer() {
    server_.terminate();
    server_.waitForFinished(5000);
  }
  const QString& display() const { return display_; }

 private:
  QProcess server_;
  QString display_;
};

// A second X client: presses keys and moves the pointer through XTest, reads
// the input focus, grabs keys of its own, photographs the screen.
class XTestClient {
 public:
  explicit XTestClient(const QString& display)
      : connection_(xcb_connect(display.toUtf8().constData(), nullptr)),
        root_(xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root),
        symbols_(xcb_key_symbols_alloc(connection_)) {}
  ~XTestClient() {
    xcb_key_symbols_free(symbols_);
    xcb_disconnect(connection_);
  }
  bool connected() const { return xcb_connection_has_error(connection_) == 0; }

  xcb_keycode_t code(std::uint32_t keysym) {
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, keysym);
    const xcb_keycode_t first = codes ? codes[0] : 0;
    std::free(codes);
    return first;
  }
  void key(std::uint8_t type, std::uint32_t keysym) {
    xcb_test_fake_input(connection_, type, code(keysym), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
  }
  // Presses `keysym` with the modifier keys held.
  void tap(std::uint32_t keysym, std::initializer_list<std::uint32_t> held = {}) {
    for (const std::uint32_t modifier : held)
      key(XCB_KEY_PRESS, modifier);
    key(XCB_KEY_PRESS, keysym);
    key(XCB_KEY_RELEASE, keysym);
    for (auto it = std::rbegin(held); it != std::rend(held); ++it)
      key(XCB_KEY_RELEASE, *it);
  }
  void typeLower(const std::string& text) {
    for (const char character : text) {
      tap(static_cast<std::uint32_t>(character));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  void pointerTo(int x, int y) {
    xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, std::int16_t(x),
                        std::int16_t(y), 0);
    sync();
  }
  xcb_window_t focus() {
    xcb_get_input_focus_reply_t* reply =
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
    const xcb_window_t window = reply ? reply->focus : XCB_NONE;
    std::free(reply);
    return window;
  }
  std::string name(xcb_window_t window) {
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection_, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection_, cookie, nullptr);
    std::string text;
    if (reply)
      text.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                  std::size_t(xcb_get_property_value_length(reply)));
    std::free(reply);
    return text;
  }
  // Until the window with the focus is named `title`, at most `limit`.
  bool waitForFocusNamed(const std::string& title,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (name(focus()) == title) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Grabs the combination for every lock variant; false when the server
  // refuses one (another client holds it).
  bool grab(std::uint32_t keysym, std::uint16_t modifiers) {
    bool taken = true;
    for (const std::uint16_t lock : {0, 2, 16, 18}) {
      xcb_generic_error_t* error = xcb_request_check(
          connection_, xcb_grab_key_checked(connection_, 0, root_, std::uint16_t(modifiers | lock),
                                            code(keysym), XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
      if (error) taken = false;
      std::free(error);
    }
    return taken;
  }
  // A window of this client, mapped and given the input focus, as another
  // application's window would have it.
  xcb_window_t focusOwnWindow() {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    const xcb_window_t window = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, 1200, 700, 200, 120, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(connection_, window);
    sync();
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    sync();
    return window;
  }
  void keyCode(std::uint8_t type, xcb_keycode_t code) {
    xcb_test_fake_input(connection_, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
  }
  // Puts `keysym` on a key code that had no symbol; that code, or 0.
  xcb_keycode_t addKeyFor(std::uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, std::uint8_t(count)), nullptr);
    if (!mapping) return 0;
    const int perCode = mapping->keysyms_per_keycode;
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping);
    xcb_keycode_t spare = 0;
    for (int i = count - 1; i >= 0 && spare == 0; --i) {
      bool empty = true;
      for (int j = 0; j < perCode; ++j)
        empty = empty && symbols[i * perCode + j] == 0;
      if (empty) spare = xcb_keycode_t(setup->min_keycode + i);
    }
    std::free(mapping);
    if (spare == 0) return 0;
    std::vector<xcb_keysym_t> row(std::size_t(perCode), 0);
    row[0] = keysym;
    xcb_change_keyboard_mapping(connection_, 1, spare, std::uint8_t(perCode), row.data());
    sync();
    return spare;
  }
  void ungrab(std::uint32_t keysym, std::uint16_t modifiers) {
    for (const std::uint16_t lock : {0, 2, 16, 18})
      xcb_ungrab_key(connection_, code(keysym), root_, std::uint16_t(modifiers | lock));
    sync();
  }
  bool grabExactly(std::uint32_t keysym, std::uint16_t modifiers) {
    xcb_generic_error_t* error =
        xcb_request_check(connection_, xcb_grab_key_checked(connection_, 0, root_, modifiers, code(keysym),
                                                            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    const bool taken = error == nullptr;
    std::free(error);
    return taken;
  }
  void photograph(const QString& file) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    xcb_get_image_reply_t* image =
        xcb_get_image_reply(connection_,
                            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, 0, 0,
                                          screen->width_in_pixels, screen->height_in_pixels, ~0u),
                            nullptr);
    if (!image) return;
    QImage picture(xcb_get_image_data(image), screen->width_in_pixels, screen->height_in_pixels,
                   QImage::Format_RGB32);
    picture.copy().save(file, "PNG");
    std::free(image);
  }

 private:
  void sync() {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

  xcb_connection_t* connection_;
  xcb_window_t root_;
  xcb_key_symbols_t* symbols_;
};

bool waitForFile(const QString& path, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!QFileInfo::exists(path) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return QFileInfo::exists(path);
}

class QuickCaptureHotKeyRoad : public ::testing::Test {
 protected:
  QuickCaptureHotKeyRoad() : artefacts_(ProgramHome::roadArtefacts()) {
    home_.useUsualWindow();
    home_.useXDisplay();
  }
  void SetUp() override {
    ASSERT_FALSE(server_.display().isEmpty()) << "Xvfb did not start";
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"})
      if (qEnvironmentVariableIsSet(name)) previous_[name] = qgetenv(name);
    qputenv("DISPLAY", server_.display().toUtf8());
    // The program sees an X session, whatever the test's own is.
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("XDG_SESSION_TYPE");
  }
  void TearDown() override {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"})
      qunsetenv(name);
    for (const auto& [name, value] : previous_)
      qputenv(name.c_str(), value);
  }

  // Quick capture switched on with the default keys, as the settings store it.
  void switchOn() const {
    device::LocalDeviceStore store(
        device::DeviceStoreSeams{.environment = {{"HOME", home_.path().toStdString()},
                                                 {"XDG_DATA_HOME", home_.filePath("data").toStdString()}}});
    quick_capture::storeSettings(*vardle::FileSystem::posix(), store.quickCaptureFile(),
                                 {true, quick_capture::defaultBindings()});
  }
  QString marker(const QString& name) const { return artefacts_ + "/" + name + ".png"; }

  // Strg+Umschalt+Alt+T from another client, typing and Return into the
  // panel whose title is `title`; Num Lock on, then Escape.
  // `previewShot`: waits for the preview and photographs it before Return.
  void captureByHotKey(const QString& locale, const std::string& title, bool previewShot) {
    const vardle::VaultWriter created = home_.rememberedVault("Wissen");
    const std::string inboxId =
        vardle::testkit::openGraph(created.vaultDirectory())->currentDocumentHeads().keys().front();
    switchOn();
    std::string failure;
    std::thread presser([&] {
      XTestClient x(server_.display());
      if (!x.connected()) return void(failure = "no X connection");
      if (!waitForFile(marker("1-ready"))) return void(failure = "the window did not come");
      x.pointerTo(400, 300);
      x.tap('t', {kControlL, kShiftL, kAltL});
      if (!x.waitForFocusNamed(title)) return void(failure = "the panel did not take the focus");
      x.photograph(artefacts_ + "/2-panel-open.png");
      x.typeLower("einkaufen");
      if (previewShot) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        x.photograph(artefacts_ + "/2-preview.png");
      }
      x.tap(kReturn);
      if (!waitForFile(marker("3-saved"))) return void(failure = "the panel did not close after saving");
      // Num Lock on: the grab's lock variants still catch the key; the
      // focus was another application's window and goes back to it.
      const xcb_window_t other = x.focusOwnWindow();
      x.tap(kNumLock);
      x.tap('t', {kControlL, kShiftL, kAltL});
      if (!x.waitForFocusNamed(title)) return void(failure = "Num Lock hid the key");
      x.photograph(artefacts_ + "/4-numlock.png");
      x.tap(kEscape);
      if (!waitForFile(marker("5-closed"))) return void(failure = "Escape did not close the panel");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (x.focus() != other) failure = "the focus did not go back to the other application's window";
      x.tap(kNumLock);
      std::ofstream(home_.filePath("done").toStdString()) << "done";
    });
    const QStringList steps = {
        "activate",
        "wait action-new-note",
        "shot " + marker("1-ready"),
        "wait quick-capture-input",
        "gone quick-capture-panel",
        "shot " + marker("3-saved"),
        "wait quick-capture-input",
        "gone quick-capture-panel",
        "shot " + marker("5-closed"),
        "file " + home_.filePath("done"),
        "quit",
    };
    home_.runScript("quick-capture-hot-key", steps, locale);
    presser.join();
    EXPECT_EQ(failure, "");

    const auto graph = vardle::testkit::openGraph(created.vaultDirectory());
    const Json& data = graph->heads(inboxId).front()->state()["data"];
    ASSERT_FALSE(data["rootBlockIds"].asArray().empty());
    const Json& task = data["blocksById"][data["rootBlockIds"].asArray().back().asString()];
    EXPECT_EQ(task["type"].asString(), "task");
    EXPECT_EQ(task["runs"][0]["text"].asString(), "einkaufen");
  }

  OwnXServer server_;
  ProgramHome home_;
  QString artefacts_;
  std::map<std::string, QByteArray> previous_;
};

TEST_F(QuickCaptureHotKeyRoad, TheHotKeyOpensThePanelAndReturnSavesTheTaskInTheInbox) {
  captureByHotKey("de_DE.UTF-8", "Neue Aufgabe", false);
}

TEST_F(QuickCaptureHotKeyRoad, ThePanelReadsInEnglish) { captureByHotKey("en_US.UTF-8", "New task", true); }

TEST_F(QuickCaptureHotKeyRoad, ALockVariantAnotherClientHoldsLeavesNoneOfTheKeysGrabbed) {
  home_.rememberedVault("Wissen");
  switchOn();
  XTestClient holder(server_.display());
  ASSERT_TRUE(holder.connected());
  constexpr std::uint16_t kControlShiftAlt = 4 | 1 | 8, kNumLockBit = 16;
  // Only the Num Lock variant of the appointment key is held.
  ASSERT_TRUE(holder.grabExactly('e', kControlShiftAlt | kNumLockBit));
  std::string failure;
  std::thread checker([&] {
    XTestClient x(server_.display());
    if (!waitForFile(marker("1-ready"))) return void(failure = "the window did not come");
    // The task key and the other variants of the appointment key were
    // grabbed and let go again: they are free.
    if (!x.grab('t', kControlShiftAlt)) failure = "the task key stayed grabbed";
    for (const std::uint16_t lock : {0, 2, 18})
      if (!x.grabExactly('e', std::uint16_t(kControlShiftAlt | lock)))
        failure = "a variant of the appointment key stayed grabbed";
    std::ofstream(home_.filePath("checked").toStdString()) << "checked";
  });
  home_.runScript("quick-capture-held-key",
                  {"activate", "wait action-new-note", "shot " + marker("1-ready"),
                   "file " + home_.filePath("checked"), "quit"},
                  "de_DE.UTF-8");
  checker.join();
  EXPECT_EQ(failure, "");
}

TEST_F(QuickCaptureHotKeyRoad, ASettingsSaveOfAKeyAnotherClientHoldsIsRefusedAndThePreviousKeysComeBack) {
  home_.rememberedVault("Wissen");
  switchOn();
  constexpr std::uint16_t kControlShiftAlt = 4 | 1 | 8, kControlAlt = 4 | 8;
  std::string failure;
  std::thread other([&] {
    XTestClient x(server_.display());
    XTestClient probe(server_.display());
    if (!waitForFile(marker("1-recording"))) return void(failure = "the recorder did not start");
    // Recording releases the program's keys.
    if (!probe.grab('t', kControlShiftAlt)) failure = "the task key stayed grabbed while recording";
    probe.ungrab('t', kControlShiftAlt);
    x.tap('k', {kControlL, kAltL});
    if (!waitForFile(marker("2-recorded"))) return void(failure = "the recorder took no key");
    if (!x.grab('k', kControlAlt)) failure = "the test could not hold Strg+Alt+K";
    std::ofstream(home_.filePath("held").toStdString()) << "held";
    if (!waitForFile(marker("3-refused"))) return void(failure = "the refusal was not shown");
    // The previous keys are the program's again.
    if (probe.grab('t', kControlShiftAlt)) failure = "the previous task key was not grabbed again";
    std::ofstream(home_.filePath("checked").toStdString()) << "checked";
  });
  home_.runScript(
      "quick-capture-refused-key",
      {"activate", "wait action-new-note", "command settings.shortcuts", "wait shortcut-dialog",
       "click shortcut-record-global-task", "wait shortcut-recording", "shot " + marker("1-recording"),
       "gone shortcut-recording", "shot " + marker("2-recorded"), "file " + home_.filePath("held"),
       "click shortcut-save",
       "wait shortcut-message=Die Desktop-Sitzung konnte mindestens ein Kürzel nicht reservieren.",
       "shot " + marker("3-refused"), "file " + home_.filePath("checked"), "quit"},
      "de_DE.UTF-8");
  other.join();
  EXPECT_EQ(failure, "");
}

// A keyboard mapping change moves the keysyms: the program grabs the task
// key again under its new key code.
TEST_F(QuickCaptureHotKeyRoad, AfterAKeyboardMappingChangeTheKeyIsGrabbedUnderItsNewCode) {
  home_.rememberedVault("Wissen");
  switchOn();
  std::string failure;
  std::thread presser([&] {
    XTestClient x(server_.display());
    if (!waitForFile(marker("1-ready"))) return void(failure = "the window did not come");
    const xcb_keycode_t moved = x.addKeyFor('t');
    if (moved == 0) return void(failure = "no spare key code");
    // The program re-grabs once it has read the change; until then a press
    // goes to the focused window, so it is repeated.
    bool opened = false;
    for (int attempt = 0; attempt < 20 && !opened; ++attempt) {
      for (const std::uint32_t held : {kControlL, kShiftL, kAltL})
        x.key(XCB_KEY_PRESS, held);
      x.keyCode(XCB_KEY_PRESS, moved);
      x.keyCode(XCB_KEY_RELEASE, moved);
      for (const std::uint32_t held : {kAltL, kShiftL, kControlL})
        x.key(XCB_KEY_RELEASE, held);
      opened = x.waitForFocusNamed("Neue Aufgabe", std::chrono::milliseconds(500));
    }
    if (!opened) return void(failure = "the new key code opened nothing");
    // Escape only once the script has seen the panel: closed sooner, the
    // panel can come and go between two of the script's looks.
    if (!waitForFile(marker("2-open"))) return void(failure = "the script did not see the panel");
    x.tap(kEscape);
    std::ofstream(home_.filePath("done").toStdString()) << "done";
  });
  home_.runScript(
      "quick-capture-remapped",
      {"activate", "wait action-new-note", "shot " + marker("1-ready"), "wait quick-capture-input",
       "shot " + marker("2-open"), "file " + home_.filePath("done"), "gone quick-capture-panel", "quit"},
      "de_DE.UTF-8");
  presser.join();
  EXPECT_EQ(failure, "");
}

// A Wayland session with XWayland's X connection: nothing is grabbed (such
// grabs would see only keys typed into X windows) and the settings say why.
TEST_F(QuickCaptureHotKeyRoad, InAWaylandSessionNothingIsGrabbedEvenWithAnXConnection) {
  home_.rememberedVault("Wissen");
  switchOn();
  qputenv("WAYLAND_DISPLAY", "wayland-test");
  std::string failure;
  std::thread checker([&] {
    XTestClient x(server_.display());
    if (!waitForFile(marker("1-reason"))) return void(failure = "the reason was not shown");
    if (!x.grab('t', 4 | 1 | 8)) failure = "the task key was grabbed";
    std::ofstream(home_.filePath("checked").toStdString()) << "checked";
  });
  home_.runScript("quick-capture-xwayland",
                  {"activate", "wait action-new-note", "command settings.shortcuts", "wait shortcut-dialog",
                   "wait shortcut-global-unavailable=Globale Tastenkürzel gibt es unter Wayland nicht; Qavro "
                   "läuft sonst normal.",
                   "shot " + marker("1-reason"), "file " + home_.filePath("checked"), "quit"},
                  "de_DE.UTF-8");
  checker.join();
  EXPECT_EQ(failure, "");
}

// Without an X connection (Wayland, here the off-screen platform) the
// settings name the reason instead of offering the switch.
TEST(QuickCaptureWithoutX, TheShortcutSettingsNameTheReason) {
  ProgramHome home;
  home.useUsualWindow();
  home.rememberedVault("Wissen");
  const QString artefacts = ProgramHome::roadArtefacts();
  home.runScript(
      "quick-capture-without-x",
      {"activate", "wait action-new-note", "command settings.shortcuts", "wait shortcut-dialog",
       "wait shortcut-global-unavailable=Globale Tastenkürzel gibt es unter Wayland nicht; Qavro läuft "
       "sonst normal.",
       "gone shortcut-global-enabled", "shot " + artefacts + "/1-reason.png", "quit"},
      "de_DE.UTF-8");
}

}  // namespace
}  // namespace qavro::host
