/*
 * Sends update requests over a host channel and turns the host's answers into an AppUpdateState. A
 * state answer passes through stateFromAnswer, while the host's own announcements of an available
 * version arrive through the handler set on the same channel.
 */
#include "vardle_platform_bridge/app_updates.h"

namespace vardle::bridge {

namespace {

// An absent key and a value such as 1 or "true" all count as false.
bool exactlyTrue(const Json& map, std::string_view key) {
  const Json* value = map.find(key);
  return value && value->isBool() && value->asBool();
}

AppUpdateState stateFromAnswer(const Json& answer) {
  // Checked first, so an answer that is not configured never reaches the version check and cannot
  // fail there.
  if (!answer.isObject() || !exactlyTrue(answer, "configured")) return AppUpdateState::notConfigured();
  AppUpdateState state{true, exactlyTrue(answer, "automaticChecks"), exactlyTrue(answer, "canCheck"),
                       std::nullopt};
  const Json* version = answer.find("availableVersion");
  // Absent and null both mean no version; any other kind that is not text fails.
  if (version && !version->isNull()) {
    if (!version->isString()) throw TypeError("Available version is not text");
    state.availableVersion = version->asString();
  }
  return state;
}

}  // namespace

void AppUpdatesBridge::setLanguage(const std::optional<std::string>& language, Done<Nothing> done) const {
  channel_.invoke("language", language ? Json(*language) : Json(), quiet(std::move(done)));
}

void AppUpdatesBridge::state(Done<AppUpdateState> done) const {
  channel_.invoke(
      "state", Json(),
      orWhenUnhandled<AppUpdateState>(AppUpdateState::notConfigured(), stateFromAnswer, std::move(done)));
}

void AppUpdatesBridge::checkForUpdates(Done<Nothing> done) const {
  channel_.invoke("checkForUpdates", Json(), quiet(std::move(done)));
}

void AppUpdatesBridge::setAutomaticChecks(bool on, Done<Nothing> done) const {
  // Uses ignoringAnswer instead of quiet, so a missing host handler reaches `done` as a failure.
  channel_.invoke("setAutomaticChecks", Json(on), ignoringAnswer(std::move(done)));
}

void AppUpdatesBridge::setAvailableVersionHandler(
    std::function<void(const std::optional<std::string>&)> handler) const {
  if (!handler) {
    channel_.setHandler({});
    return;
  }
  channel_.setHandler([handler = std::move(handler)](const MethodCall& call, Answer answer) {
    if (call.method == "availableVersion") {
      // An argument that is not text still calls the handler, with no version.
      handler(call.argument.isString() ? std::optional<std::string>(call.argument.asString()) : std::nullopt);
    }
    answer(ChannelReply::answer());
  });
}

}  // namespace vardle::bridge
