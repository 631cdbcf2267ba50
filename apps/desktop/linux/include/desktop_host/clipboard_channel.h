#pragma once

// The host's handler of "vardle/clipboard": the desktop clipboard with the
// application's own structured payload, HTML and plain text side by side.
//
// The structured payload travels under the private MIME type
// kStructuredMimeType (a text the host never looks into); HTML under
// "text/html" and plain text under "text/plain".
//
//   "write"  a map {"structured"?, "html"?, "text"?} -> null; replaces the
//            whole clipboard, also when the map holds none of the three;
//            values that are not texts are skipped. "BAD_ARGS" when the
//            argument is not a map.
//   "read"   -> {"structured", "html", "text" (text or null), "files" (paths
//            of copied local files, folders left out, in clipboard order),
//            "temporaryFiles"}. Only when the clipboard holds no file, no
//            text (after trimming white space, U+FFFC and U+200B) and no
//            structured payload, a copied image (PNG as it is, any other
//            image converted) is written as "Eingefügtes Bild <Unix
//            seconds>-<n>.png" into the private images folder (n the first
//            number from 1 whose file does not exist, so an image never
//            replaces another) and listed in "temporaryFiles"; a failed
//            write lists nothing. The reader deletes these files; the host
//            removes those older than a day at start-up.
//   other    the not-implemented reply.
//
// The images folder must be the user's own and closed to others (mode 0700);
// otherwise no image is written.
//
// Threads: user-interface thread.

#include <QClipboard>
#include <memory>
#include <string>

#include "vardle_platform_bridge/host_channel.h"
#include "vardle_worker/clock.h"

namespace qavro::host {

inline constexpr const char* kStructuredMimeType = "application/x-app.qavro.clipboard.v1";

struct ClipboardChannelSetup {
  QClipboard* clipboard = nullptr;
  std::string pastedImagesFolder;
  // Its wall time, in whole Unix seconds, names a pasted image.
  std::shared_ptr<const vardle::worker::Clock> clock = vardle::worker::systemClock();
};

vardle::bridge::CallHandler clipboardHandler(ClipboardChannelSetup setup);

// Removes the pasted images ("Eingefügtes Bild *.png") older than a day
// from the private images folder; the host calls it at start-up.
void removeStalePastedImages(const ClipboardChannelSetup& setup);

}  // namespace qavro::host
