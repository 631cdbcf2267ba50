#include "page_capture_service/reduced_rights.h"

#include <seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace qavro::page_capture {

namespace {

constexpr std::array kProxyVariables{"http_proxy", "https_proxy", "ftp_proxy",   "all_proxy",
                                     "no_proxy",   "HTTP_PROXY",  "HTTPS_PROXY", "FTP_PROXY",
                                     "ALL_PROXY",  "NO_PROXY",    "socks_proxy", "SOCKS_PROXY"};

// Calls nothing in this program makes: starting programs, tracing other
// processes, mounts, namespaces, kernel modules, keyrings.
constexpr std::array kRefusedCalls{
    "execve",          "execveat",    "ptrace",       "process_vm_readv", "process_vm_writev",
    "mount",           "umount2",     "pivot_root",   "chroot",           "unshare",
    "setns",           "init_module", "finit_module", "delete_module",    "kexec_load",
    "kexec_file_load", "bpf",         "keyctl",       "add_key",          "request_key",
    "perf_event_open", "userfaultfd", "personality",  "swapon",           "swapoff",
    "reboot"};

// The leak checker of sanitizer builds stops the program's threads with
// ptrace at its end, so those builds leave tracing allowed.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLeakCheckerTraces = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kLeakCheckerTraces = true;
#else
constexpr bool kLeakCheckerTraces = false;
#endif
#else
constexpr bool kLeakCheckerTraces = false;
#endif

bool startsPrograms(std::string_view name) { return name == "execve" || name == "execveat"; }

bool installFilter(ProgramStarts starts) {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (filter == nullptr) return false;
  bool ok = true;
  for (const char* name : kRefusedCalls) {
    if (kLeakCheckerTraces && std::string_view(name) == "ptrace") continue;
    if (starts == ProgramStarts::engineHelpers && startsPrograms(name)) continue;
    const int call = seccomp_syscall_resolve_name(name);
    if (call == __NR_SCMP_ERROR) continue;
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), call, 0) == 0;
  }
  ok = ok && seccomp_load(filter) == 0;
  seccomp_release(filter);
  return ok;
}

void pointInto(const std::string& profile) {
  setenv("HOME", profile.c_str(), 1);
  setenv("TMPDIR", profile.c_str(), 1);
  for (const char* name :
       {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
    setenv(name, profile.c_str(), 1);
}

constexpr std::string_view kProfilePrefix = "qavro-page-capture-";

// Removes the profile folders of earlier runs whose process is gone (a
// program killed by the window leaves its folder behind).
void removeStaleProfiles(const std::filesystem::path& base) {
  std::error_code failure;
  for (const auto& entry : std::filesystem::directory_iterator(base, failure)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kProfilePrefix, 0) != 0 || entry.is_symlink(failure)) continue;
    const long pid = std::strtol(name.c_str() + kProfilePrefix.size(), nullptr, 10);
    if (pid <= 0 || (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH))
      std::filesystem::remove_all(entry.path(), failure);
  }
}

}  // namespace

ProfileFolder::ProfileFolder() {
  std::error_code failure;
  std::filesystem::path base = std::filesystem::temp_directory_path(failure);
  if (failure) base = "/tmp";
  removeStaleProfiles(base);
  std::string pattern =
      (base / (std::string(kProfilePrefix) + std::to_string(getpid()) + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

ProfileFolder::~ProfileFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

RightsReport reduceRights(const ProfileFolder& profile, ProgramStarts starts) {
  RightsReport report;
  for (const char* name : kProxyVariables)
    unsetenv(name);
  if (!profile.path().empty())
    pointInto(profile.path());
  else
    std::fprintf(stderr, "qavro-page-capture: no private profile folder could be made\n");

  const char* sandbox = std::getenv("QAVRO_PAGE_CAPTURE_SANDBOX");
  report.namespaceSandbox = sandbox != nullptr && std::string(sandbox) == "bubblewrap";
  report.noNewPrivileges = prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
  report.seccomp = report.noNewPrivileges && installFilter(starts);

  if (!report.namespaceSandbox)
    std::fprintf(stderr, "qavro-page-capture: runs without the namespace sandbox (bubblewrap)\n");
  if (!report.noNewPrivileges) std::fprintf(stderr, "qavro-page-capture: could not set no-new-privileges\n");
  if (!report.seccomp) std::fprintf(stderr, "qavro-page-capture: runs without the seccomp filter\n");
  return report;
}

}  // namespace qavro::page_capture
