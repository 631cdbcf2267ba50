#pragma once

// Shared pieces of the device tests: scratch folders (the testkit's), a store over a
// temporary home, a settable clock and an executor that runs work on demand.

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "desktop_device/device_clock.h"
#include "desktop_device/executor.h"
#include "desktop_device/local_device_store.h"
#include "vardle_testkit/held_work.h"
#include "vardle_testkit/scratch_directory.h"

namespace qavro::device::test {

using ScratchDirectory = vardle::testkit::ScratchDirectory;

inline void writeFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool present(const std::string& path) {
  return std::filesystem::exists(std::filesystem::symlink_status(path));
}

// A store whose home is a scratch folder.
struct DeviceFixture {
  ScratchDirectory home;
  std::shared_ptr<vardle::worker::ManualClock> time = std::make_shared<vardle::worker::ManualClock>();
  Executor fileWork = vardle::worker::inlineExecutor();
  LocalDeviceStore store{DeviceStoreSeams{{{"HOME", home.path()}}, time, fileWork}};
};

// Expects `call` to throw E with exactly `message`.
template <typename E, typename Call>
void expectFailure(Call&& call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "expected failure \"" << message << "\"";
  } catch (const E& error) {
    EXPECT_EQ(std::string(error.what()), message);
  }
}

}  // namespace qavro::device::test
