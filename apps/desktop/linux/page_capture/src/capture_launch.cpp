/*
 * Starts the capture program as a child process joined to the caller by a socket pair, inside a
 * bubblewrap sandbox when that is asked for and works. The child gets its end as descriptor 3 and
 * an environment reduced to a short list of variables. Whether the sandbox works is found by
 * running a trivial program in it once, and the answer holds for the life of the process. On
 * success the caller receives the process id and its own end of the socket.
 */
#include "page_capture_service/capture_launch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

extern char** environ;

namespace qavro::page_capture {

namespace {

constexpr const char* kBubblewrap = "/usr/bin/bwrap";

bool keptVariable(std::string_view entry) {
  const std::string_view name = entry.substr(0, entry.find('='));
  for (const std::string_view kept : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG", "ASAN_OPTIONS",
                                      "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
    if (name == kept) return true;
  // The sandbox marker is held back because `sandboxArguments` sets it itself; an inherited value
  // would claim a sandbox that is not there.
  return name.rfind("QAVRO_PAGE_CAPTURE_", 0) == 0 && name != "QAVRO_PAGE_CAPTURE_SANDBOX";
}

// The sandbox's arguments up to and including "--".
std::vector<std::string> sandboxArguments(const std::string& program) {
  // `--share-net` has to follow `--unshare-all` to give the network back, which the capture needs.
  std::vector<std::string> arguments{
      kBubblewrap, "--die-with-parent", "--new-session", "--unshare-all", "--share-net", "--ro-bind", "/usr",
      "/usr",      "--ro-bind",         "/etc",          "/etc",          "--proc",      "/proc",     "--dev",
      "/dev",      "--tmpfs",           "/tmp"};
  for (const char* top : {"/lib", "/lib64", "/bin", "/sbin"}) {
    std::error_code failure;
    // Looks at the entry itself without following it. Where /lib is a link to usr/lib, the link is
    // recreated inside the sandbox; a real directory is bound read-only, and a missing one adds
    // nothing.
    const auto status = std::filesystem::symlink_status(top, failure);
    if (failure) continue;
    if (std::filesystem::is_symlink(status)) {
      arguments.insert(arguments.end(),
                       {"--symlink", std::filesystem::read_symlink(top, failure).string(), top});
    } else if (std::filesystem::is_directory(status)) {
      arguments.insert(arguments.end(), {"--ro-bind", top, top});
    }
  }
  const std::string folder = std::filesystem::path(program).parent_path().string();
  // Programs under /usr are already visible through the bind above, so only other folders are
  // added.
  if (!folder.empty() && folder.rfind("/usr/", 0) != 0)
    arguments.insert(arguments.end(), {"--ro-bind", folder, folder});
  arguments.insert(arguments.end(), {"--setenv", "QAVRO_PAGE_CAPTURE_SANDBOX", "bubblewrap", "--"});
  return arguments;
}

// The pointers refer into `texts`, which must stay alive and unchanged while they are used. The
// closing null is what the exec family expects.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (std::string& text : texts)
    list.push_back(text.data());
  list.push_back(nullptr);
  return list;
}

// Starts `arguments` with `socket` (if any) as descriptor 3 and standard
// input and output on /dev/null; -1 when it cannot start.
pid_t spawn(std::vector<std::string> arguments, std::vector<std::string> environment, int socket) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The copy made by dup2 has no close-on-exec flag, so descriptor 3 survives into the program.
  if (socket >= 0) posix_spawn_file_actions_adddup2(&actions, socket, 3);
  auto argv = pointers(arguments);
  auto envp = pointers(environment);
  pid_t pid = -1;
  // No PATH search takes place, so `argv[0]` must be a usable path.
  const int failure = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failure != 0) {
    std::fprintf(stderr, "qavro: the page capture program did not start: %s\n", std::strerror(failure));
    return -1;
  }
  return pid;
}

}  // namespace

std::vector<std::string> captureEnvironment() {
  std::vector<std::string> kept;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    if (keptVariable(*entry)) kept.emplace_back(*entry);
  return kept;
}

bool namespaceSandboxWorks() {
  static std::once_flag tried;
  static bool works = false;
  // The first call blocks until the probe ends; later calls reuse its answer, even if bubblewrap
  // has been installed or removed since.
  std::call_once(tried, [] {
    if (access(kBubblewrap, X_OK) != 0) return;
    std::vector<std::string> probe = sandboxArguments("/usr/bin/true");
    probe.emplace_back("/usr/bin/true");
    const pid_t pid = spawn(probe, {}, -1);
    int status = 0;
    // A failed start, death by a signal or a nonzero exit code all count as "does not work".
    works = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  });
  return works;
}

std::optional<LaunchedProgram> launchCaptureProgram(const std::string& program, SandboxChoice sandbox) {
  int ends[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return std::nullopt;
  // Large buffers both ways: a page crosses in a few pieces, not hundreds.
  for (const int end : ends)
    for (const int option : {SO_SNDBUF, SO_RCVBUF}) {
      const int bytes = 4 << 20;
      // The result is ignored because smaller buffers only make the transfer slower.
      setsockopt(end, SOL_SOCKET, option, &bytes, sizeof bytes);
    }
  // The child's end must not be descriptor 3 already (dup2 would then keep
  // its close-on-exec flag).
  const int childEnd = fcntl(ends[1], F_DUPFD_CLOEXEC, 10);
  close(ends[1]);
  if (childEnd < 0) {
    close(ends[0]);
    return std::nullopt;
  }
  LaunchedProgram launched;
  // Falls back to a plain start when the sandbox does not work; `sandboxed` tells the caller which
  // one happened.
  launched.sandboxed = sandbox == SandboxChoice::whereAvailable && namespaceSandboxWorks();
  std::vector<std::string> arguments =
      launched.sandboxed ? sandboxArguments(program) : std::vector<std::string>{};
  arguments.push_back(program);
  launched.pid = spawn(std::move(arguments), captureEnvironment(), childEnd);
  // The parent must drop its copy, or it would not see end-of-file on its own end when the child
  // exits.
  close(childEnd);
  if (launched.pid < 0) {
    close(ends[0]);
    return std::nullopt;
  }
  launched.socket = ends[0];
  return launched;
}

}  // namespace qavro::page_capture
