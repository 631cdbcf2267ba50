#pragma once

// The window's copy, cut and paste: blocks keep their structure between
// documents and vaults, other programs get HTML and plain text.
//
// Copy and cut (`copy`, the commands "edit.copy" / "edit.cut" and the
// editor's own keys):
//   - ignored (false) without a selection, with a collapsed one, when the
//     editor is not an open one or no vault graph is loaded; a cut also
//     while an operation runs, in a read-only vault or a read-only editor;
//   - documents::selectionBlocks gives the blocks, roots and text,
//     documents::blocksToHtml the HTML; the structured fragment
//     (clipboard_fragment::buildClipboardFragment with the document's `id`
//     and the vault's id) is left out when the document has no string id;
//   - a fragment that paste could not read back (over kMaxTextUnits of
//     text, kMaxBlocks blocks or kMaxLevel levels below the roots) refuses a
//     cut with kCutTooLarge (nothing written, nothing removed); a copy then
//     writes only HTML and text and says kCopiedWithoutStructure;
//   - the payload (empty HTML and text left out) is written to the
//     clipboard. A cut removes the selection only once the write has
//     succeeded, and only while the editor is still the open one, its
//     document unchanged since the copy and the vault still writable
//     (kCutDocumentChanged otherwise); a failed write leaves the document
//     as it was and says kCutWriteFailed (a copy: kCopyWriteFailed);
//   - removal, in one editor run: a selection that starts inside its first
//     block, ends before the end of its last block's text, or whose roots
//     are not all text blocks is deleted as Backspace does; otherwise the
//     root subtrees are removed in one transaction and the caret goes to
//     the start of the next text block after them, else of the one before
//     the first root, else into a new empty paragraph put first.
//
// Paste (`paste`, "edit.paste" and the editor's own key): ignored (false)
// without a selection, while an operation runs, in a read-only vault or
// editor or without a vault; otherwise the clipboard is read and the first of these
// that applies is done:
//   1. non-empty text and the caret's block is a code block: the text goes
//      in as typed;
//   2. a fragment clipboard_fragment::parseClipboardFragment accepts:
//      materialised with ids kept only for a cut of the same vault whose
//      ids no live document holds (the open editor's own document as it is
//      now; any other only through `sources.heldElsewhere`), inserted
//      through insertPortableBlocks (flowing text only with new ids); a cut
//      from another document that got new ids says kPastedAsCopy;
//   3. files: `files` and `temporaryFiles` go to `sources.attachFiles`;
//      afterwards the temporary files are deleted, but only regular files
//      (never links) directly inside `sources.pastedImagesFolder`;
//   4. non-blank HTML: `sources.parseHtml` (off the user-interface thread)
//      gives blocks; inserted through insertPortableBlocks with flowing
//      text, then their web addresses linked (`sources.autoLinkBetween`).
//      A failure or no blocks goes on with 5;
//   5. non-empty text: paragraphs, one per line (CR LF and a lone CR count
//      as line breaks), inserted at the selection, then linked.
// Every step that touches the editor checks first that it is still alive
// and still the open editor: a paste that answers after the user switched
// documents changes neither document (only the file import acts on the
// document open then).
//
// Messages go to `sources.notice` translated. Threads: user-interface
// thread; `sources.parseHtml` answers there.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_editor_core/position.h"
#include "vardle_platform_bridge/outcome.h"
#include "vardle_platform_bridge/rich_clipboard.h"
#include "vardle_storage/file_system/file_system.h"

namespace qavro::documents {
class DocumentEditor;
}

namespace qavro::editor_integration {

inline constexpr char kCutWriteFailed[] =
    "Ausschneiden nicht möglich: Die Zwischenablage konnte nicht beschrieben werden. Das Dokument "
    "bleibt unverändert.";
inline constexpr char kCopyWriteFailed[] =
    "Kopieren nicht möglich: Die Zwischenablage konnte nicht beschrieben werden.";
inline constexpr char kCutTooLarge[] =
    "Ausschneiden nicht möglich: Die Auswahl ist zu groß. Bitte in kleineren Teilen verschieben.";
inline constexpr char kCopiedWithoutStructure[] =
    "Die Auswahl ist zu groß für Blöcke: Nur Text und HTML wurden kopiert.";
inline constexpr char kCutDocumentChanged[] =
    "Ausschneiden abgebrochen: Das Dokument wurde inzwischen geändert. Die Auswahl liegt in der "
    "Zwischenablage.";
inline constexpr char kPastedAsCopy[] =
    "Als Kopie eingefügt. Zum Verschieben mit erhaltenen Links „In anderes Dokument auslagern“ nutzen.";

// Blocks made from pasted HTML: block maps by id and the top-level ids.
struct PastedBlocks {
  vardle::JsonObject blocksById;
  std::vector<std::string> rootIds;
};

struct RichClipboardSources {
  // Whether the editor is the editor of a document session shown now (the
  // main view's or the second view's) (required).
  std::function<bool(const documents::DocumentEditor& editor)> isOpen;
  std::function<bool()> busy;      // an operation runs; empty: false
  std::function<bool()> readOnly;  // empty: false
  // The loaded vault's id; none without a vault or its graph (required).
  std::function<std::optional<std::string>()> vaultId;
  // The clipboard (required).
  std::function<void(vardle::bridge::Done<vardle::bridge::RichClipboardData>)> read;
  std::function<void(const vardle::bridge::RichClipboardData&, vardle::bridge::Done<vardle::bridge::Nothing>)>
      write;
  // A test whether a live document of the vault other than `documentId`
  // holds a block id, made once per paste; empty: nobody else does.
  std::function<std::function<bool(std::string_view)>(const std::string& documentId)> heldElsewhere;
  // Imports the files as attachments and images; `done` runs once it has
  // ended, also after a failure. Empty: files are not pasted.
  std::function<void(std::vector<std::string> paths, std::function<void()> done)> attachFiles;
  // Blocks of the HTML, made away from the user-interface thread. Empty:
  // HTML is skipped.
  std::function<void(std::string html, vardle::bridge::Done<PastedBlocks> done)> parseHtml;
  // Links the web addresses between the two positions. Empty: none.
  std::function<void(documents::DocumentEditor& editor, const vardle::editor::DocPosition& start,
                     const vardle::editor::DocPosition& end)>
      autoLinkBetween;
  std::function<void(const std::string& message)> notice;
  // Temporary files are deleted through it, only from this folder.
  vardle::SharedFileSystem files = vardle::FileSystem::posix();
  std::string pastedImagesFolder;
  // Ids of pasted copies; empty: fresh random ids.
  std::function<std::string()> newId;
};

class RichClipboard : public std::enable_shared_from_this<RichClipboard> {
 public:
  static std::shared_ptr<RichClipboard> create(RichClipboardSources sources);
  RichClipboard(const RichClipboard&) = delete;
  RichClipboard& operator=(const RichClipboard&) = delete;

  // True when the event was handled (see above).
  bool copy(documents::DocumentEditor& editor, bool cut);
  bool paste(documents::DocumentEditor& editor);

  // Whether `path` is a temporary file paste may delete: a regular file
  // (not a link) directly inside the pasted-images folder.
  bool deletableTemporaryFile(const std::string& path) const;

 private:
  explicit RichClipboard(RichClipboardSources sources);
  struct Copied;
  struct Pasting;
  void finishCut(const std::shared_ptr<Copied>& copied);
  void pasteRead(const std::shared_ptr<Pasting>& pasting, const vardle::bridge::RichClipboardData& data);
  void pasteFragment(documents::DocumentEditor& editor, const vardle::Json& fragment);
  void pasteFiles(const vardle::bridge::RichClipboardData& data);
  void pasteHtml(const std::shared_ptr<Pasting>& pasting, const vardle::bridge::RichClipboardData& data);
  void pasteText(const std::shared_ptr<Pasting>& pasting, const vardle::bridge::RichClipboardData& data);
  documents::DocumentEditor* stillOpen(const std::shared_ptr<Pasting>& pasting) const;
  bool writable() const;
  void say(const char* german) const;

  RichClipboardSources sources_;
};

// Plain text as paste puts it in: CR LF and lone CR become LF.
std::u16string pastedLines(std::u16string_view text);

}  // namespace qavro::editor_integration
