#pragma once

// A blocking client of the page capture program and the test server, for
// the tests of the program and of the window's channel.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "page_capture_service/capture_frames.h"
#include "page_capture_service/capture_launch.h"
#include "page_server_process.h"

extern char** environ;

namespace qavro::page_capture::testing {

// The test build of the program, started as the window starts it.
class CaptureClient {
 public:
  explicit CaptureClient(const std::string& program = QAVRO_PAGE_CAPTURE_TEST_PROGRAM) {
    auto launched = launchCaptureProgram(program);
    if (launched) program_ = *launched;
  }
  ~CaptureClient() {
    if (program_.socket >= 0) close(program_.socket);
    if (program_.pid > 0) {
      kill(program_.pid, SIGKILL);
      waitpid(program_.pid, nullptr, 0);
    }
  }
  CaptureClient(const CaptureClient&) = delete;
  CaptureClient& operator=(const CaptureClient&) = delete;

  bool started() const { return program_.pid > 0; }

  // Closes the socket as the window does when it ends and waits up to
  // `wait` for the program to end; its wait status, or nothing when it
  // did not end in time.
  std::optional<int> closeAndWait(std::chrono::milliseconds wait) {
    close(program_.socket);
    program_.socket = -1;
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (waitpid(program_.pid, &status, WNOHANG) == program_.pid) {
        program_.pid = -1;
        return status;
      }
      usleep(20'000);
    }
    return std::nullopt;
  }
  pid_t pid() const { return program_.pid; }

  void send(std::uint64_t id, const CaptureMap& request) {
    const std::string frame = encodeFrame(id, encodeMap(request));
    ASSERT_EQ(::send(program_.socket, frame.data(), frame.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(frame.size()));
  }
  // One reply frame: its id and payload, a success reply's body joined to
  // the pieces that came before it; nothing when none came in time.
  std::optional<std::pair<std::uint64_t, std::string>> receive(
      std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    for (;;) {
      std::string header(kFrameHeaderBytes, '\0');
      if (!readAll(header.data(), header.size(), wait)) return std::nullopt;
      const auto frame = readFrameHeader(header);
      if (!frame) return std::nullopt;
      std::string payload(frame->length - 8, '\0');
      if (!readAll(payload.data(), payload.size(), wait)) return std::nullopt;
      auto decoded = decodeMap(payload);
      if (decoded && decoded->size() == 1 && decoded->count("part") == 1) {
        pieces_[frame->id] += std::get<CaptureBytes>(decoded->at("part")).data;
        continue;
      }
      std::string pieces = std::move(pieces_[frame->id]);
      pieces_.erase(frame->id);
      if (decoded && decoded->count("body") == 1) {
        auto& body = std::get<CaptureBytes>(decoded->at("body")).data;
        body = pieces + body;
        payload = encodeMap(*decoded);
      }
      return std::make_pair(frame->id, std::move(payload));
    }
  }
  // One request and its decoded reply (empty when the reply was empty or
  // did not come).
  CaptureMap call(const CaptureMap& request) {
    send(++lastId_, request);
    const auto reply = receive();
    EXPECT_TRUE(reply.has_value());
    if (!reply) return {};
    EXPECT_EQ(reply->first, lastId_);
    return decodeMap(reply->second).value_or(CaptureMap{});
  }
  CaptureMap fetch(const std::string& url, std::int64_t maxBytes = 8 << 20) {
    return call({{"method", std::string("fetch")}, {"url", url}, {"maxBytes", maxBytes}});
  }

 private:
  bool readAll(char* into, std::size_t count, std::chrono::milliseconds wait) {
    while (count > 0) {
      pollfd ready{program_.socket, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(wait.count())) != 1) return false;
      const ssize_t got = read(program_.socket, into, count);
      if (got <= 0) return false;
      into += got;
      count -= static_cast<std::size_t>(got);
    }
    return true;
  }
  LaunchedProgram program_;
  std::uint64_t lastId_ = 0;
  std::map<std::uint64_t, std::string> pieces_;
};

// One page server the test build admits, one on another loopback port that
// nothing may ever reach (checked after every case), and the program, for a
// suite's fixture; `Suite` keeps each suite's own. The suite's
// SetUpTestSuite calls `startServers`, sets the program's variables, then
// `startProgram`.
template <typename Suite>
class ProgramWithServers : public ::testing::Test {
 protected:
  static void startServers() {
    server_ = new PageServer();
    refused_ = new PageServer();
    setenv("QAVRO_PAGE_CAPTURE_TEST_PORT", std::to_string(server_->port()).c_str(), 1);
  }
  static void startProgram() { client_ = new CaptureClient(); }
  static void TearDownTestSuite() {
    delete client_;
    client_ = nullptr;
    delete refused_;
    delete server_;
  }
  void TearDown() override { EXPECT_EQ(refused_->requests(), std::vector<std::string>{}); }

  static inline PageServer* server_ = nullptr;
  static inline PageServer* refused_ = nullptr;
  static inline CaptureClient* client_ = nullptr;
};

inline std::string failureOf(const CaptureMap& reply) {
  const std::string* error = textAt(reply, "error");
  return error != nullptr ? *error : std::string();
}

inline std::string bodyOf(const CaptureMap& reply) {
  const auto found = reply.find("body");
  if (found == reply.end()) return {};
  const auto* bytes = std::get_if<CaptureBytes>(&found->second);
  return bytes != nullptr ? bytes->data : std::string();
}

}  // namespace qavro::page_capture::testing
