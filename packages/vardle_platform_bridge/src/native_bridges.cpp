/*
 * Wraps the host channels for the application menu, quick capture and deep links in typed calls.
 * Commands whose outcome matters little go out through quiet, queries check the kind of the answer
 * before returning it, and saving shortcuts reports every failure. Calls coming from the host with
 * one text argument share setTextCallHandler.
 */
#include "vardle_platform_bridge/native_bridges.h"

namespace vardle::bridge {

void setTextCallHandler(const MethodChannel& channel, const std::string& method,
                        std::function<void(const std::string&)> handler) {
  // An empty handler clears the channel's handler; wrapping it instead would make the next
  // matching call throw std::bad_function_call.
  if (!handler) {
    channel.setHandler({});
    return;
  }
  channel.setHandler([method, handler = std::move(handler)](const MethodCall& call, Answer answer) {
    // Another method or an argument that is not text is skipped, yet the host still gets its
    // answer below.
    if (call.method == method && call.argument.isString()) handler(call.argument.asString());
    answer(ChannelReply::answer());
  });
}

void AppMenuBridge::windowReady(Done<Nothing> done) const {
  channel_.invoke("windowReady", Json(), quiet(done));
}

void AppMenuBridge::setSettingsTitle(const std::string& title, Done<Nothing> done) const {
  channel_.invoke("settingsTitle", Json(title), quiet(done));
}

void AppMenuBridge::setHelpTitle(const std::string& title, Done<Nothing> done) const {
  channel_.invoke("helpTitle", Json(title), quiet(done));
}

void AppMenuBridge::keyboardToWindow(Done<Nothing> done) const {
  channel_.invoke("keyboardToWindow", Json(), quiet(done));
}

void AppMenuBridge::setHandler(std::function<void(const std::string&)> handler) const {
  setTextCallHandler(channel_, "command", std::move(handler));
}

Json QuickCaptureAppearance::toJson() const {
  // Widened before it becomes JSON, because an opaque colour does not fit a signed 32-bit integer:
  // 0xFF000000 is 4278190080, above 2147483647.
  auto argb = [](std::uint32_t value) { return Json(static_cast<long long>(value)); };
  return Json::object({{"dark", dark},
                       {"surface", argb(surface)},
                       {"field", argb(field)},
                       {"text", argb(text)},
                       {"muted", argb(muted)},
                       {"accent", argb(accent)},
                       {"onAccent", argb(onAccent)},
                       {"border", argb(border)},
                       {"scale", scale}});
}

void QuickCaptureBridge::setLanguage(bool english, Done<Nothing> done) const {
  // The argument is a boolean here, while AppUpdatesBridge sends a text or null under the same
  // method name.
  channel_.invoke("language", Json(english), quiet(done));
}

void QuickCaptureBridge::setAppearance(const QuickCaptureAppearance& appearance, Done<Nothing> done) const {
  channel_.invoke("appearance", appearance.toJson(), quiet(done));
}

void QuickCaptureBridge::recordShortcut(bool recording, Done<Nothing> done) const {
  channel_.invoke("recordShortcut", Json(recording), quiet(done));
}

// The fallback is none and a null answer gives none as well, so the caller cannot tell a host
// without a handler from one without settings.
void QuickCaptureBridge::shortcutSettings(Done<std::optional<Json>> done) const {
  channel_.invoke("shortcutSettings", Json(),
                  orWhenUnhandled<std::optional<Json>>(
                      std::nullopt,
                      [](const Json& answer) -> std::optional<Json> {
                        if (answer.isNull()) return std::nullopt;
                        // Only the outer kind is checked; the entries of the map reach the caller
                        // as the host sent them.
                        if (!answer.isObject()) throw TypeError("Shortcut settings are not a map");
                        return answer;
                      },
                      std::move(done)));
}

void QuickCaptureBridge::saveShortcuts(Json bindings, bool enabled, Done<Nothing> done) const {
  Json argument = Json::object({{"enabled", enabled}, {"bindings", std::move(bindings)}});
  // Uses ignoringAnswer, so that shortcuts no host has taken are not reported as saved.
  channel_.invoke("saveShortcuts", std::move(argument), ignoringAnswer(std::move(done)));
}

void DeepLinkBridge::setHandler(std::function<void(const std::string&)> handler) const {
  // This direction is started by the host; takePending is the library asking for a link itself.
  setTextCallHandler(channel_, "open", std::move(handler));
}

void DeepLinkBridge::takePending(Done<std::optional<std::string>> done) const {
  channel_.invoke("takePending", Json(),
                  orWhenUnhandled<std::optional<std::string>>(
                      std::nullopt,
                      [](const Json& answer) -> std::optional<std::string> {
                        // Null means that no link is waiting, while an empty text is passed on as
                        // a link.
                        if (answer.isNull()) return std::nullopt;
                        if (!answer.isString()) throw TypeError("Pending link is not text");
                        return answer.asString();
                      },
                      std::move(done)));
}

}  // namespace vardle::bridge
