/*
 * Builds the Linux desktop side of the bridge out of three helpers: a file dialog, a runner for
 * outside programs and the folders channel of the host. Each request passes its arguments on and
 * reports later through its Done callback. Bookmark and share calls read any failed reply as no
 * answer, while directory choice and reveal tell a missing host handler apart from an error the
 * host raised. Paths turn into file URLs before a program sees them, so the escaping here also
 * guards the text built for D-Bus.
 */
#include "vardle_platform_bridge/platform_adapters.h"

#include <cctype>

namespace vardle::bridge {

namespace platform_adapters {

namespace {
// Bytes that stand for themselves in the URL. The slash is among them so that folder separators
// survive; an apostrophe is not, and revealLocally depends on that.
bool isUnreservedOrSlash(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
}
}  // namespace

std::string fileUrl(std::string_view absolutePath) {
  if (absolutePath.empty() || absolutePath.front() != '/' ||
      absolutePath.find('\0') != std::string_view::npos)
    throw ArgumentError("Path must be absolute");
  static const char* digits = "0123456789ABCDEF";
  std::string url = "file://";
  for (char c : absolutePath) {
    // Plain char may be signed. Without this cast a byte such as C3 would be negative, which
    // std::isalnum must not be given and which would index before the digits table.
    auto byte = static_cast<unsigned char>(c);
    if (isUnreservedOrSlash(byte)) {
      url.push_back(c);
    } else {
      url.push_back('%');
      url.push_back(digits[byte >> 4]);
      url.push_back(digits[byte & 15]);
    }
  }
  return url;
}

// Reads NUL-separated absolute paths and keeps those below the folder, relative to it. With folder
// "/v", the output "/v/a.md", "/v/b/c.md", "/vx/d" gives "a.md" and "b/c.md".
std::set<std::string> relativePlaceholderPaths(std::string_view folder, std::string_view output) {
  std::string prefix(folder);
  // The closing slash stops "/v" from matching a sibling such as "/vx"; the root "/" already has
  // it and stays as it is.
  if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
  std::set<std::string> paths;
  while (!output.empty()) {
    std::size_t end = output.find('\0');
    std::string_view piece = output.substr(0, end);
    // The size must be strictly greater, so the folder itself never enters the set as an empty
    // name.
    if (piece.size() > prefix.size() && piece.substr(0, prefix.size()) == prefix)
      paths.emplace(piece.substr(prefix.size()));
    // The last piece may lack its NUL. Without this break, end + 1 would wrap to 0, nothing would
    // be removed and the loop would never end.
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return paths;
}

}  // namespace platform_adapters

namespace {

// An empty callback is allowed and drops the result, so callers need not test it themselves.
template <typename T>
void finish(const Done<T>& done, T value) {
  if (done) done(Outcome<T>::success(std::move(value)));
}

template <typename T>
void fail(const Done<T>& done, std::exception_ptr cause) {
  if (done) done(Outcome<T>::failure(std::move(cause)));
}

// A call whose every failure, a missing handler included, counts as no
// answer: `convert` gets the answer, or null.
template <typename T>
Done<Json> evenOnFailure(std::function<T(const Json*)> convert, Done<T> done) {
  return [convert = std::move(convert), done = std::move(done)](Outcome<Json> reply) {
    // The converter runs directly in the reply callback and gets null on failure, so it has to
    // test for null and for the JSON type before it reads a value.
    finish(done, convert(reply.ok() ? &reply.get() : nullptr));
  };
}

// The search starts one character before the last, so a trailing slash is not taken for the
// separator: "/a/b/" and "/a/b" both give "/a". For "/a", "/" or a text without a slash the result
// is "/".
std::string parentFolder(const std::string& path) {
  std::size_t slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

NativeDesktopPlatform::NativeDesktopPlatform(std::shared_ptr<FileDialog> dialog,
                                             std::shared_ptr<ProcessRunner> programs,
                                             std::shared_ptr<HostChannels> channels)
    : dialog_(std::move(dialog)),
      programs_(std::move(programs)),
      channel_(std::move(channels), channels::kFolders) {
  // Tests the members because the parameters have been moved from. Later calls dereference both
  // pointers without another check.
  if (!dialog_ || !programs_)
    throw ArgumentError("Desktop platform needs a file dialog and a process runner");
}

void NativeDesktopPlatform::chooseFile(const std::optional<std::vector<std::string>>& extensions,
                                       bool imagesOnly, Done<std::optional<ChosenFile>> done) const {
  FileChoiceFilter filter;
  filter.imagesOnly = imagesOnly;
  // A request for images wins: any extensions passed along with it are left out of the filter.
  if (!imagesOnly && extensions) filter.extensions = *extensions;
  dialog_->chooseOne(filter, [done = std::move(done)](Outcome<std::optional<DialogFile>> picked) {
    completeWith<std::optional<ChosenFile>>(done, [&]() -> std::optional<ChosenFile> {
      const auto& file = picked.get();
      // An empty pick is a normal result and completes with nullopt; a picked file without a local
      // path is a failure instead.
      if (!file) return std::nullopt;
      if (!file->localPath) throw FormatError("Datei ist nicht lokal verfügbar");
      return ChosenFile{file->name, *file->localPath};
    });
  });
}

void NativeDesktopPlatform::chooseDirectory(const std::string& title,
                                            const std::optional<std::string>& prompt,
                                            Done<std::optional<std::string>> done) const {
  // The argument has two shapes: the bare title text without a prompt, an object with both keys
  // when there is one.
  Json argument = prompt ? Json::object({{"title", title}, {"prompt", *prompt}}) : Json(title);
  channel_.invoke("chooseDirectory", std::move(argument), [done = std::move(done)](Outcome<Json> reply) {
    if (!reply.ok()) {
      // Only a missing handler is translated to UnsupportedOperationError; an error raised by the
      // host reaches the caller unchanged.
      if (isMissingHandler(reply.error())) {
        return fail(done,
                    std::make_exception_ptr(UnsupportedOperationError("Native folder channel unavailable")));
      }
      return fail(done, reply.error());
    }
    completeWith<std::optional<std::string>>(done, [&]() -> std::optional<std::string> {
      const Json& path = reply.get();
      if (path.isNull()) return std::nullopt;
      if (!path.isString()) throw TypeError("Chosen folder is not text");
      return path.asString();
    });
  });
}

void NativeDesktopPlatform::bookmark(const std::string& folder, Done<std::optional<std::string>> done) const {
  channel_.invoke("bookmark", Json(folder),
                  evenOnFailure<std::optional<std::string>>(
                      [](const Json* answer) -> std::optional<std::string> {
                        if (!answer || !answer->isString()) return std::nullopt;
                        return answer->asString();
                      },
                      std::move(done)));
}

void NativeDesktopPlatform::resolveBookmarkDetails(const std::string& bookmark,
                                                   Done<std::optional<ResolvedBookmark>> done) const {
  channel_.invoke("resolveBookmark", Json(bookmark),
                  evenOnFailure<std::optional<ResolvedBookmark>>(
                      [](const Json* answer) -> std::optional<ResolvedBookmark> {
                        if (!answer || !answer->isObject()) return std::nullopt;
                        const Json& path = (*answer)["path"];
                        // An empty path counts as no answer, so a resolved bookmark always carries
                        // some path text.
                        if (!path.isString() || path.asString().empty()) return std::nullopt;
                        const Json& stale = (*answer)["stale"];
                        // A stale entry that is not a boolean is read as false; the type test
                        // comes first and keeps asBool from being called on anything else.
                        return ResolvedBookmark{path.asString(), stale.isBool() && stale.asBool()};
                      },
                      std::move(done)));
}

void NativeDesktopPlatform::resolveBookmark(const std::string& bookmark,
                                            Done<std::optional<std::string>> done) const {
  // Shares the lookup with the detailed form and drops the stale flag, so a caller who must renew
  // old bookmarks needs the detailed one.
  resolveBookmarkDetails(
      bookmark, [done = std::move(done)](Outcome<std::optional<ResolvedBookmark>> resolved) {
        completeWith<std::optional<std::string>>(done, [&]() -> std::optional<std::string> {
          if (!resolved.get()) return std::nullopt;
          return resolved.get()->path;
        });
      });
}

void NativeDesktopPlatform::openWithSystem(const std::string& path, Done<bool> done) const {
  // Only an absolute path becomes a "file://" URL, which no program reads as
  // one of its options.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return finish(done, false);
  openUrl(platform_adapters::fileUrl(path), std::move(done));
}

void NativeDesktopPlatform::openUrl(const std::string& url, Done<bool> done) const {
  programs_->run({linux_programs::kXdgOpen, {url}}, [done = std::move(done)](Outcome<ProcessResult> ran) {
    // A program that could not be run and one that exits with a non-zero status both give false.
    // ok() is tested first because get() on a failure would throw.
    finish(done, ran.ok() && ran.get().exitStatus == 0);
  });
}

void NativeDesktopPlatform::reveal(const std::string& path, Done<Nothing> done) const {
  // The callback uses this object for the local fallback, so the platform has to outlive the
  // reply.
  channel_.invoke("reveal", Json(path), [this, path, done = std::move(done)](Outcome<Json> reply) {
    if (reply.ok()) return finish(done, Nothing{});
    // Falls back only when nobody handles the call. If the host tried and failed, its error is
    // passed on and no second attempt is made.
    if (!isMissingHandler(reply.error())) return fail(done, reply.error());
    revealLocally(path, done);
  });
}

void NativeDesktopPlatform::revealLocally(const std::string& path, Done<Nothing> done) const {
  std::string url;
  // Runs inside a reply callback, so a bad path is handed to done as a failure instead of being
  // thrown into the channel.
  try {
    url = platform_adapters::fileUrl(path);
  } catch (...) {
    return fail(done, std::current_exception());
  }
  ProcessCommand showItems{linux_programs::kGdbus,
                           {"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                            "/org/freedesktop/FileManager1", "--method",
                            "org.freedesktop.FileManager1.ShowItems", "['" + url + "']", ""}};
  // Cannot throw for a bad path any more: the path passed fileUrl above, and the parent of an
  // absolute path is absolute too.
  std::string folderUrl = platform_adapters::fileUrl(parentFolder(path));
  programs_->run(showItems, [this, folderUrl, done = std::move(done)](Outcome<ProcessResult> shown) {
    if (shown.ok() && shown.get().exitStatus == 0) return finish(done, Nothing{});
    // Opening the parent folder is the last resort, and the call completes as done whether or not
    // that worked.
    openUrl(folderUrl, [done](Outcome<bool>) { finish(done, Nothing{}); });
  });
}

void NativeDesktopPlatform::shareFiles(const std::vector<std::string>& paths, const ShareAnchor& anchor,
                                       const std::optional<std::string>& title, Done<bool> done) const {
  // With nothing to share the host is not asked at all.
  if (paths.empty()) return finish(done, false);
  JsonArray pathList(paths.begin(), paths.end());
  JsonObject argument;
  argument.set("paths", Json(std::move(pathList)));
  if (title) argument.set("title", *title);
  argument.set("x", anchor.x);
  argument.set("y", anchor.y);
  argument.set("width", anchor.width);
  argument.set("height", anchor.height);
  // Only a boolean true from the host counts as shown; null, another type or any failure gives
  // false.
  channel_.invoke(
      "share", Json(std::move(argument)),
      evenOnFailure<bool>([](const Json* shown) { return shown && shown->isBool() && shown->asBool(); },
                          std::move(done)));
}

void NativeDesktopPlatform::placeholdersIn(const std::string&,
                                           Done<std::optional<std::set<std::string>>> done) const {
  finish(done, std::optional<std::set<std::string>>(std::set<std::string>{}));
}

}  // namespace vardle::bridge
