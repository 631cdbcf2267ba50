#pragma once

// What the page capture program gives up before it serves anything.
//
// `reduceRights`:
// - removes proxy variables ("http_proxy", "HTTPS_PROXY", "ALL_PROXY",
//   "NO_PROXY", ... in both cases) and points HOME, TMPDIR and the XDG
//   folders (config, data, cache, state, runtime) into a fresh private
//   profile folder under the system's temporary folder (mode 0700);
// - sets PR_SET_NO_NEW_PRIVS;
// - installs a seccomp filter that refuses (EPERM) starting programs,
//   tracing, mounting, namespaces, kernel modules and keyrings. With
//   `ProgramStarts::engineHelpers` starting programs stays allowed: the web
//   engine of the renders starts its own helper processes (which inherit
//   the filter and the sandbox).
// `inSandbox` says whether the program already runs in the namespace
// sandbox (the launcher sets QAVRO_PAGE_CAPTURE_SANDBOX=bubblewrap).
// What is missing is logged on standard error, and the program goes on.
//
// The profile folder is removed by `ProfileFolder`'s destructor.

#include <string>

namespace qavro::page_capture {

class ProfileFolder {
 public:
  ProfileFolder();  // empty path when the folder could not be made
  ~ProfileFolder();
  ProfileFolder(const ProfileFolder&) = delete;
  ProfileFolder& operator=(const ProfileFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct RightsReport {
  bool noNewPrivileges = false;
  bool seccomp = false;
  bool namespaceSandbox = false;
};

enum class ProgramStarts { refused, engineHelpers };

RightsReport reduceRights(const ProfileFolder& profile, ProgramStarts starts = ProgramStarts::refused);

}  // namespace qavro::page_capture
