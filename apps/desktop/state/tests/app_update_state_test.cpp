/*
 * Tests the app update controller against an in-process updater host that logs calls and gives
 * scripted answers. Each test sets up the host, builds a container whose bridge provider is
 * overridden to use the host's channels, then compares the published state or the logged calls.
 * Answers arrive within the call unless they are held, so the tests check results without waiting.
 * Host settings that affect the first refresh must be in place before the controller is first
 * used.
 */
#include "desktop_state/app_update_state.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "vardle_platform_bridge/native_bridges.h"

namespace qavro::state {
namespace {

using vardle::Json;
using vardle::bridge::Answer;
using vardle::bridge::ChannelReply;
using vardle::bridge::InProcessHost;
using vardle::bridge::MethodCall;
using vardle::bridge::Nothing;
using vardle::bridge::Outcome;
namespace channels = vardle::bridge::channels;
using app_update_state::appUpdateProvider;
using app_update_state::appUpdatesBridgeProvider;

// An updater host whose answers to "state" the test releases one by one.
class UpdaterHost {
 public:
  // Shared with the bridge made in overrides, so both ends talk over the same channels.
  std::shared_ptr<InProcessHost> channels = std::make_shared<InProcessHost>();
  std::vector<std::string> calls;
  std::deque<Answer> pendingStates;
  Json stateAnswer = Json::object({{"configured", true}, {"automaticChecks", true}, {"canCheck", true}});
  bool holdStates = false;
  bool failSetting = false;

  UpdaterHost() {
    // The handler captures this, so the host has to outlive its use; the tests declare it before
    // the container, which is therefore destroyed first.
    channels->setHostHandler(channels::kUpdates, [this](const MethodCall& call, Answer answer) {
      // Logged before the answer is given, so held and refused calls appear too.
      calls.push_back(call.method);
      if (call.method == "state") {
        if (holdStates) {
          // Keeping the answer leaves the request open until the test calls it.
          pendingStates.push_back(std::move(answer));
        } else {
          answer(ChannelReply::answer(stateAnswer));
        }
      } else if (call.method == "setAutomaticChecks" && failSetting) {
        answer(ChannelReply::error("denied", "Updater refused"));
      } else {
        // Everything else, such as checkForUpdates, succeeds with an empty answer.
        answer(ChannelReply::answer());
      }
    });
  }
  // Plays the host's side, sending a version to the library and ignoring the reply. A null version
  // withdraws the earlier one.
  void announce(Json version) {
    channels->sendToLibrary(channels::kUpdates, {"availableVersion", std::move(version)},
                            [](ChannelReply) {});
  }
  std::vector<Override> overrides() {
    return {appUpdatesBridgeProvider.overrideWithValue(std::make_shared<const AppUpdatesBridge>(channels))};
  }
};

// The state expected from the default stateAnswer, with no version announced.
const AppUpdateState kConfigured{true, true, true, std::nullopt};

TEST(AppUpdateController, WithoutAHostStaysNotConfiguredAndSendsNothing) {
  // No host handler is registered on these channels, which stands for a platform without an
  // updater.
  auto channels = std::make_shared<InProcessHost>();
  Container container(
      {appUpdatesBridgeProvider.overrideWithValue(std::make_shared<const AppUpdatesBridge>(channels))});
  auto& controller = container.notifier(appUpdateProvider);
  EXPECT_EQ(container.read(appUpdateProvider), AppUpdateState::notConfigured());
  bool finished = false;
  controller.setAutomaticChecks(true, [&](Outcome<Nothing> outcome) { finished = outcome.ok(); });
  controller.checkNow();
  // The flag starts false, so this needs the callback both to run and to report success, even with
  // no host.
  EXPECT_TRUE(finished);
  EXPECT_EQ(container.read(appUpdateProvider), AppUpdateState::notConfigured());
}

TEST(AppUpdateController, RefreshesAtStartAndKeepsAnnouncedVersions) {
  UpdaterHost host;
  Container container(host.overrides());
  EXPECT_EQ(container.read(appUpdateProvider), kConfigured);
  host.announce("2.1");
  // The announced version is added while the three flags from the refresh stay as they were.
  EXPECT_EQ(container.read(appUpdateProvider), (AppUpdateState{true, true, true, std::string("2.1")}));
  host.announce(Json());
  EXPECT_EQ(container.read(appUpdateProvider), kConfigured);
  host.announce(7);  // not text: counts as nothing
  EXPECT_EQ(container.read(appUpdateProvider), kConfigured);
}

TEST(AppUpdateController, IgnoresAnnouncementsWhileNotConfigured) {
  UpdaterHost host;
  // Set before the container exists, so that the first refresh already reports the updater as not
  // configured.
  host.stateAnswer = Json::object({{"configured", false}});
  Container container(host.overrides());
  host.announce("2.1");
  EXPECT_EQ(container.read(appUpdateProvider), AppUpdateState::notConfigured());
}

TEST(AppUpdateController, SettingAutomaticChecksRefreshesEvenWhenItFails) {
  UpdaterHost host;
  Container container(host.overrides());
  auto& controller = container.notifier(appUpdateProvider);
  // Removes the startup state request from the log, leaving only the calls caused by the setting.
  host.calls.clear();
  host.failSetting = true;
  // The host now reports automaticChecks as false, unlike at startup, so a refresh shows up in the
  // final state.
  host.stateAnswer = Json::object({{"configured", true}, {"automaticChecks", false}, {"canCheck", true}});
  std::optional<Outcome<Nothing>> result;
  controller.setAutomaticChecks(false, [&](Outcome<Nothing> outcome) { result.emplace(std::move(outcome)); });
  // The order matters: state is requested after the refused setting, so the controller ends with
  // what the host reports.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"setAutomaticChecks", "state"}));
  ASSERT_TRUE(result);
  // The refusal still reaches the caller: reading the outcome rethrows the host's error.
  EXPECT_THROW(result->get(), vardle::bridge::HostCallError);
  EXPECT_EQ(container.read(appUpdateProvider), (AppUpdateState{true, false, true, std::nullopt}));
}

TEST(AppUpdateController, CheckNowAsksThenRefreshes) {
  UpdaterHost host;
  Container container(host.overrides());
  auto& controller = container.notifier(appUpdateProvider);
  host.calls.clear();
  controller.checkNow();
  // The log was cleared after startup, so this state request is a second one, made after the
  // check.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"checkForUpdates", "state"}));
}

TEST(AppUpdateController, ALateAnswerAfterDisposalChangesNothing) {
  UpdaterHost host;
  host.holdStates = true;
  Container container(host.overrides());
  auto& controller = container.notifier(appUpdateProvider);
  // Taken before disposal, so that the test can ask afterwards without going through the disposed
  // controller.
  Alive alive = controller.aliveToken();
  // Creating the controller sends one state request, which is held here and answered only after
  // disposal.
  ASSERT_EQ(host.pendingStates.size(), 1u);
  container.dispose();
  EXPECT_FALSE(alive());
  // Disposal also unregisters the library's handler, so later announcements no longer reach the
  // controller.
  EXPECT_FALSE(host.channels->hasLibraryHandler(channels::kUpdates));
  host.pendingStates.front()(ChannelReply::answer(host.stateAnswer));  // must not touch the disposed holder
}

}  // namespace
}  // namespace qavro::state
