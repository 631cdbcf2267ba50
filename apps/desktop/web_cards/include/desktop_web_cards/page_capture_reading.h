#pragma once

// One stored version of a web card's page, prepared for the reader: the
// capture's descriptive members, its blocks as a read-only editor document
// (its reading order already computed) and the block the card address's
// fragment points to.
//
// `readPageCaptureForReading` reads the record (readPageCapture), builds
// the document and finds the anchor in one fresh one-shot worker; `done`
// runs on `caller`'s loop with the reading or the failure as the reader
// gave it (FormatError "Invalid snapshot reference", FileSystemError
// "Snapshot missing or damaged", the document's invariant errors for a
// tree that is none, ...). Throws std::system_error when no thread can be
// started.

#include <memory>
#include <optional>
#include <string>

#include "vardle_domain/json.h"
#include "vardle_editor_core/document.h"
#include "vardle_platform_bridge/outcome.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/page_capture/page_capture.h"
#include "vardle_worker/event_loop.h"

namespace qavro::web_cards {

struct PageCaptureReading {
  // The record without "blocksById", "rootBlockIds" and "anchors".
  vardle::page_capture::PageCapture capture;
  // Never null; the reader moves the document out when it shows it.
  std::shared_ptr<vardle::editor::EditorDocument> document;
  std::optional<std::string> anchorBlockId;
};

PageCaptureReading pageCaptureReading(const vardle::page_capture::PageCapture& capture, std::string_view url);

void readPageCaptureForReading(vardle::worker::Executor caller, vardle::SharedFileSystem files,
                               std::string vaultPath, vardle::Json asset, std::string url,
                               vardle::bridge::Done<PageCaptureReading> done);

}  // namespace qavro::web_cards
