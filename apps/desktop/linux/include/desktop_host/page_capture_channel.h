#pragma once

// The host's handler of "vardle/page_capture": web pages fetched by the page
// capture program `qavro-page-capture` (apps/desktop/linux/page_capture/),
// which runs apart from the window with reduced rights.
//
//   "fetch"   {"url": text, "maxBytes": integer} -> the program's reply map
//   "render"  the same and "timeout" (seconds; 20.0 when absent or not a
//             number) -> the program's reply map
//   other     with valid arguments: the program is started, then the
//             not-implemented reply
//
// The reply map is exactly {"status", "finalUrl", "contentType", "body"} or
// exactly {"error", "status"} (the program's failure codes: "address_refused",
// "too_large", "timeout", ...); "body" holds the page's raw bytes in a text
// value (not UTF-8 checked); the program sends a large body in pieces ahead
// of its reply, which the channel joins. Errors of the channel itself carry
// a code only:
//   "BAD_ARGS"     the argument is no map, "url" is no text or "maxBytes" no
//                  integer; nothing is started;
//   "UNAVAILABLE"  the program cannot be started, or it ended, broke the
//                  message stream (a frame, or a body in pieces, over
//                  65 MiB, or an unreadable frame header) or
//                  did not answer within the request's time and 15 s
//                  (fetch: 60 s, render: its timeout, limited to 2..60 s);
//   "BAD_REPLY"    the program's reply is empty or no reply map.
// Every call is answered exactly once. The program is started on the first
// call that passes the argument check; when it ends, every call in flight is
// answered "UNAVAILABLE" and the next call starts it again.
//
// Threads: user-interface thread; the socket is read and written there,
// without blocking. Dropping the program (the channel's end, a broken
// stream) closes its socket and waits up to 0.3 s for it to end by itself
// before it is killed.

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "page_capture_service/capture_launch.h"
#include "vardle_platform_bridge/host_channel.h"

namespace qavro::host {

inline constexpr const char* kPageCaptureChannel = "vardle/page_capture";

struct PageCaptureSetup {
  // The program's absolute path; empty: every valid call is "UNAVAILABLE".
  std::string program;
  // Starts it (page_capture::launchCaptureProgram unless a test replaces it).
  std::function<std::optional<page_capture::LaunchedProgram>(const std::string& program)> launch;
  // Added to a request's own time limit before the host gives up on it.
  std::chrono::milliseconds grace{15'000};
};

class PageCaptureChannel final : public QObject {
  Q_OBJECT

 public:
  explicit PageCaptureChannel(PageCaptureSetup setup, QObject* parent = nullptr);
  // Ends the program; calls still in flight are dropped unanswered (the
  // window is closing).
  ~PageCaptureChannel() override;

  void handle(const vardle::bridge::MethodCall& call, vardle::bridge::Answer answer);
  // The program's process, or -1 when none runs.
  pid_t programPid() const { return program_ ? program_->pid : -1; }
  std::size_t callsInFlight() const { return calls_.size(); }

 private:
  struct Call {
    vardle::bridge::Answer answer;
    QPointer<QTimer> deadline;
    // The page's body so far, sent ahead of the reply.
    std::string pieces;
  };
  bool ensureProgram();
  void send(const std::string& frame);
  void readReplies();
  void writePending();
  bool takeFrames();
  void answer(std::uint64_t id, vardle::bridge::ChannelReply reply);
  void lose();

  PageCaptureSetup setup_;
  std::optional<page_capture::LaunchedProgram> program_;
  QPointer<QSocketNotifier> readable_;
  QPointer<QSocketNotifier> writable_;
  std::string inbound_;
  std::size_t inboundStart_ = 0;
  std::string outbound_;
  std::uint64_t nextId_ = 0;
  std::map<std::uint64_t, Call> calls_;
};

// Registers `channel`'s handler on "vardle/page_capture"; the handler holds
// the channel weakly (once it is gone, calls are answered "UNAVAILABLE").
void registerPageCapture(vardle::bridge::InProcessHost& channels, PageCaptureChannel* channel);

}  // namespace qavro::host
