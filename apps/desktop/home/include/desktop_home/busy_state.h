#pragma once

// The busy state of the main window: which long operations run, the id of
// the current (or last) one, and the busy indicator that shows 300 ms after
// the first of them began.
//
// Each operation holds a Token from `begin` until it ends (ending the token,
// or destroying it, on success and on failure alike). The window is busy while
// any token is held, so the first of two overlapping operations to finish
// never clears the busy and read-only marks while the other still runs. An
// operation that begins while the window is idle gets a fresh operation id;
// one that begins while another runs shares that id.
//
// `shownChanged` runs when the indicator appears (after 300 ms of busy) and
// when it goes away (the last token ended); the owner answers with a
// status-only rebuild. `runningChanged` runs when the window becomes busy
// (the first token) and idle again (the last token ended), before
// `shownChanged`; the owner answers with a full rebuild, so that the editors
// and fields turn read-only at once and writable again afterwards.
//
// Threads: user-interface thread only. A token may outlive the state; ending
// it then does nothing.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop_ui/time_source.h"

namespace qavro::home {

inline constexpr std::chrono::milliseconds kBusyIndicatorDelay{300};

class BusyState {
  struct Core;

 public:
  struct Hooks {
    std::function<std::string()> newOperationId;
    std::function<void()> shownChanged;
    std::function<void()> runningChanged;
  };

  class Token {
   public:
    Token() = default;
    Token(Token&& other) noexcept = default;
    Token& operator=(Token&& other) noexcept;
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    ~Token() { end(); }
    // Ends this operation once; later calls do nothing.
    void end();
    bool held() const { return !core_.expired(); }

   private:
    friend class BusyState;
    explicit Token(std::weak_ptr<Core> core) : core_(std::move(core)) {}
    std::weak_ptr<Core> core_;
  };

  BusyState(ui::TimeSource& timers, Hooks hooks);
  ~BusyState();
  BusyState(const BusyState&) = delete;
  BusyState& operator=(const BusyState&) = delete;

  [[nodiscard]] Token begin();

  bool busy() const;
  // The indicator is visible; only while busy.
  bool shown() const;
  int running() const;
  // The id of the current or last operation; none before the first.
  const std::optional<std::string>& operationId() const;

  // Cancels the indicator's timer (teardown); the state stays as it is.
  void cancelTimer();

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace qavro::home
