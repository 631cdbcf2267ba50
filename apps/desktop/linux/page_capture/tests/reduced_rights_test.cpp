/*
 * Starts the capture program and checks what the system shows of it: its rights and environment
 * under /proc, its profile folder in /tmp, and how it ends. A test holds the process id and one
 * end of a socket; it ends the program by closing the socket or with SIGKILL, then collects it
 * with waitpid. Tests that inspect a serving program start it through servingDirectly, which waits
 * for a first reply, so that they do not look while it is still setting itself up.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "page_capture_harness.h"

namespace qavro::page_capture {
namespace {

std::string procFile(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  std::ostringstream text;
  // Reads to the end of the stream, since files under /proc do not report their length. The NUL
  // bytes between the entries of environ are kept in the string.
  text << in.rdbuf();
  return text.str();
}

// The started program once it serves (by default its own process, not the
// sandbox's launcher).
LaunchedProgram servingDirectly(SandboxChoice choice = SandboxChoice::never) {
  auto launched = launchCaptureProgram(QAVRO_PAGE_CAPTURE_TEST_PROGRAM, choice);
  EXPECT_TRUE(launched.has_value());
  // ASSERT macros cannot be used in a function that returns a value, so callers get an empty
  // result and stop at their own check of the pid.
  if (!launched) return {};
  // A request that needs no network: its reply says the loop is running.
  const std::string frame = encodeFrame(1, encodeMap({{"method", std::string("fetch")},
                                                      {"url", std::string("ftp://x.example/")},
                                                      {"maxBytes", std::int64_t{1}}}));
  EXPECT_EQ(::send(launched->socket, frame.data(), frame.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(frame.size()));
  std::string header(kFrameHeaderBytes, '\0');
  // Only the header is taken; the payload stays in the socket, and a later reader finds it there
  // first.
  EXPECT_EQ(read(launched->socket, header.data(), header.size()), static_cast<ssize_t>(header.size()));
  return *launched;
}

std::set<std::string> profileFolders() {
  std::set<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/tmp"))
    if (entry.path().filename().string().rfind("qavro-page-capture-", 0) == 0)
      found.insert(entry.path().string());
  return found;
}

TEST(PageCaptureRights, RunsWithoutPrivilegesProxiesOrAHomeOfItsOwn) {
  const std::set<std::string> before = profileFolders();
  // Set only around the launch: the started program must not pass them on, and later tests should
  // not see them.
  setenv("http_proxy", "http://10.0.0.1:3128", 1);
  setenv("HTTPS_PROXY", "http://10.0.0.1:3128", 1);
  setenv("QAVRO_SECRET_TOKEN", "do-not-pass", 1);
  const LaunchedProgram program = servingDirectly();
  unsetenv("http_proxy");
  unsetenv("HTTPS_PROXY");
  unsetenv("QAVRO_SECRET_TOKEN");
  ASSERT_GT(program.pid, 0);
  const std::string status = procFile(program.pid, "status");
  // NoNewPrivs 1 means that starting another program can no longer gain rights; Seccomp 2 is the
  // mode with a filter.
  EXPECT_NE(status.find("NoNewPrivs:\t1"), std::string::npos) << status;
  EXPECT_NE(status.find("Seccomp:\t2"), std::string::npos) << status;
  const std::string environment = procFile(program.pid, "environ");
  for (const char* absent : {"http_proxy", "HTTPS_PROXY", "QAVRO_SECRET_TOKEN", "DISPLAY="})
    EXPECT_EQ(environment.find(absent), std::string::npos) << absent;
  EXPECT_EQ(environment.find("HOME="), std::string::npos);
  // Its own profile folder, private to it.
  std::set<std::string> made = profileFolders();
  // Folders that were there before are taken out, so leftovers of other runs do not disturb the
  // count of one.
  for (const std::string& old : before)
    made.erase(old);
  ASSERT_EQ(made.size(), 1u);
  const std::string profile = *made.begin();
  EXPECT_EQ(std::filesystem::status(profile).permissions(), std::filesystem::perms::owner_all);

  // Closing the socket ends it, and its profile goes with it.
  close(program.socket);
  int exitStatus = 0;
  ASSERT_EQ(waitpid(program.pid, &exitStatus, 0), program.pid);
  EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0) << exitStatus;
  EXPECT_FALSE(std::filesystem::exists(profile));
}

TEST(PageCaptureRights, AStartRemovesTheProfilesOfKilledRuns) {
  const LaunchedProgram killed = servingDirectly();
  ASSERT_GT(killed.pid, 0);
  // Listed before the kill: SIGKILL leaves the program no chance to remove its folder, so removing
  // it falls to the next start.
  const std::set<std::string> left = profileFolders();
  kill(killed.pid, SIGKILL);
  waitpid(killed.pid, nullptr, 0);
  close(killed.socket);
  const LaunchedProgram next = servingDirectly();
  ASSERT_GT(next.pid, 0);
  const std::set<std::string> now = profileFolders();
  int killedFolders = 0;
  for (const std::string& folder : left) {
    // The hyphens on both sides keep pid 412 from matching a folder of pid 4120.
    if (folder.find("-" + std::to_string(killed.pid) + "-") == std::string::npos) continue;
    ++killedFolders;
    EXPECT_EQ(now.count(folder), 0u) << folder;
  }
  // Without this count the test would also pass if no folder had matched and nothing had been
  // checked.
  EXPECT_EQ(killedFolders, 1);
  close(next.socket);
  waitpid(next.pid, nullptr, 0);
}

TEST(PageCaptureRights, RunsInTheNamespaceSandboxWhereItWorks) {
  auto launched = launchCaptureProgram(QAVRO_PAGE_CAPTURE_TEST_PROGRAM);
  ASSERT_TRUE(launched.has_value());
  // Holds on systems with and without the sandbox, because the flag is compared with the probe and
  // not with true.
  EXPECT_EQ(launched->sandboxed, namespaceSandboxWorks());
  close(launched->socket);
  waitpid(launched->pid, nullptr, 0);
}

// Once the program serves, killing the process the window started (the
// sandbox's launcher, or the program itself) ends it and closes its socket.
TEST(PageCaptureRights, KillingTheStartedProcessEndsTheProgramAndItsSocket) {
  for (const SandboxChoice choice : {SandboxChoice::whereAvailable, SandboxChoice::never}) {
    const LaunchedProgram launched = servingDirectly(choice);
    ASSERT_GT(launched.pid, 0);
    kill(launched.pid, SIGKILL);
    waitpid(launched.pid, nullptr, 0);
    // The rest of the reply, then the end.
    char bytes[256];
    ssize_t got = 1;
    pollfd ended{launched.socket, POLLIN, 0};
    // read gives 0 once no process holds the other end any more. If the socket stays open, poll
    // gives up after 5 seconds and `got` is still above 0, which fails the check below.
    while (got > 0 && poll(&ended, 1, 5000) == 1)
      got = read(launched.socket, bytes, sizeof bytes);
    EXPECT_EQ(got, 0) << launched.sandboxed;
    close(launched.socket);
  }
}

TEST(PageCaptureRights, RefusesToRunWithoutItsSocket) {
  std::string program = QAVRO_PAGE_CAPTURE_TEST_PROGRAM;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  // The program gets no socket here and must end by itself with status 2; if it kept running,
  // waitpid would block.
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
  int exitStatus = 0;
  ASSERT_EQ(waitpid(pid, &exitStatus, 0), pid);
  EXPECT_EQ(WEXITSTATUS(exitStatus), 2);
}

}  // namespace
}  // namespace qavro::page_capture
