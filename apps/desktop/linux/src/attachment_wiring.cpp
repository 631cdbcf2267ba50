/*
 * Connects the home screen with attachments: it imports chosen or dropped files into the vault and
 * the open document, previews stored ones and hands them to the desktop. An import travels as one
 * shared Import through save, file choice, inspection, confirmation, a second save, storing and
 * placing, and each step starts the next from a callback. The callbacks hold weak references and
 * ask again for the screen, because either may be gone by then. Anything outside reaches the class
 * through AttachmentHooks, which programAttachmentHooks fills in for the running program.
 */
#include "desktop_host/attachment_wiring.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QPointer>
#include <QProcess>
#include <QScrollBar>
#include <QStandardPaths>
#include <QUrl>
#include <algorithm>

#include "desktop_app/app_root.h"
#include "desktop_device/local_device_store.h"
#include "desktop_documents/command_facts.h"
#include "desktop_documents/document_editor.h"
#include "desktop_editor_integration/portable_blocks.h"
#include "desktop_home/home_screen.h"
#include "desktop_host/attachment_dialogs.h"
#include "desktop_host/attachment_text_wiring.h"
#include "desktop_i18n/l10n.h"
#include "desktop_jobs/one_shot_jobs.h"
#include "desktop_state/vault_session.h"
#include "desktop_ui/menu.h"
#include "desktop_ui/texts.h"
#include "document_formats/attachment_policy.h"
#include "document_formats/image_asset.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"
#include "vardle_domain/outside_text.h"
#include "vardle_domain/text_case.h"
#include "vardle_domain/text_trim.h"
#include "vardle_domain/utf16.h"
#include "vardle_editor_core/controller.h"
#include "vardle_editor_core/engine.h"
#include "vardle_editor_ui/block_editor_view.h"
#include "vardle_index/asset_text.h"
#include "vardle_platform_bridge/host_channel.h"
#include "vardle_platform_bridge/platform_adapters.h"
#include "vardle_storage/assets/vault_asset.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::host {

using device::AsyncPromise;
using device::AsyncResult;
using vardle::Json;
using vardle::JsonArray;
using vardle::JsonObject;

namespace {

// The first placeholder takes the kind of import, the second the described failure. The German
// texts here are also the keys for l10n::tr.
constexpr char kImportFailed[] = "{0} konnte nicht hinzugefügt werden: {1}";
constexpr char kNoDescription[] = "Bitte eine Bildbeschreibung eingeben";
constexpr char kConflictedDocument[] = "Dokument hat einen Konflikt";
constexpr char kPreviewFailed[] = "Anhangvorschau konnte nicht geöffnet werden";
constexpr char kAttachmentDamaged[] = "Anhang ist beschädigt oder fehlt lokal; nichts geöffnet.";
constexpr char kAttachmentNotOpened[] = "Anhang konnte nicht geöffnet werden.";
constexpr char kNoOpener[] = "Für diesen Dateityp ist keine App verfügbar.";
constexpr char kNotRevealed[] = "Ordner konnte nicht angezeigt werden.";
constexpr double kAssetMenuAnchorHeight = 24;
// Has to stay within the page count that decodePageReply accepts, which is 8; a reply with more
// pages is refused as a whole.
constexpr int kDrawnPdfPages = 8;

std::string lastPathComponent(const std::string& path) {
  // Both separators count, so a name in Windows form such as "C:\pics\a.png" also ends up as
  // "a.png".
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The entry at `path` itself (links not followed) must be a regular file;
// its status.
vardle::EntryStatus regularSource(vardle::FileSystem& files, const std::string& path) {
  const std::optional<vardle::EntryStatus> status =
      vardle::inspectEntry(files, path, false, "Inspect attachment source");
  // An entry without a status and one of another type, such as a folder or a symbolic link, are
  // refused with the same message.
  if (!status || status->type != vardle::EntryType::regularFile) throw vardle::FormatError(kNotAFile);
  return *status;
}

// What the storing job hands back. The facts are present for images only, and from then on their
// presence, not the image flag of the run, decides which kind of block is written.
struct StoredImport {
  vardle::vault_asset::VaultAsset asset;
  std::optional<image_asset::LocalImageFacts> facts;
};

// The block an import writes, in the documents' stored form.
Json importedBlock(const std::string& id, const std::string& name, const StoredImport& stored,
                   const std::string& description) {
  // The hash and length let a later reader check the stored bytes; the name is only what the user
  // sees and what the file type is judged by.
  JsonObject asset{{"hash", Json(stored.asset.hash)},
                   {"length", Json(static_cast<long long>(stored.asset.length))},
                   {"name", Json(name)}};
  JsonObject attrs;
  if (stored.facts) {
    // The media type has to be set before the asset is moved into the attributes on the next line.
    asset.set("mediaType", Json(stored.facts->mediaType));
    attrs.set("asset", Json(std::move(asset)));
    // Stored without surrounding blanks, so " Katze " becomes "Katze".
    attrs.set("alt", Json(std::string(vardle::text::trimmed(description))));
    attrs.set("width", Json(static_cast<long long>(stored.facts->width)));
    attrs.set("height", Json(static_cast<long long>(stored.facts->height)));
  } else {
    attrs.set("asset", Json(std::move(asset)));
  }
  return Json(JsonObject{{"id", Json(id)},
                         {"type", Json(stored.facts ? "image" : "attachment")},
                         {"attrs", Json(std::move(attrs))},
                         {"runs", Json(JsonArray{})},
                         {"children", Json(JsonArray{})},
                         {"extensions", Json(JsonObject{})}});
}

// `state` with `block` appended to its document's roots.
Json withAppendedBlock(const Json& state, const std::string& id, const Json& block) {
  // Each level is taken out into a local value, changed and set back from the inside out, so the
  // state passed in stays as it was. The id goes into the root list and the block into the map
  // under that same id; one without the other would leave the document inconsistent.
  JsonObject root = state.asObject();
  JsonObject data = root.get("data").asObject();
  JsonArray roots = data.get("rootBlockIds").asArray();
  roots.push_back(Json(id));
  JsonObject byId = data.get("blocksById").asObject();
  byId.set(id, block);
  data.set("rootBlockIds", Json(std::move(roots)));
  data.set("blocksById", Json(std::move(byId)));
  root.set("data", Json(std::move(data)));
  return Json(std::move(root));
}

}  // namespace

// The state of one import, shared by the callbacks of its steps. It outlives the wiring if need
// be, so a callback that finds the wiring gone can still complete the promise.
struct AttachmentWiring::Import {
  bool image = false;
  // Set for a dropped file; without it the user is asked to choose one.
  std::optional<std::string> droppedPath;
  std::string path;
  std::string name;
  // The document that was active after the first save. It is compared before the block is placed,
  // so switching documents meanwhile does not put the block into the wrong one.
  std::string documentId;
  std::string description;
  StoredImport stored;
  // Each ending has to complete this, cancelled and failed ones included, because a drop of
  // several files waits for it before it goes on. It carries no failure: fail() has already shown
  // that to the user.
  AsyncPromise<void> done;
};

AttachmentWiring::AttachmentWiring(AttachmentHooks hooks) : hooks_(std::move(hooks)) {}

AttachmentWiring::~AttachmentWiring() = default;

// Cuts after kPreviewCodePoints code points, not bytes, and tells whether something was cut. With
// a limit of 2, "aéb" has its code points starting at bytes 0, 1 and 3; the third one triggers the
// cut at byte 3 and gives "aé" and true. A text of exactly the limit is returned whole with false.
std::pair<std::string, bool> previewedText(const std::string& text) {
  std::size_t points = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character. Skipping them means the cut falls in
    // front of a lead byte and does not split a character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (points == kPreviewCodePoints) return {text.substr(0, i), true};
    ++points;
  }
  return {text, false};
}

// File names on Linux are plain bytes and need not be valid UTF-8, while the name goes into the
// document as text; hence the lenient decoding.
std::string AttachmentWiring::nameOfPath(const std::string& path) {
  return vardle::text::decodeUtf8Lenient(lastPathComponent(path));
}

// Judges by the ending alone, ignoring case: "Foto.JPG" is an image, "png" without a dot is not.
// It only picks the kind of import for a dropped file; the content is examined later by
// inspectSource.
bool AttachmentWiring::imageByName(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  std::string extension = path.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* known : {"png", "jpg", "jpeg", "gif", "webp", "bmp"})
    if (extension == known) return true;
  return false;
}

// The screen if it can be used right now, otherwise null. The result holds only for the current
// step: after a wait or a dialog it has to be asked for again.
home::HomeScreen* AttachmentWiring::shown() const {
  home::HomeScreen* screen = hooks_.screen ? hooks_.screen() : nullptr;
  return screen && screen->mounted() && !screen->disposed() ? screen : nullptr;
}

// The active session if something may be added to it. A busy screen, a read-only vault, a missing
// writer and a disposed session all give null.
state::DocumentSessionPtr AttachmentWiring::editableSession() const {
  home::HomeScreen* screen = shown();
  if (!screen || screen->busy() || screen->vaultReadOnly() || !screen->writer()) return nullptr;
  const state::DocumentSessionPtr session = screen->documentSessions().active();
  return session && !session->disposed() ? session : nullptr;
}

// Takes the German text as translation key. Without a usable screen the notice is dropped
// silently.
void AttachmentWiring::notice(const std::string& german) const {
  if (home::HomeScreen* screen = shown()) screen->error(l10n::tr(german));
}

std::vector<home::CommandTable::Registration> AttachmentWiring::registerCommands(
    home::CommandTable& commands) {
  // Weak, so the command table does not keep the wiring alive. The wiring must be owned by a
  // shared_ptr: otherwise weak_from_this gives an empty pointer and the commands do nothing.
  std::weak_ptr<AttachmentWiring> weak = weak_from_this();
  std::vector<home::CommandTable::Registration> registrations;
  registrations.push_back(commands.add("attachment.add", [weak] {
    if (const auto self = weak.lock()) self->importFile(std::nullopt, false);
  }));
  registrations.push_back(commands.add("image.insert", [weak] {
    if (const auto self = weak.lock()) self->importFile(std::nullopt, true);
  }));
  // This command gets the acting session, so it works on the editor view in which it was called
  // and not on a fixed one.
  registrations.push_back(
      commands.addActing("attachment.openAtCursor", [weak](const home::ActingSession& acting) {
        const auto self = weak.lock();
        vardle::editor::BlockEditorView* view =
            self && self->hooks_.editorView ? self->hooks_.editorView(acting) : nullptr;
        if (!view) return;
        vardle::editor::EditorEngine& engine = view->controller().engine();
        if (!engine.selection()) return;
        if (const Json* asset = documents::caretAsset(engine.document(), *engine.selection()))
          self->openAssetMenu(Json(*asset), acting);
      }));
  return registrations;
}

// --- Import -----------------------------------------------------------------------

AsyncResult<void> AttachmentWiring::importFile(std::optional<std::string> droppedPath, bool image) {
  // Both commands and drops start here. The returned result completes when the import has ended in
  // whatever way, and it completes at once if no document can be edited.
  auto run = std::make_shared<Import>();
  run->image = image;
  run->droppedPath = std::move(droppedPath);
  const AsyncResult<void> result = run->done.result();
  const state::DocumentSessionPtr session = editableSession();
  if (!session) {
    run->done.complete();
    return result;
  }
  documents::DocumentEditor* editor = documents::editorOf(*session);
  // Remembered before a file dialog or the confirmation takes over; place() falls back to it when
  // the editor has no selection by then.
  importSelection_ = editor ? editor->controller().engine().selection() : std::nullopt;
  runImport(run);
  return result;
}

namespace {

// The import's own refusals read as they are written (the image check, the
// description, the source, a conflict); every other failure is described by
// its kind.
std::string describeImportFailure(home::HomeScreen& screen, const std::exception_ptr& failure) {
  // These refusals are recognised by their message text, so a new one with wording of its own has
  // to be added here or it is shown only as its general kind.
  static constexpr const char* kOwnRefusals[] = {image_asset::kImageSizeRefused,
                                                 image_asset::kImageKindRefused,
                                                 image_asset::kImageSizeUnreadable,
                                                 image_asset::kImageTooManyPixels,
                                                 kNoDescription,
                                                 kNotAFile,
                                                 kConflictedDocument};
  try {
    // An exception_ptr can be examined only by throwing it again. An Error with another message
    // leaves the handler normally and reaches describeError below, as do foreign exceptions.
    std::rethrow_exception(failure);
  } catch (const vardle::Error& error) {
    for (const char* own : kOwnRefusals)
      if (error.message() == own) return l10n::tr(own);
  } catch (...) {
  }
  return screen.describeError(failure);
}

}  // namespace

// Ends an import with a message. The run is completed even if no screen is left to show it.
void AttachmentWiring::fail(const std::shared_ptr<Import>& run, std::exception_ptr failure) {
  if (home::HomeScreen* screen = shown())
    screen->error(l10n::tr(
        kImportFailed, {l10n::tr(run->image ? "Bild" : "Anhang"), describeImportFailure(*screen, failure)}));
  run->done.complete();
}

// Saves the open document first, then settles which file to import. A failed save is reported,
// while a save that answers false ends the import without a message from here.
void AttachmentWiring::runImport(const std::shared_ptr<Import>& run) {
  std::weak_ptr<AttachmentWiring> weak = weak_from_this();
  const AsyncResult<bool> saved = hooks_.save();
  // The callback captures the result it waits for, because it reads the outcome from it.
  saved.whenReady([weak, run, saved] {
    const auto self = weak.lock();
    if (!self) return run->done.complete();
    if (saved.failure()) return self->fail(run, saved.failure());
    home::HomeScreen* screen = self->shown();
    const state::DocumentSessionPtr session = screen ? screen->documentSessions().active() : nullptr;
    if (!saved.get() || !session) return run->done.complete();
    // Taken after the save and not at the start, so it names the document that is active when the
    // file is chosen.
    run->documentId = session->id();
    if (run->droppedPath) {
      run->path = *run->droppedPath;
      run->name = AttachmentWiring::nameOfPath(run->path);
      return self->inspectSource(run);
    }
    if (!self->hooks_.chooseFile) return run->done.complete();
    self->hooks_.chooseFile(run->image, [weak, run](std::optional<ChosenImportFile> chosen) {
      // The file dialog may stay open for long, so the wiring and the screen are checked again; a
      // missing choice means the user cancelled.
      const auto live = weak.lock();
      if (!live || !chosen || !live->shown()) return run->done.complete();
      run->path = chosen->path;
      // A chooser may leave the name empty, in which case the path supplies it.
      run->name = AttachmentWiring::nameOfPath(chosen->name.empty() ? chosen->path : chosen->name);
      live->inspectSource(run);
    });
  });
}

// The image check (and, for every file, the regular-file test) before any
// dialog is shown.
void AttachmentWiring::inspectSource(const std::shared_ptr<Import>& run) {
  std::weak_ptr<AttachmentWiring> weak = weak_from_this();
  jobs::runJob(
      hooks_.loop,
      [files = hooks_.files, path = run->path, image = run->image]() -> std::int64_t {
        // The type test comes first, so the image check does not try to read a folder or a device.
        // For an image the size shown later is the length that the check reports, for other files
        // the size of the entry.
        const vardle::EntryStatus status = regularSource(*files, path);
        return image ? image_asset::inspectLocalImage(*files, path).length : status.size;
      },
      jobs::JobDone<std::int64_t>([weak, run](vardle::worker::Outcome<std::int64_t> size) {
        const auto self = weak.lock();
        if (!self) return run->done.complete();
        if (!size.ok()) return self->fail(run, size.error());
        self->confirm(run, size.get());
      }));
}

// Asks the user, saves once more and then stores. The image description starts out as the file
// name.
void AttachmentWiring::confirm(const std::shared_ptr<Import>& run, std::int64_t size) {
  home::HomeScreen* screen = shown();
  if (!screen) return run->done.complete();
  run->description = run->name;
  std::weak_ptr<AttachmentWiring> weak = weak_from_this();
  const AsyncResult<std::optional<std::string>> answer = confirmImport(
      screen, {.image = run->image, .name = run->name, .size = size, .description = run->description});
  answer.whenReady([weak, run, answer] {
    const auto self = weak.lock();
    // The last test but one is on the optional: nullopt is a cancelled dialog, while a confirmed
    // empty description passes here and is judged further down.
    if (!self || answer.failure() || !answer.get() || !self->shown()) return run->done.complete();
    run->description = *answer.get();
    // The document may have changed while the dialog was open. The second save writes that out
    // before the block is added, and appendInVault does nothing for a session that is still dirty.
    const AsyncResult<bool> saved = self->hooks_.save();
    saved.whenReady([weak, run, saved] {
      const auto live = weak.lock();
      if (!live) return run->done.complete();
      if (saved.failure()) return live->fail(run, saved.failure());
      if (!saved.get() || !live->shown()) return run->done.complete();
      // Only images need a description. One of blanks alone counts as empty and ends the import
      // with a message before anything is stored.
      if (run->image && vardle::text::trimmed(run->description).empty())
        return live->fail(run, std::make_exception_ptr(vardle::FormatError(kNoDescription)));
      live->store(run);
    });
  });
}

// Puts the file into the vault and then the block into the document. In this order a block does
// not refer to an asset that is yet to be written.
void AttachmentWiring::store(const std::shared_ptr<Import>& run) {
  const std::optional<std::string> vault = hooks_.vaultDirectory ? hooks_.vaultDirectory() : std::nullopt;
  if (!vault) return run->done.complete();
  std::weak_ptr<AttachmentWiring> weak = weak_from_this();
  jobs::runJob(
      hooks_.loop,
      [files = hooks_.files, vault = *vault, path = run->path, image = run->image]() {
        StoredImport stored;
        stored.asset = vardle::vault_asset::importVaultAssetFile(*files, vault, path);
        // The facts come from the stored copy and not from the source, which may have changed
        // since it was inspected. Width, height and media type thus belong to the bytes whose hash
        // the block names.
        if (image)
          stored.facts = image_asset::inspectLocalImage(
              *files, vardle::vault_asset::assetFile(vault, stored.asset.hash));
        return stored;
      },
      jobs::JobDone<StoredImport>([weak, run](vardle::worker::Outcome<StoredImport> stored) {
        const auto self = weak.lock();
        if (!self) return run->done.complete();
        if (!stored.ok()) return self->fail(run, stored.error());
        run->stored = stored.get();
        home::HomeScreen* screen = self->shown();
        const state::DocumentSessionPtr session = screen ? screen->documentSessions().active() : nullptr;
        // Another document (or none) is open now: the asset stays stored.
        if (!session || session->disposed() || session->id() != run->documentId) return run->done.complete();
        const std::string id = vardle::ids::newVaultId();
        // place() and appendInVault throw for a conflict, among other things. Catching it here
        // shows the message and completes the run, which would otherwise stay open.
        try {
          self->place(run, importedBlock(id, run->name, run->stored, run->description));
        } catch (...) {
          self->fail(run, std::current_exception());
        }
      }));
}

// Inserts the block through the editor if one is there and can be written to, otherwise straight
// into the vault. It uses the screen and the active session without testing them, so callers have
// to check both in the same step, as store() does.
void AttachmentWiring::place(const std::shared_ptr<Import>& run, const Json& block) {
  home::HomeScreen* screen = shown();
  const state::DocumentSessionPtr session = screen->documentSessions().active();
  documents::DocumentEditor* editor = documents::editorOf(*session);
  const std::string id = block["id"].asString();
  if (editor && !screen->busy() && !screen->vaultReadOnly()) {
    vardle::editor::EditorEngine& engine = editor->controller().engine();
    std::optional<vardle::editor::DocSelection> selection = engine.selection();
    // The current caret wins, then the one remembered when the import began, then the end of the
    // document.
    if (!selection) selection = importSelection_;
    // Without a caret the block goes to the end of the document, still
    // through the editor: a commit beside it would race with what is typed
    // there until the document is shown again.
    if ((!selection || !engine.document().isInTree(selection->extent.blockId)) &&
        !engine.document().rootBlockIds().empty()) {
      const vardle::editor::Block& last = engine.document().block(engine.document().rootBlockIds().back());
      // Behind the last character of the last root block: if that holds "Hallo", the caret is at
      // offset 5. A block that takes no text gets offset 0.
      selection =
          vardle::editor::DocSelection::collapsed({last.id(), last.acceptsText() ? last.length() : 0});
    }
    // Still false for a document without root blocks, which offers no place for a caret; that case
    // goes on to appendInVault.
    if (selection && engine.document().isInTree(selection->extent.blockId)) {
      JsonObject byId{{id, block}};
      editor->controller().run([&](vardle::editor::EditorEngine& inside) {
        // Selecting and inserting happen in one run of the controller, so the insertion finds
        // exactly this caret.
        inside.select(selection);
        editor_integration::insertPortableBlocks(inside, {id}, byId, false,
                                                 [this](const std::string& text) { notice(text); });
        return vardle::editor::TransactionPtr();
      });
      // The insertion can decline and report why through the notice, so only a block that arrived
      // in the tree leads to a save and to the focus in the main view. The run completes either
      // way.
      if (engine.document().isInTree(id)) {
        // The run does not wait for this save; the next file of a drop begins with a save of its
        // own.
        hooks_.save();
        if (hooks_.schedulePack) hooks_.schedulePack();
        if (vardle::editor::BlockEditorView* view =
                hooks_.editorView ? hooks_.editorView(home::ActingSession::mainView()) : nullptr)
          view->setFocus(Qt::OtherFocusReason);
      }
      return run->done.complete();
    }
  }
  appendInVault(run, block);
}

// Without a caret the block goes to the end of the document's single head,
// straight into the vault.
void AttachmentWiring::appendInVault(const std::shared_ptr<Import>& run, const Json& block) {
  home::HomeScreen* screen = shown();
  const state::DocumentSessionPtr session = screen->documentSessions().active();
  const std::shared_ptr<const vardle::VaultWriter> writer = screen->writer();
  const std::shared_ptr<const state::VaultContents> contents = hooks_.contents ? hooks_.contents() : nullptr;
  // Unsaved changes are not part of the head in the vault, and a commit on top of it would leave
  // them out. The import then ends without a block, and the asset stays stored.
  if (session->dirty || !writer || !contents || !contents->graph) return run->done.complete();
  const auto heads = contents->graph->heads(run->documentId);
  // The new revision gets exactly one parent. With two heads it would be unclear which one to
  // continue, and with none there is no state to append to.
  if (heads.size() != 1) throw vardle::StateError(kConflictedDocument);
  const std::string id = block["id"].asString();
  const Json state = withAppendedBlock(heads.front()->state(), id, block);
  const AsyncResult<std::string> committed =
      hooks_.commitState(*writer, state, {heads.front()->revisionHash()},
                         run->stored.facts ? "import_image" : "import_attachment");
  std::weak_ptr<AttachmentWiring> weak = weak_from_this();
  committed.whenReady([weak, run, committed, id] {
    const auto self = weak.lock();
    if (!self) return run->done.complete();
    if (committed.failure()) return self->fail(run, committed.failure());
    // The commit went past the editor, so the vault contents are read again before the document is
    // opened at the new block.
    const AsyncResult<void> reloaded = self->hooks_.reload();
    reloaded.whenReady([weak, run, reloaded, id] {
      const auto live = weak.lock();
      if (!live) return run->done.complete();
      if (reloaded.failure()) return live->fail(run, reloaded.failure());
      if (live->hooks_.schedulePack) live->hooks_.schedulePack();
      if (live->shown() && live->hooks_.openDocument) live->hooks_.openDocument(run->documentId, id);
      run->done.complete();
    });
  });
}

// --- Drops ------------------------------------------------------------------------

AsyncResult<void> AttachmentWiring::attachDroppedFiles(std::vector<std::string> paths) {
  // Refuses the whole drop if no document can be edited or there are too many files; exactly
  // kMostDroppedFiles is still accepted.
  AsyncPromise<void> done;
  const AsyncResult<void> result = done.result();
  if (!editableSession()) {
    notice(kNoEditableDocument);
    done.complete();
  } else if (paths.size() > kMostDroppedFiles) {
    notice(kTooManyFiles);
    done.complete();
  } else {
    // Starts the chain with the first file. The list is shared because the callbacks between the
    // files outlive this call.
    dropNext(std::make_shared<std::vector<std::string>>(std::move(paths)), 0, done);
  }
  return result;
}

// Handles one path and calls itself for the next, so only one confirmation dialog is open at a
// time. With a file, a folder and a file, the first is imported, the second gives a notice, the
// third is imported, and next = 3 completes the result. A refused or failed import does not stop
// the rest, but a vanished screen does.
void AttachmentWiring::dropNext(std::shared_ptr<std::vector<std::string>> paths, std::size_t next,
                                AsyncPromise<void> done) {
  if (next >= paths->size() || !shown()) return done.complete();
  const std::string& path = (*paths)[next];
  std::optional<vardle::EntryStatus> status;
  try {
    status = vardle::inspectEntry(*hooks_.files, path, false, "Inspect dropped file");
  } catch (...) {
    // An entry that cannot be inspected is treated like one that is no regular file: a notice,
    // then the next path.
    status.reset();
  }
  if (!status || status->type != vardle::EntryType::regularFile) {
    notice(kNotAFile);
    return dropNext(std::move(paths), next + 1, std::move(done));
  }
  const AsyncResult<void> imported = importFile(path, imageByName(path));
  std::weak_ptr<AttachmentWiring> weak = weak_from_this();
  imported.whenReady([weak, paths, next, done]() mutable {
    const auto self = weak.lock();
    if (!self) return done.complete();
    self->dropNext(std::move(paths), next + 1, std::move(done));
  });
}

// --- Preview, menu, opening -------------------------------------------------------

void AttachmentWiring::previewAttachment(const std::string& hash, std::int64_t length,
                                         const std::string& name, int initialPage) {
  const std::optional<std::string> vault = hooks_.vaultDirectory ? hooks_.vaultDirectory() : std::nullopt;
  if (!vault) return;
  std::weak_ptr<AttachmentWiring> weak = weak_from_this();
  // The ending of the name chooses between drawn pages and extracted text; case does not matter,
  // so "Plan.PDF" is drawn.
  if (vardle::text::lowerCase(name).ends_with(".pdf")) {
    // The verified bytes, drawn by the PDF program in a process of its own:
    // a damaged PDF cannot take the window with it.
    jobs::runJob(
        hooks_.loop,
        [files = hooks_.files, vault = *vault, hash, length, name, initialPage,
         program = hooks_.pdfProgramFolder] {
          const vardle::asset_text::VerifiedAssetBytes read = vardle::asset_text::readVerifiedAssetBytes(
              *files, vault, hash, length, vardle::asset_text::kLargestPreviewAsset);
          // Starts with the status of the read. Without bytes it stays that way, and the dialog
          // shows the reason instead of pages.
          PdfPreview preview{.name = name, .status = read.status, .firstPage = initialPage};
          if (read.bytes) {
            std::optional<std::vector<std::string>> pages =
                drawPdfPages(program, *read.bytes, initialPage, kDrawnPdfPages);
            if (pages)
              preview.pages = std::move(*pages);
            else
              preview.status = "invalid";
          }
          return preview;
        },
        jobs::JobDone<PdfPreview>([weak](vardle::worker::Outcome<PdfPreview> preview) {
          const auto self = weak.lock();
          home::HomeScreen* screen = self ? self->shown() : nullptr;
          if (!screen) return;
          // Only a job that threw ends up here; a file that is missing or unreadable by its status
          // still opens the dialog with that status.
          if (!preview.ok()) return screen->error(l10n::tr(kPreviewFailed));
          showPdfPreview(screen, preview.get());
        }));
    return;
  }
  jobs::runJob(
      hooks_.loop,
      [files = hooks_.files, vault = *vault, hash, length, name, program = hooks_.pdfProgramFolder] {
        // The program object lives inside the job, so it exists for as long as the extraction uses
        // it.
        ProcessPdfTextProgram pdf(pdfTextCommand(program));
        return vardle::asset_text::extractTextAsset({*files, pdf}, vault, hash, length, name, std::nullopt);
      },
      jobs::JobDone<vardle::asset_text::AssetText>(
          [weak, name](vardle::worker::Outcome<vardle::asset_text::AssetText> extracted) {
            const auto self = weak.lock();
            home::HomeScreen* screen = self ? self->shown() : nullptr;
            if (!screen) return;
            if (!extracted.ok()) return screen->error(l10n::tr(kPreviewFailed));
            TextPreview preview{.name = name, .status = extracted.get().status};
            if (preview.status == "ready") {
              // Only the shown text is limited, and the flag makes the dialog say so. Text of any
              // other status is not passed on.
              auto [text, shortened] = previewedText(extracted.get().text);
              preview.text = std::move(text);
              preview.shortened = shortened;
            }
            showTextPreview(screen, preview);
          }));
}

// Opens the preview for a block named from outside, such as a search hit with a page. It does
// nothing unless the document is the active one and the block is an attachment in its tree.
void AttachmentWiring::previewAttachmentBlock(const std::string& documentId, const std::string& blockId,
                                              int page) {
  home::HomeScreen* screen = shown();
  const state::DocumentSessionPtr session = screen ? screen->documentSessions().active() : nullptr;
  documents::DocumentEditor* editor =
      session && session->id() == documentId ? documents::editorOf(*session) : nullptr;
  if (!editor) return;
  const vardle::editor::EditorDocument& document = editor->controller().engine().document();
  // The tree test has to come first, because the id may belong to a block that no longer exists.
  if (!document.isInTree(blockId) || document.block(blockId).type() != "attachment") return;
  const Json* asset = document.block(blockId).attrs().find("asset");
  // The attributes come from stored documents, so presence and type of each value are tested
  // before it is read.
  const Json* hash = asset && asset->isObject() ? asset->find("hash") : nullptr;
  const Json* length = asset && asset->isObject() ? asset->find("length") : nullptr;
  const Json* name = asset && asset->isObject() ? asset->find("name") : nullptr;
  if (!hash || !hash->isString() || !length || !length->isInt() || !name || !name->isString()) return;
  previewAttachment(hash->asString(), length->asInt(), name->asString(), page);
}

std::optional<QRect> AttachmentWiring::menuAtCaret(double height, const home::ActingSession& acting) const {
  vardle::editor::BlockEditorView* view = hooks_.editorView ? hooks_.editorView(acting) : nullptr;
  if (!view) return std::nullopt;
  const std::optional<QRectF> caret = view->caretRect();
  if (!caret) return std::nullopt;
  // The caret is measured in the coordinates of the whole document: at top 900 with the bar at 700
  // it is 200 below the upper edge of the viewport, and that point is mapped to the screen.
  const int scroll = view->verticalScrollBar()->value();
  const QPoint topLeft =
      view->viewport()->mapToGlobal(QPoint(int(caret->left()), int(caret->top()) - scroll));
  return QRect(topLeft, QSize(1, int(height)));
}

// Shows the menu with preview and open at the caret. Without an anchor, for instance when the view
// has no caret, no menu appears.
void AttachmentWiring::openAssetMenu(const Json& asset, const home::ActingSession& acting) {
  const Json* hash = asset.isObject() ? asset.find("hash") : nullptr;
  const Json* length = asset.isObject() ? asset.find("length") : nullptr;
  const Json* name = asset.isObject() ? asset.find("name") : nullptr;
  if (!hash || !hash->isString() || !length || !length->isInt() || !name || !name->isString()) return;
  home::HomeScreen* screen = shown();
  const std::optional<QRect> anchor = menuAtCaret(kAssetMenuAnchorHeight, acting);
  if (!screen || !anchor) return;
  QWidget* window = screen->window();
  // The anchor is in screen coordinates, while the menu takes a rectangle relative to the window.
  const QRect local(window->mapFromGlobal(anchor->topLeft()), anchor->size());
  // The warning sign in the menu follows the same test that later decides whether openExternally
  // asks first.
  const bool confirm = attachment_policy::attachmentNeedsConfirmation(name->asString());
  ui::MMenuEntries entries{
      ui::MMenuItem{
          .value = QStringLiteral("preview"), .label = ui::trq("Vorschau"), .key = "asset-menu-preview"},
      ui::MMenuItem{.value = QStringLiteral("open"),
                    .label = ui::trq(confirm ? "Öffnen ⚠" : "Öffnen…"),
                    .key = "asset-menu-open"}};
  std::weak_ptr<AttachmentWiring> weak = weak_from_this();
  ui::showMMenu(window, local, std::move(entries), {},
                [weak, hash = hash->asString(), length = length->asInt(),
                 name = name->asString()](const QVariant& value) {
                  const auto self = weak.lock();
                  // A menu closed without a choice gives an invalid value.
                  if (!self || !self->shown() || !value.isValid()) return;
                  if (value.toString() == QLatin1String("preview"))
                    self->previewAttachment(hash, length, name);
                  if (value.toString() == QLatin1String("open")) self->openExternally(hash, length, name);
                });
}

// Writes the attachment out under a file name of its own and gives that copy to the desktop, so
// other programs do not work on the file in the vault. Names that need it go through the
// executable warning first.
void AttachmentWiring::openExternally(const std::string& hash, std::int64_t length, const std::string& name) {
  const std::optional<std::string> vault = hooks_.vaultDirectory ? hooks_.vaultDirectory() : std::nullopt;
  home::HomeScreen* screen = shown();
  if (!vault || !screen) return;
  std::weak_ptr<AttachmentWiring> weak = weak_from_this();
  // Captured by value throughout, because it may run from the answer of a dialog after this
  // function has returned.
  auto stage = [weak, vault = *vault, hash, length, name](const std::string& answer) {
    const auto self = weak.lock();
    if (!self || !self->shown()) return;
    std::string target;
    try {
      // A hash that is no digest is refused here, before any path is made.
      if (!vardle::ids::isLowerHexDigest(hash)) throw vardle::FormatError(jobs::kAttachmentBytesDoNotMatch);
      target = self->hooks_.openedAttachmentPath(hash, attachment_policy::safeAttachmentFileName(name));
    } catch (const vardle::FormatError&) {
      return self->notice(kAttachmentDamaged);
    } catch (...) {
      return self->notice(kAttachmentNotOpened);
    }
    jobs::stageAttachmentInWorker(
        self->hooks_.loop, vault, hash, length, target,
        jobs::JobDone<std::string>([weak, answer](vardle::worker::Outcome<std::string> staged) {
          const auto live = weak.lock();
          if (!live || !live->shown()) return;
          if (!staged.ok()) {
            try {
              // Both handlers return and a rethrow cannot fall through, so staged.get() below is
              // reached only after success.
              std::rethrow_exception(staged.error());
            } catch (const vardle::FormatError&) {
              return live->notice(kAttachmentDamaged);
            } catch (...) {
              return live->notice(kAttachmentNotOpened);
            }
          }
          if (answer == "reveal") return live->revealFolder(staged.get());
          if (!live->hooks_.openWithSystem) return live->notice(kNoOpener);
          live->hooks_.openWithSystem(staged.get(), [weak](bool opened) {
            if (const auto again = weak.lock(); again && !opened) again->notice(kNoOpener);
          });
        }));
  };
  // Files that need no confirmation skip the dialog and continue as if "open" had been chosen.
  if (!attachment_policy::attachmentNeedsConfirmation(name)) return stage("open");
  const AsyncResult<std::optional<std::string>> answer = askExecutable(screen, name);
  answer.whenReady([answer, stage] {
    if (answer.failure() || !answer.get()) return;
    stage(*answer.get());
  });
}

// A failure can arrive in two ways, thrown at once or handed to the callback later, and both end
// in the same notice.
void AttachmentWiring::revealFolder(const std::string& path) {
  if (!hooks_.reveal) return notice(kNotRevealed);
  std::weak_ptr<AttachmentWiring> weak = weak_from_this();
  try {
    hooks_.reveal(path, [weak](std::exception_ptr failure) {
      if (const auto self = weak.lock(); self && failure) self->notice(kNotRevealed);
    });
  } catch (...) {
    notice(kNotRevealed);
  }
}

// --- The program's seams ---------------------------------------------------------

namespace {

// The toolkit's file dialog over the window, images only when asked.
void chooseImportFile(QPointer<QWidget> place, bool imagesOnly,
                      std::function<void(std::optional<ChosenImportFile>)> done) {
  // The QPointer turns null when the widget is deleted, and a null screen arrives here the same
  // way. The answer is then the same as for a cancelled choice.
  if (!place) return done(std::nullopt);
  auto* dialog =
      new QFileDialog(place->window(), ui::trq(imagesOnly ? "Bild einfügen" : "Anhang hinzufügen"));
  dialog->setObjectName("attachment-file-dialog");
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  dialog->setFileMode(QFileDialog::ExistingFile);
  // The dialog is opened without blocking and nobody keeps a pointer to it, so it has to delete
  // itself.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  if (imagesOnly) dialog->setNameFilter(QStringLiteral("*.png *.jpg *.jpeg *.gif *.webp"));
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
    const QStringList chosen = dialog->selectedFiles();
    // Selected files can be present although the dialog was rejected, so the result is tested as
    // well.
    if (result != QDialog::Accepted || chosen.isEmpty()) return done(std::nullopt);
    const std::string path = chosen.front().toStdString();
    done(ChosenImportFile{lastPathComponent(path), path});
  });
  dialog->open();
}

}  // namespace

// Starts xdg-open with the file as a URL and reports whether it succeeded. Each way out calls done
// once: an address that cannot be formed, a missing opener, a failed start or the end of the
// process.
void openWithDesktop(const std::string& path, std::function<void(bool)> done) {
  const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  std::string address;
  try {
    address = vardle::bridge::platform_adapters::fileUrl(path);
  } catch (...) {
    return done(false);
  }
  if (opener.isEmpty()) return done(false);
  // Owned by the application and not by a screen, so closing the screen does not end the process
  // while it is still opening the file.
  auto* process = new QProcess(qApp);
  process->setProgram(opener);
  process->setArguments({QString::fromStdString(address)});
  process->setStandardInputFile(QProcess::nullDevice());
  QObject::connect(process, &QProcess::finished, process,
                   [process, done](int code, QProcess::ExitStatus status) {
                     // Deleted later, since the object is still sending the signal that runs this
                     // handler.
                     process->deleteLater();
                     done(status == QProcess::NormalExit && code == 0);
                   });
  QObject::connect(process, &QProcess::errorOccurred, process, [process, done](QProcess::ProcessError error) {
    // Qt reports a crash through both signals but a failed start through this one alone. Without
    // the test a crash would call done twice.
    if (error != QProcess::FailedToStart) return;
    process->deleteLater();
    done(false);
  });
  process->start();
}

// Asks the host to show the file in its folder, and opens the folder itself as a fallback. A null
// exception pointer passed to done means success.
void revealThroughChannel(const std::shared_ptr<vardle::bridge::HostChannels>& channels,
                          const std::string& path, std::function<void(std::exception_ptr)> done) {
  auto folderOpened = [path] {
    const std::size_t slash = path.rfind('/');
    // The folder is the path up to the last slash: for "/a/b/c.txt" it is "/a/b", and the file is
    // not marked in it.
    const QString folder = QString::fromStdString(slash == std::string::npos ? path : path.substr(0, slash));
    return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
  };
  if (!channels)
    return done(folderOpened() ? nullptr : std::make_exception_ptr(vardle::StateError("Not shown")));
  channels->invoke("vardle/folders", {"reveal", Json(path)},
                   [done, folderOpened](vardle::bridge::ChannelReply reply) {
                     using Kind = vardle::bridge::ChannelReply::Kind;
                     if (reply.kind() == Kind::value) return done(nullptr);
                     // Only a host without a handler leads to the fallback. An error from an
                     // existing handler is passed on with its message.
                     if (reply.kind() == Kind::noHandler && folderOpened()) return done(nullptr);
                     done(std::make_exception_ptr(vardle::StateError(reply.message())));
                   });
}

// Completes the hooks that depend only on the running program and returns them; the screen,
// saving, committing and the editor view have to be in links already. The container is captured as
// a plain pointer, so the context must outlive the hooks.
AttachmentHooks programAttachmentHooks(app::AppContext& context, AttachmentHooks links) {
  state::Container* container = &context.container();
  links.files = vardle::FileSystem::posix();
  links.loop = context.services().uiExecutor;
  // Reads the session on each call, so after a change of vault the next step gets the new
  // directory. Without an open vault it answers nullopt.
  links.vaultDirectory = [container]() -> std::optional<std::string> {
    const state::VaultSessionPtr vault = container->read(state::vault_session::vaultSessionProvider);
    return vault ? std::optional<std::string>(vault->directory()) : std::nullopt;
  };
  links.contents = [container]() -> std::shared_ptr<const state::VaultContents> {
    const state::VaultSessionPtr vault = container->read(state::vault_session::vaultSessionProvider);
    return vault ? vault->sharedContents() : nullptr;
  };
  links.openedAttachmentPath = [store = context.services().deviceStore](const std::string& hash,
                                                                        const std::string& name) {
    // A StateError and no FormatError, so openExternally reports that the file was not opened and
    // does not call it damaged.
    if (!store) throw vardle::StateError("No device folder");
    return store->openedAttachmentPath(hash, name);
  };
  // Copies the screen hook at this moment; one set in links afterwards would not be seen here.
  links.chooseFile = [screen = links.screen](bool imagesOnly,
                                             std::function<void(std::optional<ChosenImportFile>)> done) {
    home::HomeScreen* shownScreen = screen ? screen() : nullptr;
    chooseImportFile(QPointer<QWidget>(shownScreen), imagesOnly, std::move(done));
  };
  links.openWithSystem = [](const std::string& path, std::function<void(bool)> done) {
    openWithDesktop(path, std::move(done));
  };
  links.reveal = [channels = context.services().hostChannels](const std::string& path,
                                                              std::function<void(std::exception_ptr)> done) {
    revealThroughChannel(channels, path, std::move(done));
  };
  // The PDF program is looked up next to the running executable; pdfTextCommand adds its file
  // name. applicationDirPath gives an absolute path, which the process runner requires.
  links.pdfProgramFolder = QCoreApplication::applicationDirPath().toStdString();
  return links;
}

}  // namespace qavro::host
