#pragma once

// The clipboard with the private structured fragment, HTML and plain text
// side by side, through the host channel "vardle/clipboard". Without a host
// handler it falls back to the platform's plain-text clipboard.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vardle_platform_bridge/desktop_services.h"
#include "vardle_platform_bridge/host_channel.h"

namespace vardle::bridge {

struct RichClipboardData {
  std::optional<std::string> structured;  // the fragment as JSON text ("vardle/clipboard")
  std::optional<std::string> html;
  std::optional<std::string> text;
  std::vector<std::string> files;           // paths of files on the clipboard
  std::vector<std::string> temporaryFiles;  // files written for this read only; the reader deletes them
  friend bool operator==(const RichClipboardData&, const RichClipboardData&) = default;
};

class PlatformRichClipboard {
 public:
  explicit PlatformRichClipboard(std::shared_ptr<PlainTextClipboard> plainText,
                                 std::shared_ptr<HostChannels> channels = processHostChannels());

  // "read". No answer counts as an empty map; `structured`, `html` and `text`
  // are text or absent (another kind fails with TypeError "Clipboard entry
  // <key> is not text"); of `files` and `temporaryFiles` only the text
  // elements count. Without a host handler: only the platform's plain text.
  // Host errors are passed on.
  void read(Done<RichClipboardData> done) const;

  // "write" with the three texts (absent ones as nothing), replacing the
  // whole clipboard on the host's side. Without a host handler the plain
  // text, when there is one, goes to the platform clipboard. Host errors are
  // passed on.
  void write(const RichClipboardData& data, Done<Nothing> done = {}) const;

 private:
  std::shared_ptr<PlainTextClipboard> plainText_;
  MethodChannel channel_;
};

}  // namespace vardle::bridge
