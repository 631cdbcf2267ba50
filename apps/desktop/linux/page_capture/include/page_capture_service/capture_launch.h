#pragma once

// Starting the page capture program with its end of a fresh socket pair as
// file descriptor 3 (a private channel: no named socket anyone else could
// open), a scrubbed environment and, where bubblewrap works on this machine,
// inside its namespace sandbox: its own namespaces apart from the network,
// the system folders read-only, an empty /tmp, and the program's own folder
// read-only; it dies with its parent.
//
// The environment holds only the language variables (LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG), the sanitizers' options and the variables that start
// with "QAVRO_PAGE_CAPTURE_" (only a test build of the program reads them);
// no proxy, no HOME, no credentials.
//
// Threads: any thread. `launchCaptureProgram` blocks for the start itself
// (and once per process for trying bubblewrap, a few milliseconds).

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace qavro::page_capture {

struct LaunchedProgram {
  pid_t pid = -1;
  int socket = -1;  // the caller's end, close-on-exec; the caller closes it
  bool sandboxed = false;
};

enum class SandboxChoice { whereAvailable, never };

// Nothing when the program cannot be started (the reason on standard error).
std::optional<LaunchedProgram> launchCaptureProgram(const std::string& program,
                                                    SandboxChoice sandbox = SandboxChoice::whereAvailable);

// The environment the program gets, from the caller's.
std::vector<std::string> captureEnvironment();

// Whether bubblewrap can make its sandbox here (tried once per process).
bool namespaceSandboxWorks();

}  // namespace qavro::page_capture
