/*
 * Drives the menu, capture, link and update bridges against an in-process host and checks what
 * crosses the channel in both directions. Outgoing calls fall into three groups when no host
 * handler exists: some complete quietly, some give a defined empty answer and some fail with
 * MissingHandlerError. Tests install a scripted handler on a channel, call a bridge and look at
 * the captured outcome at once, which works because the in-process host has answered by the time
 * the call returns.
 */
#include "vardle_platform_bridge/native_bridges.h"

#include <gtest/gtest.h>

#include "captured.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vardle_platform_bridge/app_updates.h"

namespace vardle::bridge {
namespace {

using testing::Captured;

// Each test gets a fresh host without handlers, so a test that installs none exercises the
// missing-handler path.
class HostChannelTest : public ::testing::Test {
 protected:
  // Shared with the bridges, most of which are temporaries here; handlers registered through them
  // stay in the host after the bridge is gone.
  std::shared_ptr<InProcessHost> host = std::make_shared<InProcessHost>();
  std::vector<std::string> received;  // "<channel> <method> <argument>"

  // A host that records every call on `channel` and answers with `reply`.
  void answerOn(const std::string& channel, std::function<ChannelReply(const MethodCall&)> reply) {
    host->setHostHandler(channel, [this, channel, reply](const MethodCall& call, Answer answer) {
      // Recorded before the reply is made, so a call that is answered with an error is listed too.
      received.push_back(channel + " " + call.method + " " + call.argument.dump());
      answer(reply(call));
    });
  }
  void answerNothingOn(const std::string& channel) {
    answerOn(channel, [](const MethodCall&) { return ChannelReply::answer(); });
  }
  void failOn(const std::string& channel) {
    // The code, message and details are checked one by one in the test on host errors.
    answerOn(channel, [](const MethodCall&) { return ChannelReply::error("busy", "Host is busy", Json(3)); });
  }
};

// Every call whose missing host handler is ignored, as one table.
TEST_F(HostChannelTest, IgnoredCallsCompleteWithNothingWithoutAHost) {
  AppMenuBridge menu(host);
  QuickCaptureBridge capture(host);
  AppUpdatesBridge updates(host);
  // Wrapping each call in the same signature lets one loop check them all; the index printed on
  // failure tells which entry broke.
  std::vector<std::function<void(Done<Nothing>)>> calls = {
      [&](Done<Nothing> d) { menu.windowReady(d); },
      [&](Done<Nothing> d) { menu.setSettingsTitle("Einstellungen …", d); },
      [&](Done<Nothing> d) { menu.setHelpTitle("Qavro-Hilfe", d); },
      [&](Done<Nothing> d) { menu.keyboardToWindow(d); },
      [&](Done<Nothing> d) { capture.setLanguage(true, d); },
      [&](Done<Nothing> d) { capture.setAppearance(QuickCaptureAppearance{}, d); },
      [&](Done<Nothing> d) { capture.recordShortcut(true, d); },
      [&](Done<Nothing> d) { updates.setLanguage(std::string("en"), d); },
      [&](Done<Nothing> d) { updates.checkForUpdates(d); },
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // The callback from done() points at this object, so it must stay in place until the call
    // completes, here within the same turn of the loop.
    Captured<Nothing> result;
    calls[i](result.done());
    // Without this stop, an outcome that never arrived would be dereferenced on the next line.
    ASSERT_TRUE(result.outcome) << i;
    EXPECT_TRUE(result.outcome->ok()) << i;
  }
}

// The counterpart of the table above: ignoring a missing handler must not swallow an error from a
// handler that exists.
TEST_F(HostChannelTest, IgnoredCallsStillPassHostErrorsOn) {
  failOn(channels::kAppMenu);
  Captured<Nothing> result;
  AppMenuBridge(host).windowReady(result.done());
  // Written as try and catch because the fields of the error are examined, not only its type;
  // FAIL() covers the case that nothing is thrown.
  try {
    result.value();
    FAIL();
  } catch (const HostCallError& error) {
    EXPECT_EQ(error.code(), "busy");
    EXPECT_STREQ(error.what(), "Host is busy");
    EXPECT_EQ(error.details(), Json(3));
  }
}

TEST_F(HostChannelTest, CallsCarryTheirMethodAndArgument) {
  // The handlers must exist before the calls. Most of these calls ignore a missing one, so they
  // would pass unnoticed and leave nothing recorded.
  for (const char* channel : {channels::kAppMenu, channels::kQuickCapture, channels::kUpdates})
    answerNothingOn(channel);
  AppMenuBridge(host).windowReady();
  AppMenuBridge(host).setSettingsTitle("Einstellungen …");
  AppMenuBridge(host).setHelpTitle("Qavro-Hilfe");
  AppMenuBridge(host).keyboardToWindow();
  QuickCaptureBridge(host).setLanguage(false);
  QuickCaptureBridge(host).recordShortcut(true);
  // The surface colour 0xFF151821 is 4279572513, beyond a signed 32-bit integer, so the expected
  // text also shows that it does not turn negative on the way. The small distinct numbers after it
  // expose swapped fields.
  QuickCaptureBridge(host).setAppearance(QuickCaptureAppearance{true, 0xFF151821u, 2, 3, 4, 5, 6, 7, 1.25});
  // The bindings come first in the call, but the message puts enabled before them under named
  // keys.
  QuickCaptureBridge(host).saveShortcuts(Json::object({{"task", Json::object({{"key", "t"}})}}), true);
  AppUpdatesBridge(host).setLanguage(std::nullopt);
  AppUpdatesBridge(host).setLanguage(std::string("de"));
  AppUpdatesBridge(host).checkForUpdates();
  AppUpdatesBridge(host).setAutomaticChecks(false);
  // Compares whole dumped texts in order, so the sequence of calls, the key order and the null for
  // an absent language are all fixed here.
  EXPECT_EQ(
      received,
      (std::vector<std::string>{
          "vardle/app_menu windowReady null",
          "vardle/app_menu settingsTitle \"Einstellungen …\"",
          "vardle/app_menu helpTitle \"Qavro-Hilfe\"",
          "vardle/app_menu keyboardToWindow null",
          "vardle/quick_capture language false",
          "vardle/quick_capture recordShortcut true",
          "vardle/quick_capture appearance "
          "{\"dark\":true,\"surface\":4279572513,\"field\":2,\"text\":3,\"muted\":4,\"accent\":5,"
          "\"onAccent\":6,\"border\":7,\"scale\":1.25}",
          "vardle/quick_capture saveShortcuts {\"enabled\":true,\"bindings\":{\"task\":{\"key\":\"t\"}}}",
          "vardle/updates language null",
          "vardle/updates language \"de\"",
          "vardle/updates checkForUpdates null",
          "vardle/updates setAutomaticChecks false",
      }));
}

// For these questions a missing host is an ordinary state and gives a value, not an error.
TEST_F(HostChannelTest, AnswersWithoutAHostAreTheDefinedEmptyOnes) {
  Captured<std::optional<Json>> settings;
  QuickCaptureBridge(host).shortcutSettings(settings.done());
  EXPECT_EQ(settings.value(), std::nullopt);
  Captured<std::optional<std::string>> pending;
  DeepLinkBridge(host).takePending(pending.done());
  EXPECT_EQ(pending.value(), std::nullopt);
  Captured<AppUpdateState> state;
  AppUpdatesBridge(host).state(state.done());
  EXPECT_EQ(state.value(), AppUpdateState::notConfigured());
}

// Both calls change a setting the host must keep, so the caller has to learn that nobody took it.
TEST_F(HostChannelTest, CallsThatNeedTheHostPassItsAbsenceOn) {
  Captured<Nothing> saved;
  QuickCaptureBridge(host).saveShortcuts(Json::object(), false, saved.done());
  EXPECT_THROW(saved.value(), MissingHandlerError);
  Captured<Nothing> automatic;
  AppUpdatesBridge(host).setAutomaticChecks(true, automatic.done());
  EXPECT_THROW(automatic.value(), MissingHandlerError);
}

TEST_F(HostChannelTest, AnswersAreReadStrictly) {
  Json settingsMap = Json::object({{"platform", "linux"}, {"enabled", true}});
  std::vector<Json> answers = {settingsMap, Json(), Json("text")};
  std::size_t next = 0;
  // The handler reads next by reference and moves it on, so the answers are used up in the order
  // of the calls below.
  answerOn(channels::kQuickCapture, [&](const MethodCall&) { return ChannelReply::answer(answers[next++]); });
  Captured<std::optional<Json>> map, nothing, text;
  QuickCaptureBridge(host).shortcutSettings(map.done());
  QuickCaptureBridge(host).shortcutSettings(nothing.done());
  QuickCaptureBridge(host).shortcutSettings(text.done());
  EXPECT_EQ(map.value(), std::optional<Json>(settingsMap));
  EXPECT_EQ(nothing.value(), std::nullopt);
  // Null means no settings, but text in place of a map is an error and not an empty answer.
  EXPECT_THROW(text.value(), TypeError);
  std::vector<Json> links = {Json("vardle://vault/x"), Json(), Json(7)};
  // The counter is shared by both handlers and has to start again for the second list.
  next = 0;
  answerOn(channels::kDeepLinks, [&](const MethodCall&) { return ChannelReply::answer(links[next++]); });
  Captured<std::optional<std::string>> first, second, third;
  DeepLinkBridge(host).takePending(first.done());
  DeepLinkBridge(host).takePending(second.done());
  DeepLinkBridge(host).takePending(third.done());
  EXPECT_EQ(first.value(), std::optional<std::string>("vardle://vault/x"));
  EXPECT_EQ(second.value(), std::nullopt);
  EXPECT_THROW(third.value(), TypeError);
}

TEST_F(HostChannelTest, UpdateStateFromTheHostsAnswer) {
  struct Row {
    Json answer;
    AppUpdateState expected;
  };
  // Only a real boolean true counts: the text "true" leaves the state unconfigured and drops
  // canCheck with it, and the number 1 for automaticChecks reads as false.
  const std::vector<Row> rows = {
      {Json(), AppUpdateState::notConfigured()},
      {Json("configured"), AppUpdateState::notConfigured()},
      {Json::object({{"configured", "true"}, {"canCheck", true}}), AppUpdateState::notConfigured()},
      {Json::object({{"configured", true}}), {true, false, false, std::nullopt}},
      {Json::object({{"configured", true}, {"automaticChecks", 1}, {"canCheck", true}}),
       {true, false, true, std::nullopt}},
      {Json::object({{"configured", true}, {"automaticChecks", true}, {"availableVersion", "2.1"}}),
       {true, true, false, std::string("2.1")}},
  };
  // The handler follows this pointer when it is called, so one installation serves every row.
  const Json* current = nullptr;
  answerOn(channels::kUpdates, [&](const MethodCall&) { return ChannelReply::answer(*current); });
  for (const auto& row : rows) {
    current = &row.answer;
    Captured<AppUpdateState> state;
    AppUpdatesBridge(host).state(state.done());
    EXPECT_EQ(state.value(), row.expected) << row.answer.dump();
  }
  // The version is stricter than the flags: a number is refused with TypeError instead of being
  // read as absent.
  Json badVersion = Json::object({{"configured", true}, {"availableVersion", 21}});
  current = &badVersion;
  Captured<AppUpdateState> state;
  AppUpdatesBridge(host).state(state.done());
  EXPECT_THROW(state.value(), TypeError);
}

// Messages now run from the host to the library. A handler is called only for its own method name;
// text gets through, while a wrong type is dropped for commands and links.
TEST_F(HostChannelTest, LibraryHandlersTakeOnlyTheirMethodWithText) {
  std::vector<std::string> commands, links;
  std::vector<std::optional<std::string>> versions;
  AppMenuBridge(host).setHandler([&](const std::string& id) { commands.push_back(id); });
  DeepLinkBridge(host).setHandler([&](const std::string& link) { links.push_back(link); });
  AppUpdatesBridge(host).setAvailableVersionHandler(
      [&](const std::optional<std::string>& version) { versions.push_back(version); });
  std::vector<ChannelReply::Kind> answers;
  // Collects just the kind of each reply, to show below that messages nobody acted on are answered
  // as well.
  auto send = [&](const char* channel, const char* method, Json argument) {
    host->sendToLibrary(channel, {method, std::move(argument)},
                        [&](ChannelReply reply) { answers.push_back(reply.kind()); });
  };
  send(channels::kAppMenu, "command", "help.features");
  send(channels::kAppMenu, "command", 42);
  send(channels::kAppMenu, "other", "workspace.settings");
  send(channels::kDeepLinks, "open", "vardle://vault/a/object/b");
  send(channels::kDeepLinks, "opened", "vardle://vault/c/object/d");
  send(channels::kDeepLinks, "open", Json::array({"x"}));
  send(channels::kUpdates, "availableVersion", "2.1");
  send(channels::kUpdates, "availableVersion", Json());
  // A version that is not text still reaches the handler, as nullopt; that is the second of the
  // two empty entries expected below.
  send(channels::kUpdates, "availableVersion", 2);
  send(channels::kUpdates, "availableVersions", "3.0");
  EXPECT_EQ(commands, std::vector<std::string>{"help.features"});
  EXPECT_EQ(links, std::vector<std::string>{"vardle://vault/a/object/b"});
  EXPECT_EQ(versions,
            (std::vector<std::optional<std::string>>{std::string("2.1"), std::nullopt, std::nullopt}));
  // Ten messages were sent and ten plain values came back, so neither an unknown method nor a bad
  // argument is reported to the host as an error.
  EXPECT_EQ(answers, std::vector<ChannelReply::Kind>(10, ChannelReply::Kind::value));

  // Setting an empty handler takes the registration off the channel instead of leaving one that
  // does nothing.
  AppMenuBridge(host).setHandler({});
  DeepLinkBridge(host).setHandler({});
  AppUpdatesBridge(host).setAvailableVersionHandler({});
  EXPECT_FALSE(host->hasLibraryHandler(channels::kAppMenu));
  EXPECT_FALSE(host->hasLibraryHandler(channels::kDeepLinks));
  EXPECT_FALSE(host->hasLibraryHandler(channels::kUpdates));
}

TEST(ProcessHostChannels, WithoutAnInstalledHostNothingIsHandled) {
  // Bridges built without a host use the one installed for the whole process. This first part
  // relies on none being installed yet.
  Captured<AppUpdateState> state;
  AppUpdatesBridge().state(state.done());
  EXPECT_EQ(state.value(), AppUpdateState::notConfigured());
  auto host = std::make_shared<InProcessHost>();
  installProcessHostChannels(host);
  AppMenuBridge().setHandler([](const std::string&) {});
  EXPECT_TRUE(host->hasLibraryHandler(channels::kAppMenu));
  // Removes the host again, so that it does not leak into other tests of the same process; the
  // call after it shows the bridges are back to the empty answers.
  installProcessHostChannels(nullptr);
  Captured<std::optional<std::string>> pending;
  DeepLinkBridge().takePending(pending.done());
  EXPECT_EQ(pending.value(), std::nullopt);
}

}  // namespace
}  // namespace vardle::bridge
