#pragma once

// Named message channels between the application library and the host
// program that embeds it. A call names a channel ("vardle/updates") and a
// method ("state") and carries one plain value (null, boolean, integer, real,
// text, list, or map with text keys); the other side answers with a value, an
// error of code, message and details, or not at all when it has no handler
// for the channel or method. Calls go both ways: the library calls the host's
// handlers, and the host calls the handlers the library installs.
//
// A missing handler is normal (the library may run without this host); the
// bridges built on these channels turn it into a no-op or a defined empty
// answer, so that only the feature that needs the host is unavailable.
//
// Threads: calls, answers and handlers run on the user-interface thread. An
// answer may arrive before `invoke` returns or later; it arrives once.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "vardle_domain/errors.h"
#include "vardle_domain/json.h"
#include "vardle_platform_bridge/outcome.h"

namespace vardle::bridge {

// The answer to one call.
class ChannelReply {
 public:
  enum class Kind { value, error, noHandler };

  static ChannelReply answer(Json value = Json()) {
    return ChannelReply(Kind::value, std::move(value), {}, {});
  }
  static ChannelReply error(std::string code, std::string message, Json details = Json()) {
    return ChannelReply(Kind::error, std::move(details), std::move(code), std::move(message));
  }
  static ChannelReply noHandler() { return ChannelReply(Kind::noHandler, Json(), {}, {}); }

  Kind kind() const noexcept { return kind_; }
  // The answer's value, or an error's details.
  const Json& value() const noexcept { return value_; }
  const std::string& code() const noexcept { return code_; }
  const std::string& message() const noexcept { return message_; }

 private:
  ChannelReply(Kind kind, Json value, std::string code, std::string message)
      : kind_(kind), value_(std::move(value)), code_(std::move(code)), message_(std::move(message)) {}
  Kind kind_;
  Json value_;
  std::string code_;
  std::string message_;
};

// The error a handler answered with, as the caller sees it.
class HostCallError : public Error {
 public:
  HostCallError(std::string code, const std::string& message, Json details = Json())
      : Error(message), code_(std::move(code)), details_(std::move(details)) {}
  std::string_view typeName() const noexcept override { return "PlatformException"; }
  const std::string& code() const noexcept { return code_; }
  const Json& details() const noexcept { return details_; }

 private:
  std::string code_;
  Json details_;
};

// The other side has no handler for the call: "No handler for <method> on
// <channel>".
class MissingHandlerError : public Error {
 public:
  MissingHandlerError(const std::string& channel, const std::string& method)
      : Error("No handler for " + method + " on " + channel) {}
  std::string_view typeName() const noexcept override { return "MissingPluginException"; }
};

// A call as the receiving handler sees it.
struct MethodCall {
  std::string method;
  Json argument;
};

using Answer = std::function<void(ChannelReply)>;
// Handles the calls of one channel; answers each call once through `answer`.
using CallHandler = std::function<void(const MethodCall& call, Answer answer)>;

// The transport. The host program implements it; tests use InProcessHost.
class HostChannels {
 public:
  virtual ~HostChannels() = default;

  // Sends a call to the host's handler of `channel`.
  virtual void invoke(const std::string& channel, const MethodCall& call, Answer answer) = 0;

  // Installs the library's handler of the calls the host sends on `channel`;
  // an empty handler removes it (those calls then get "no handler").
  virtual void setLibraryHandler(const std::string& channel, CallHandler handler) = 0;
};

// Both sides in one process: the host side installs its handlers here and
// sends its own calls with `sendToLibrary`. Used by the Linux host and by
// tests; a fresh instance has no handlers at all.
class InProcessHost final : public HostChannels {
 public:
  void invoke(const std::string& channel, const MethodCall& call, Answer answer) override;
  void setLibraryHandler(const std::string& channel, CallHandler handler) override;

  // Installs (or, empty, removes) the host's handler of `channel`.
  void setHostHandler(const std::string& channel, CallHandler handler);
  // Sends a call from the host to the library's handler of `channel`.
  void sendToLibrary(const std::string& channel, const MethodCall& call, Answer answer);
  bool hasLibraryHandler(const std::string& channel) const { return libraryHandlers_.count(channel) > 0; }

 private:
  static void dispatch(const std::map<std::string, CallHandler>& handlers, const std::string& channel,
                       const MethodCall& call, const Answer& answer);
  std::map<std::string, CallHandler> hostHandlers_;
  std::map<std::string, CallHandler> libraryHandlers_;
};

// The channels of this process: those the host program installed at start,
// else a transport without any handler.
std::shared_ptr<HostChannels> processHostChannels();
void installProcessHostChannels(std::shared_ptr<HostChannels> channels);

// One named channel over a transport, with calls completed as Outcome: an
// answer gives its value, an error fails with HostCallError and a missing
// handler with MissingHandlerError.
class MethodChannel {
 public:
  MethodChannel(std::shared_ptr<HostChannels> channels, std::string name)
      : channels_(std::move(channels)), name_(std::move(name)) {}

  const std::string& name() const noexcept { return name_; }
  void invoke(const std::string& method, Json argument, Done<Json> done) const;
  void setHandler(CallHandler handler) const { channels_->setLibraryHandler(name_, std::move(handler)); }

 private:
  std::shared_ptr<HostChannels> channels_;
  std::string name_;
};

// Whether a failed call failed for want of a handler.
bool isMissingHandler(const std::exception_ptr& cause);

// A call whose missing handler means "feature unavailable": completes with
// nothing in that case; every other failure is passed on.
Done<Json> quiet(Done<Nothing> done);

// A call whose answer does not matter: completes with nothing, and passes
// every failure on, a missing handler included.
Done<Json> ignoringAnswer(Done<Nothing> done);

// Answers a missing handler with `fallback` (a defined empty answer); every
// other failure is passed on.
template <typename T>
Done<Json> orWhenUnhandled(T fallback, std::function<T(const Json&)> convert, Done<T> done) {
  return [fallback = std::move(fallback), convert = std::move(convert),
          done = std::move(done)](Outcome<Json> reply) {
    if (!reply.ok()) {
      try {
        std::rethrow_exception(reply.error());
      } catch (const MissingHandlerError&) {
        if (done) done(Outcome<T>::success(fallback));
        return;
      } catch (...) {
        if (done) done(Outcome<T>::failure(std::current_exception()));
        return;
      }
    }
    completeWith<T>(done, [&] { return convert(reply.get()); });
  };
}

}  // namespace vardle::bridge
