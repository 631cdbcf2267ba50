#pragma once

// The operating-system services that are not plain file access: choosing a
// file or a folder, folder bookmarks, opening a file with its default
// application, revealing a path in the file manager, the sharing picker and
// finding cloud placeholder files in a vault.
//
// Folder choice, bookmarks, reveal and sharing go through the host channel
// "vardle/folders"; the file chooser is the toolkit's standard dialog. On
// Linux a file is opened with `xdg-open` and an absolute "file://" URL, and
// a path without a host handler for "reveal" is shown through the file
// manager's D-Bus method ShowItems, else by opening its folder. Programs are
// started by absolute path with an argument vector, never through a shell.
// Linux vaults have no cloud placeholder files.
//
// Threads: user-interface thread; programs run as child processes and their
// completion comes back to that thread. The adapter must outlive the calls
// it started (the application keeps one for the whole run).

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_platform_bridge/desktop_services.h"
#include "vardle_platform_bridge/host_channel.h"
#include "vardle_platform_bridge/native_bridges.h"
#include "vardle_platform_bridge/process_runner.h"

namespace vardle::bridge {

// An operation this platform or host does not offer.
class UnsupportedOperationError : public Error {
 public:
  using Error::Error;
  std::string_view typeName() const noexcept override { return "UnsupportedError"; }
};

// The programs the adapter starts, by absolute path.
namespace linux_programs {
inline constexpr const char* kXdgOpen = "/usr/bin/xdg-open";
inline constexpr const char* kGdbus = "/usr/bin/gdbus";
}  // namespace linux_programs

struct ChosenFile {
  std::string name;
  std::string path;
};

struct ResolvedBookmark {
  std::string path;
  bool stale = false;  // the host says the bookmark should be renewed
  friend bool operator==(const ResolvedBookmark&, const ResolvedBookmark&) = default;
};

// A rectangle of the application view, in window coordinates.
struct ShareAnchor {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

namespace platform_adapters {

// The "file://" URL of an absolute path, every byte but unreserved ones and
// "/" percent-encoded. ArgumentError "Path must be absolute" otherwise (also
// for a path holding a NUL character).
std::string fileUrl(std::string_view absolutePath);

// The paths in NUL-separated `output` that lie under `folder`, relative to
// it; pieces outside the folder and empty pieces are skipped.
std::set<std::string> relativePlaceholderPaths(std::string_view folder, std::string_view output);

}  // namespace platform_adapters

class NativeDesktopPlatform {
 public:
  NativeDesktopPlatform(std::shared_ptr<FileDialog> dialog, std::shared_ptr<ProcessRunner> programs,
                        std::shared_ptr<HostChannels> channels = processHostChannels());

  // The standard dialog for one file: only images with `imagesOnly` (then
  // `extensions` is ignored), else only `extensions` when given, else any
  // file. None when cancelled; FormatError "Datei ist nicht lokal verfügbar"
  // for a file without a local path.
  void chooseFile(const std::optional<std::vector<std::string>>& extensions, bool imagesOnly,
                  Done<std::optional<ChosenFile>> done) const;

  // "chooseDirectory" with the title alone, or {"title", "prompt"} when a
  // prompt is given; none when cancelled. Without a host handler it fails with
  // UnsupportedOperationError "Native folder channel unavailable" (the caller
  // falls back to the toolkit's folder dialog); host errors are passed on.
  void chooseDirectory(const std::string& title, const std::optional<std::string>& prompt,
                       Done<std::optional<std::string>> done) const;

  // "bookmark": base64 text, or none on any failure or a missing handler.
  void bookmark(const std::string& folder, Done<std::optional<std::string>> done) const;
  // "resolveBookmark": a map with a non-empty text `path` gives (path,
  // `stale` is exactly true); anything else, any failure and a missing
  // handler give none.
  void resolveBookmarkDetails(const std::string& bookmark, Done<std::optional<ResolvedBookmark>> done) const;
  void resolveBookmark(const std::string& bookmark, Done<std::optional<std::string>> done) const;

  // Opens the file with its default application: true when the opener exits
  // with status 0. A path that is not absolute gives false without starting
  // anything, as does an opener that cannot be started.
  void openWithSystem(const std::string& path, Done<bool> done) const;

  // "reveal"; host errors are passed on. Without a host handler: the file
  // manager's ShowItems, else the folder holding the path opened with the
  // system (completes with ArgumentError for a path that is not absolute).
  void reveal(const std::string& path, Done<Nothing> done = {}) const;

  // "share" with {"paths", "title" (when given), "x", "y", "width",
  // "height"}: true when the picker was shown. No paths: false without a
  // call; a missing answer, any failure and a missing handler: false.
  void shareFiles(const std::vector<std::string>& paths, const ShareAnchor& anchor,
                  const std::optional<std::string>& title, Done<bool> done) const;

  // Files of the vault whose contents a file-sync service has not downloaded,
  // relative to `folder`: always the empty set here.
  void placeholdersIn(const std::string& folder, Done<std::optional<std::set<std::string>>> done) const;

 private:
  void revealLocally(const std::string& path, Done<Nothing> done) const;
  void openUrl(const std::string& url, Done<bool> done) const;

  std::shared_ptr<FileDialog> dialog_;
  std::shared_ptr<ProcessRunner> programs_;
  MethodChannel channel_;
};

}  // namespace vardle::bridge
