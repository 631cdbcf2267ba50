#pragma once

// Attachments and images of the open document: files chosen in a dialog or
// dropped on the document area become asset-backed blocks; stored assets
// are previewed, opened with the system and revealed in the file manager.
//
// Import of one file (`importFile`, the commands "attachment.add" and
// "image.insert", and each dropped file):
//   - nothing without a shown home screen, while an operation runs, in a
//     read-only vault, without writer or without an open document;
//   - the editor's selection is remembered, the open documents are saved
//     (a failed save ends the import quietly), the document's id is kept;
//   - the path is the dropped one or the chooser's (cancelled: nothing);
//     its name is the last component after every "/" and "\" (`nameOfPath`);
//   - a one-shot job looks at the source: only a regular file is taken
//     (links not followed, never opened otherwise; "Nur einzelne Dateien
//     können abgelegt werden, keine Ordner oder Verknüpfungen." for the
//     rest) and an image passes image_asset::inspectLocalImage;
//   - the confirmation names the file and its size; an image asks for its
//     description (the name to start with; "Bitte eine Bildbeschreibung
//     eingeben" when only spaces are left);
//   - the documents are saved again, the file is copied into the asset
//     store in a one-shot job (the source checked once more, links not
//     followed), an image's stored copy is checked again for its facts;
//   - when the open document is still the one the import started on, the
//     block goes in at the caret (or the remembered selection) through
//     editor_integration::insertPortableBlocks, and the documents are saved;
//     without a caret there it goes to the end of the document, also through
//     the editor. Only a document shown without editor gets the block
//     appended to its single head in the vault ("import_image" /
//     "import_attachment"), the read models reloaded and the document opened
//     at the block ("Dokument hat einen Konflikt" for several heads; nothing
//     while it has unsaved changes). Another document: the asset stays
//     stored and no block is added.
//   - Failures: "{0} konnte nicht hinzugefügt werden: {1}" with "Bild" or
//     "Anhang" and the failure described in the user's words.
//
// Drops (`attachDroppedFiles`): "Öffne zuerst ein bearbeitbares Dokument, um
// Dateien abzulegen." without an editable document; "Es können höchstens 10
// Dateien gleichzeitig abgelegt werden." for 11 paths or more (nothing
// imported); otherwise one import after the other, each confirmed on its
// own, an extension png, jpg, jpeg, gif, webp or bmp (any case) making an
// image import; a path that is not a regular file (links not followed)
// gives the notice above and the next path goes on.
//
// Preview (`previewAttachment`, also a quick-open hit on an attachment's
// page): text through asset_text::extractTextAsset in a one-shot job, at
// most 100000 code points shown (then the line "Vorschau auf 100000 Zeichen
// begrenzt"), the status line otherwise; a name ending in ".pdf" through
// asset_text::readVerifiedAssetBytes (24 MiB at most), its pages from
// `initialPage` on drawn by the PDF program in a process of its own
// (attachment_text_wiring.h), so a damaged PDF cannot end the window.
// "Anhangvorschau konnte nicht geöffnet werden" when a job fails.
//
// Opening (`openExternally`): a name that attachment_policy says needs
// confirmation asks first ("Ausführbare Datei": "Abbrechen", "Im
// Dateimanager zeigen", "Trotzdem öffnen"); the asset is staged under
// `opened-attachments/<hash>/<safe name>` of the device folder by
// jobs::stageAttachment (checked against its hash, re-hashed, without
// execute bits) and handed to `openWithSystem` as a file, or revealed.
// "Anhang ist beschädigt oder fehlt lokal; nichts geöffnet." when the asset
// does not match; "Anhang konnte nicht geöffnet werden." otherwise; "Für
// diesen Dateityp ist keine App verfügbar." when the opener refuses. A hash
// that is not 64 lower-case hex digits is refused before any path is made.
//
// The asset menu (`openAssetMenu`, the editor's asset callback and
// "attachment.openAtCursor"): "Vorschau" and "Öffnen…" ("Öffnen ⚠" when
// opening needs confirmation) at the caret of the acting editor (the
// editor's own callback acts on the main view); nothing without a caret.
//
// Threads: user-interface loop; jobs answer there. Nothing in the vault
// changes by a preview, an opening or a reveal.

#include <QRect>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop_device/async_result.h"
#include "desktop_home/acting_session.h"
#include "desktop_home/command_table.h"
#include "desktop_state/document_session.h"
#include "desktop_state/read_models.h"
#include "vardle_domain/json.h"
#include "vardle_editor_core/position.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_worker/event_loop.h"

class QWidget;

namespace vardle::editor {
class BlockEditorView;
}
namespace qavro::home {
class HomeScreen;
}
namespace qavro::app {
class AppContext;
}
namespace vardle::bridge {
class HostChannels;
}

namespace qavro::host {

inline constexpr std::size_t kMostDroppedFiles = 10;
inline constexpr std::size_t kPreviewCodePoints = 100'000;
inline constexpr char kNoEditableDocument[] =
    "Öffne zuerst ein bearbeitbares Dokument, um Dateien abzulegen.";
inline constexpr char kTooManyFiles[] = "Es können höchstens 10 Dateien gleichzeitig abgelegt werden.";
inline constexpr char kNotAFile[] =
    "Nur einzelne Dateien können abgelegt werden, keine Ordner oder Verknüpfungen.";

struct ChosenImportFile {
  std::string name;
  std::string path;
};

struct AttachmentHooks {
  // Sources are looked at and assets imported through it.
  vardle::SharedFileSystem files = vardle::FileSystem::posix();
  vardle::worker::Executor loop;
  // The home screen while it is shown, else null.
  std::function<home::HomeScreen*()> screen;
  std::function<std::optional<std::string>()> vaultDirectory;
  std::function<std::shared_ptr<const state::VaultContents>()> contents;
  // Saves the open documents: false when a save failed.
  std::function<device::AsyncResult<bool>()> save;
  // Commits `state` over `heads` with the operation kind; the transaction.
  std::function<device::AsyncResult<std::string>(const vardle::VaultWriter& writer, vardle::Json state,
                                                 std::vector<std::string> heads, std::string operation)>
      commitState;
  std::function<device::AsyncResult<void>()> reload;
  std::function<void()> schedulePack;
  std::function<void(const std::string& documentId, const std::string& blockId)> openDocument;
  // The editor view showing the acting session; null without one.
  std::function<vardle::editor::BlockEditorView*(const home::ActingSession&)> editorView;
  // `opened-attachments/<hash>/<name>` of the device folder (ArgumentError
  // for a bad hash or name).
  std::function<std::string(const std::string& hash, const std::string& name)> openedAttachmentPath;
  // The file dialog; none when cancelled.
  std::function<void(bool imagesOnly, std::function<void(std::optional<ChosenImportFile>)> done)> chooseFile;
  // Hands a file to the system's default application; false when refused.
  std::function<void(const std::string& path, std::function<void(bool opened)> done)> openWithSystem;
  // Shows a path in the file manager; a failure ends as a notice.
  std::function<void(const std::string& path, std::function<void(std::exception_ptr failure)> done)> reveal;
  // The folder of the PDF text program (attachment_text_wiring.h).
  std::string pdfProgramFolder;
};

class AttachmentWiring : public std::enable_shared_from_this<AttachmentWiring> {
 public:
  explicit AttachmentWiring(AttachmentHooks hooks);
  ~AttachmentWiring();
  AttachmentWiring(const AttachmentWiring&) = delete;
  AttachmentWiring& operator=(const AttachmentWiring&) = delete;

  // "attachment.add", "image.insert" and "attachment.openAtCursor".
  std::vector<home::CommandTable::Registration> registerCommands(home::CommandTable& commands);

  device::AsyncResult<void> importFile(std::optional<std::string> droppedPath, bool image);
  device::AsyncResult<void> attachDroppedFiles(std::vector<std::string> paths);
  void previewAttachment(const std::string& hash, std::int64_t length, const std::string& name,
                         int initialPage = 1);
  // A search hit on a page of an attachment: when the main view shows
  // `documentId` and its block `blockId` is an attachment, its preview from
  // `page` on; nothing otherwise.
  void previewAttachmentBlock(const std::string& documentId, const std::string& blockId, int page);
  void openAssetMenu(const vardle::Json& asset,
                     const home::ActingSession& acting = home::ActingSession::mainView());
  void openExternally(const std::string& hash, std::int64_t length, const std::string& name);
  void revealFolder(const std::string& path);
  // The caret of the acting editor as a rectangle of `height` in global
  // coordinates, width 1; none without an editor or caret.
  std::optional<QRect> menuAtCaret(double height, const home::ActingSession& acting) const;

  // Whether a dropped file's name makes it an image import.
  static bool imageByName(const std::string& path);
  // The name a block keeps: the last component after every "/" and "\",
  // bytes that are not UTF-8 replaced by U+FFFD so the document stays
  // storable.
  static std::string nameOfPath(const std::string& path);

 private:
  struct Import;
  void runImport(const std::shared_ptr<Import>& run);
  void inspectSource(const std::shared_ptr<Import>& run);
  void confirm(const std::shared_ptr<Import>& run, std::int64_t size);
  void store(const std::shared_ptr<Import>& run);
  void place(const std::shared_ptr<Import>& run, const vardle::Json& block);
  void appendInVault(const std::shared_ptr<Import>& run, const vardle::Json& block);
  void fail(const std::shared_ptr<Import>& run, std::exception_ptr failure);
  void dropNext(std::shared_ptr<std::vector<std::string>> paths, std::size_t next,
                device::AsyncPromise<void> done);
  void notice(const std::string& german) const;
  home::HomeScreen* shown() const;
  state::DocumentSessionPtr editableSession() const;

  AttachmentHooks hooks_;
  // The selection when the latest import started.
  std::optional<vardle::editor::DocSelection> importSelection_;
};

// The first kPreviewCodePoints code points of UTF-8 `text`, and whether
// more followed (the preview then says it is shortened).
std::pair<std::string, bool> previewedText(const std::string& text);

// `links` (screen, save, commitState, reload, schedulePack, openDocument,
// editorView) with the program's own seams filled in: the real file system,
// the user-interface loop, the open vault, the device folder, the toolkit's
// file dialog (non-native, images only when asked), `xdg-open` from the
// search path for opening a file (its "file://" address as the one
// argument, never a shell) and "reveal" on the folders channel.
AttachmentHooks programAttachmentHooks(app::AppContext& context, AttachmentHooks links);

// The desktop's opener (`xdg-open`, found on the search path) started with
// an argument vector: the file's "file://" address, never a shell line, so
// its name cannot become an option or a command. `done(true)` when the
// opener ends with status 0; false when there is none, it fails to start or
// it fails. User-interface thread.
void openWithDesktop(const std::string& path, std::function<void(bool)> done);

// "reveal" of `path` on the folders channel; without a host handler (or
// without channels) the folder that holds the path opens. `done` gets the
// failure, or null once shown.
void revealThroughChannel(const std::shared_ptr<vardle::bridge::HostChannels>& channels,
                          const std::string& path, std::function<void(std::exception_ptr)> done);

}  // namespace qavro::host
