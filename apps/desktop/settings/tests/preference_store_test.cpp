/*
 * Checks what happens when a preference changes: the value comes into force and onto disk, the
 * host hears of a new language, and reminders or similarity search are told only of their own
 * switch. The fixtures put a device store in a temporary home and record each host call and hook,
 * so a test changes one value and compares the recorded lists. The later tests cover the
 * neighbouring helpers for work zones and for Linux key labels, keysyms and modifier masks.
 */
#include "desktop_settings/preference_store.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>
#include <fstream>

#include "desktop_settings/linux_hot_keys.h"
#include "vardle_platform_bridge/native_bridges.h"

namespace qavro::settings {
namespace {

using vardle::Json;
using vardle::bridge::Answer;
using vardle::bridge::ChannelReply;
using vardle::bridge::InProcessHost;
using vardle::bridge::MethodCall;

// A device store in a temporary home; `blocked` puts a file where its folder would go.
struct Device {
  // Declared first and so destroyed last: the folder is removed after the store and the controller
  // that work in it. The controller in turn is built on *store and goes before it.
  QTemporaryDir home;
  std::shared_ptr<device::LocalDeviceStore> store;
  std::shared_ptr<device::PreferencesController> preferences;

  explicit Device(bool blocked = false) {
    const std::string data = home.filePath("data").toStdString();
    // A plain file at the XDG_DATA_HOME path makes every attempt to create a folder there fail,
    // even for a user with full rights.
    if (blocked) std::ofstream(data) << "not a folder";
    store = std::make_shared<device::LocalDeviceStore>(device::DeviceStoreSeams{
        .environment = {{"HOME", home.path().toStdString()}, {"XDG_DATA_HOME", data}}});
    preferences = std::make_shared<device::PreferencesController>(*store);
  }
};

// The host's side: every call of the three channels, in order.
struct Host {
  std::shared_ptr<InProcessHost> channels = std::make_shared<InProcessHost>();
  std::vector<std::string> calls;

  Host() {
    // The handlers keep `this`, so a Host must stay where it was built. Each answers at once with
    // an empty success.
    for (const char* channel : {vardle::bridge::channels::kQuickCapture, vardle::bridge::channels::kAppMenu,
                                vardle::bridge::channels::kUpdates})
      channels->setHostHandler(channel, [this, channel](const MethodCall& call, Answer answer) {
        // One line per call, for example "vardle/quick_capture language true": channel, method and
        // the argument as JSON, so strings appear in quotes.
        calls.push_back(std::string(channel) + " " + call.method + " " + call.argument.dump());
        answer(ChannelReply::answer());
      });
  }
};

struct Store {
  Device device;
  Host host;
  int reminderRefreshes = 0;
  std::vector<bool> similarity;
  std::vector<std::string> statuses;
  std::shared_ptr<PreferenceStore> store;

  // The hooks write into this object's counters and lists, so it must outlive the calls of the
  // store. The German locale is what AppLanguage::system resolves to in these tests.
  explicit Store(bool blocked = false, std::string locale = "de_DE.UTF-8") : device(blocked) {
    store = std::make_shared<PreferenceStore>(PreferenceStoreHooks{
        .preferences = device.preferences,
        .channels = host.channels,
        .systemLocale = [locale] { return locale; },
        .refreshReminders = [this] { ++reminderRefreshes; },
        .similaritySearchChanged = [this](bool on) { similarity.push_back(on); },
        .status = [this](const std::string& text) { statuses.push_back(text); },
    });
  }

  template <typename Edit>
  void change(Edit&& edit) {
    // Edits a copy of the present state, so consecutive changes in one test build on each other.
    store->store(device.preferences->state().copyWith(std::forward<Edit>(edit)));
  }
};

using Values = device::AppPreferences::Values;

TEST(PreferenceStore, AChangedTextScaleIsInForceAndOnDisk) {
  Store s;
  s.change([](Values& v) { v.textScale = 1.15; });
  EXPECT_EQ(s.device.preferences->state().values().textScale, 1.15);
  // Loads the file afresh instead of asking the controller, which would also know a value that
  // never reached the disk.
  const auto stored = device::AppPreferences::load(s.device.store->preferencesFile());
  EXPECT_EQ(stored.values().textScale, 1.15);
  EXPECT_TRUE(s.statuses.empty());
  EXPECT_TRUE(s.host.calls.empty());
}

TEST(PreferenceStore, TheLanguageReachesTheHostSurfacesInOrder) {
  Store s;
  s.change([](Values& v) { v.language = l10n::AppLanguage::en; });
  // Comparing the whole vector checks order and number as well as content; a repeated call would
  // fail too.
  EXPECT_EQ(s.host.calls, (std::vector<std::string>{
                              "vardle/quick_capture language true",
                              "vardle/app_menu helpTitle \"Qavro Help\"",
                              "vardle/app_menu settingsTitle \"Settings…\"",
                              "vardle/updates language \"en\"",
                          }));
  s.host.calls.clear();
  // With a German system locale the menu titles turn German, yet the updater gets null rather than
  // "de": it is told the choice, not the language it resolves to.
  s.change([](Values& v) { v.language = l10n::AppLanguage::system; });
  EXPECT_EQ(s.host.calls, (std::vector<std::string>{
                              "vardle/quick_capture language false",
                              "vardle/app_menu helpTitle \"Qavro-Hilfe\"",
                              "vardle/app_menu settingsTitle \"Einstellungen …\"",
                              "vardle/updates language null",
                          }));
}

TEST(PreferenceStore, OnlyTheNotificationSwitchRebuildsTheReminders) {
  Store s;
  // Two unrelated switches go first, so the count of 1 below can only come from the notification
  // switch.
  s.change([](Values& v) { v.markTerms = false; });
  s.change([](Values& v) { v.reduceMotion = true; });
  EXPECT_EQ(s.reminderRefreshes, 0);
  s.change([](Values& v) { v.systemNotifications = false; });
  EXPECT_EQ(s.reminderRefreshes, 1);
  s.change([](Values& v) { v.similaritySearch = false; });
  EXPECT_EQ(s.similarity, (std::vector<bool>{false}));
}

TEST(PreferenceStore, AFailedWriteIsReportedAndTheValuesStay) {
  Store s(true);
  s.change([](Values& v) { v.textScale = 1.3; });
  // The value stays in force for the session although it could not be stored.
  EXPECT_EQ(s.device.preferences->state().values().textScale, 1.3);
  ASSERT_EQ(s.statuses.size(), 1u);
  // rfind(..., 0) == 0 tests for a prefix; the reason behind it depends on the system.
  EXPECT_EQ(s.statuses.front().rfind("Einstellung nicht gespeichert: ", 0), 0u) << s.statuses.front();
}

TEST(PreferenceStore, AHostWithoutHandlersIsNoError) {
  Store s;
  s.host.channels = std::make_shared<InProcessHost>();
  // Only two hooks are set, and the channel has no handlers. The callback has to run before the
  // call returns, as `done` is read right after it.
  auto quiet = std::make_shared<PreferenceStore>(PreferenceStoreHooks{
      .preferences = s.device.preferences, .channels = std::make_shared<InProcessHost>()});
  bool done = false;
  quiet->updateCaptureLanguage(l10n::AppLanguage::de, [&] { done = true; });
  EXPECT_TRUE(done);
}

TEST(WorkZone, OnlyZonesOfTheDatabasePass) {
  // Besides real zones this covers names that climb out of the zone folder, one of 2000
  // characters, the empty name and a well-formed but unknown one.
  EXPECT_TRUE(isKnownWorkZone("Europe/Berlin"));
  EXPECT_TRUE(isKnownWorkZone("UTC"));
  EXPECT_FALSE(isKnownWorkZone("../etc"));
  EXPECT_FALSE(isKnownWorkZone("../../etc/passwd"));
  EXPECT_FALSE(isKnownWorkZone(std::string(2000, 'A')));
  EXPECT_FALSE(isKnownWorkZone(""));
  EXPECT_FALSE(isKnownWorkZone("Mars/Olympus"));
}

TEST(LinuxHotKeys, KeyLabelsAreALetterADigitOrAnFKey) {
  // The edges: F20 is the last F-key, a leading zero as in F05 is refused, and a lone "F" passes
  // as a letter. "Ä" and "Ж" take two bytes in UTF-8 but count as one letter.
  const std::pair<const char*, bool> cases[] = {
      {"A", true},   {"5", true},    {"Ä", true},  {"Ж", true},   {"F1", true}, {"F20", true}, {"F21", false},
      {"F0", false}, {"F05", false}, {" ", false}, {"AB", false}, {"", false},  {"+", false},  {"F", true},
  };
  for (const auto& [label, acceptable] : cases)
    EXPECT_EQ(isHotKeyLabel(label), acceptable) << label;
}

TEST(LinuxHotKeys, KeysymsAndMasksFollowX11) {
  // Latin-1 characters are their own keysym, and others are 0x01000000 plus the code point: U+0436
  // gives 0x01000436. F-keys count up from 0xFFBE, so F20 is 0xFFBE + 19 = 0xFFD1. Normalizing
  // turns capitals into small letters, 0xC4 into 0xE4.
  EXPECT_EQ(keysymOfCharacter(U't'), 0x74u);
  EXPECT_EQ(normalizedKeysym('T'), 0x74u);
  EXPECT_EQ(keysymOfCharacter(U'ä'), 0xE4u);
  EXPECT_EQ(normalizedKeysym(0xC4), 0xE4u);
  EXPECT_EQ(keysymOfCharacter(U'ж'), 0x01000436u);
  EXPECT_EQ(keysymOfFunctionKey(1), 0xFFBEu);
  EXPECT_EQ(keysymOfFunctionKey(20), 0xFFD1u);
  EXPECT_FALSE(keysymOfFunctionKey(21));
  EXPECT_FALSE(keysymOfCharacter(U'\n'));
  EXPECT_EQ(modifierLabel(x11_mask::kControl | x11_mask::kAlt), "Strg+Alt+");
  // The order of the names is fixed and does not follow the order in which the masks are combined.
  EXPECT_EQ(modifierLabel(x11_mask::kShift | x11_mask::kSuper | x11_mask::kControl), "Strg+Super+Umschalt+");
  EXPECT_FALSE(hasCommandModifier(x11_mask::kShift | x11_mask::kLock | x11_mask::kNumLock));
  EXPECT_TRUE(hasCommandModifier(x11_mask::kSuper));
  const HotKey key{0x74, 12, "Strg+Alt+T"};
  EXPECT_EQ(HotKey::fromJson(key.toJson()), key);
  // A key of 2^40 does not fit into 32 bits and must be refused, not cut down to some other key.
  EXPECT_FALSE(HotKey::fromJson(
      Json::object({{"key", Json(1LL << 40)}, {"modifiers", Json(0)}, {"label", Json("")}})));
}

}  // namespace
}  // namespace qavro::settings
