#pragma once

// Files dropped onto the document area become blocks of the main view's
// document, one after another in drop order:
//
//   - without an editable document (none open, an operation running, the
//     vault read-only or without writer): "Öffne zuerst ein bearbeitbares
//     Dokument, um Dateien abzulegen."; more than 10 paths: "Es können
//     höchstens 10 Dateien gleichzeitig abgelegt werden."; nothing imported;
//   - a path that is not a regular file, links not followed (a folder, a
//     link, nothing): "Nur einzelne Dateien können abgelegt werden, keine
//     Ordner oder Verknüpfungen.", and the next path goes on;
//   - a regular file is copied into the vault's asset store in a one-shot
//     job (vault_asset::importVaultAsset); its name is the path's last
//     component. A name ending in png, jpg, jpeg, gif, webp or bmp (any
//     letter case) makes an image: the file must be 1 byte to 8 MiB of PNG,
//     JPEG, GIF or WebP with sides of at most 16384 and at most 100,000,000
//     pixels ("Nur PNG, JPEG, GIF und WebP sind möglich" otherwise), and the
//     block carries `mediaType`, `width`, `height` and the name as `alt`.
//     Any other file becomes an attachment block;
//   - the block goes in as one edit after the caret's block (replacing an
//     empty paragraph there), or at the end without a caret, and takes the
//     caret, so the next file follows it. The editor's listener marks the
//     document dirty; the save pipeline saves it.
//   - When the document changed while a file was imported, the stored asset
//     stays and no block is added; the remaining paths are dropped.
//   - A failure reads "{0} konnte nicht hinzugefügt werden: {1}" with "Bild"
//     or "Anhang" and the described failure.
//
// Deviation from a file dialog's import: dropped files are not confirmed one
// by one, and the image description is the file name.
//
// Threads: called on the user-interface loop; jobs answer there.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_device/async_result.h"
#include "desktop_state/document_session.h"
#include "vardle_domain/json.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_worker/event_loop.h"

namespace vardle::editor {
class EditorEngine;
}

namespace qavro::host {

inline constexpr std::size_t kMostDroppedFiles = 10;
inline constexpr std::int64_t kLargestImage = 8 * 1024 * 1024;

struct AttachmentSources {
  // Dropped files are read, and assets imported, through it; required.
  vardle::SharedFileSystem files;
  vardle::worker::Executor loop;
  // The main view's session while its document can be edited, else null.
  std::function<state::DocumentSessionPtr()> editableSession;
  // The open vault's folder; none without a vault.
  std::function<std::optional<std::string>()> vaultDirectory;
  std::function<void(const std::string& message)> error;
  std::function<std::string(std::exception_ptr)> describe;
};

// Whether a dropped file's name makes it an image import.
bool imageByName(const std::string& path);

// The attributes of an image or attachment block for an imported asset.
vardle::Json assetBlockAttrs(const std::string& name, const std::string& hash, std::int64_t length,
                             const std::optional<vardle::Json>& imageFacts);

// Puts a block of `type` with `attrs` after the caret's block (or at the end
// of the document) as one edit, selecting it; its id, or none when the
// engine refused.
std::optional<std::string> insertAssetBlock(vardle::editor::EditorEngine& engine, const std::string& type,
                                            vardle::Json attrs);

// Imports the files; completes when the last one is in (or the drop gave up).
device::AsyncResult<void> attachDroppedFiles(AttachmentSources sources, std::vector<std::string> paths);

}  // namespace qavro::host
