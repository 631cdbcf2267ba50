/*
 * Moves method calls between the library and its host and turns each reply into an Outcome. The
 * process-wide transport starts as one that answers every call as unhandled, until another is
 * installed. The in-process transport keeps one handler table per direction and serves both
 * through the same dispatch. MethodChannel converts the reply kinds, and the helpers at the end
 * adapt completions that do not need the answer's value.
 */
#include "vardle_platform_bridge/host_channel.h"

namespace vardle::bridge {

namespace {

// A transport without any handler: every call is unhandled.
class NoHost final : public HostChannels {
 public:
  void invoke(const std::string&, const MethodCall&, Answer answer) override {
    answer(ChannelReply::noHandler());
  }
  void setLibraryHandler(const std::string&, CallHandler) override {}
};

// Returns a reference so that installProcessHostChannels can replace the pointer; the local static
// is ready at first use, even during static initialisation.
std::shared_ptr<HostChannels>& processChannels() {
  static std::shared_ptr<HostChannels> channels = std::make_shared<NoHost>();
  return channels;
}

}  // namespace

// The handler runs before dispatch returns. A channel without one still gets a reply, so the
// caller is not left waiting.
void InProcessHost::dispatch(const std::map<std::string, CallHandler>& handlers, const std::string& channel,
                             const MethodCall& call, const Answer& answer) {
  auto found = handlers.find(channel);
  if (found == handlers.end()) {
    answer(ChannelReply::noHandler());
    return;
  }
  CallHandler handler = found->second;  // the handler may replace itself
  handler(call, answer);
}

void InProcessHost::invoke(const std::string& channel, const MethodCall& call, Answer answer) {
  dispatch(hostHandlers_, channel, call, answer);
}

void InProcessHost::setLibraryHandler(const std::string& channel, CallHandler handler) {
  // An empty handler removes the entry, so later calls are answered as unhandled instead of
  // invoking an empty function.
  if (handler) {
    libraryHandlers_[channel] = std::move(handler);
  } else {
    libraryHandlers_.erase(channel);
  }
}

void InProcessHost::setHostHandler(const std::string& channel, CallHandler handler) {
  if (handler) {
    hostHandlers_[channel] = std::move(handler);
  } else {
    hostHandlers_.erase(channel);
  }
}

void InProcessHost::sendToLibrary(const std::string& channel, const MethodCall& call, Answer answer) {
  dispatch(libraryHandlers_, channel, call, answer);
}

std::shared_ptr<HostChannels> processHostChannels() { return processChannels(); }

void installProcessHostChannels(std::shared_ptr<HostChannels> channels) {
  // Null brings back the empty transport, so processHostChannels never gives null. Pointers it
  // handed out earlier still refer to the former transport.
  processChannels() = channels ? std::move(channels) : std::make_shared<NoHost>();
}

void MethodChannel::invoke(const std::string& method, Json argument, Done<Json> done) const {
  // The flag is shared so that every copy of the answer callback sees the same one; a second reply
  // is dropped. The names are captured by value, as the reply may come after this MethodChannel is
  // gone.
  auto answered = std::make_shared<bool>(false);
  std::string channel = name_;
  channels_->invoke(
      name_, MethodCall{method, std::move(argument)},
      [answered, channel, method, done = std::move(done)](ChannelReply reply) {
        if (*answered) return;
        *answered = true;
        if (!done) return;
        switch (reply.kind()) {
          case ChannelReply::Kind::value:
            done(Outcome<Json>::success(reply.value()));
            return;
          case ChannelReply::Kind::error:
            done(Outcome<Json>::failure(
                std::make_exception_ptr(HostCallError(reply.code(), reply.message(), reply.value()))));
            return;
          case ChannelReply::Kind::noHandler:
            done(Outcome<Json>::failure(std::make_exception_ptr(MissingHandlerError(channel, method))));
            return;
        }
      });
}

bool isMissingHandler(const std::exception_ptr& cause) {
  // The type of a stored exception can only be told by rethrowing it, so `cause` must not be null.
  try {
    std::rethrow_exception(cause);
  } catch (const MissingHandlerError&) {
    return true;
  } catch (...) {
    return false;
  }
}

Done<Json> quiet(Done<Nothing> done) {
  return orWhenUnhandled<Nothing>(
      Nothing{}, [](const Json&) { return Nothing{}; }, std::move(done));
}

// Has no fallback for an unhandled call: a MissingHandlerError reaches `done` like any other
// failure.
Done<Json> ignoringAnswer(Done<Nothing> done) {
  return [done = std::move(done)](Outcome<Json> reply) {
    if (!done) return;
    if (!reply.ok()) {
      done(Outcome<Nothing>::failure(reply.error()));
      return;
    }
    done(Outcome<Nothing>::success(Nothing{}));
  };
}

}  // namespace vardle::bridge
