/*
 * Copies, cuts and pastes document blocks through a clipboard that answers by callback. A copy
 * offers one selection as HTML, plain text and a structured fragment; a cut does the same and
 * removes the blocks only once the write has succeeded and the document is still as it was. A
 * paste reads the clipboard first and then settles on one form: plain text inside a code block,
 * else the fragment, else files, else HTML, else plain text. The editor may close while an answer
 * is pending, so callbacks hold the clipboard object weakly and test the editor's life token
 * before they use its raw pointer.
 */
#include "desktop_editor_integration/rich_clipboard.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "desktop_documents/document_editor.h"
#include "desktop_documents/selection_blocks.h"
#include "desktop_editor_integration/portable_blocks.h"
#include "desktop_i18n/l10n.h"
#include "vardle_domain/clipboard_fragment.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"
#include "vardle_domain/json_text.h"
#include "vardle_domain/outside_text.h"
#include "vardle_domain/utf16.h"
#include "vardle_editor_core/block_commands.h"
#include "vardle_editor_core/engine.h"
#include "vardle_editor_core/errors.h"
#include "vardle_editor_core/fragment.h"
#include "vardle_editor_core/operations.h"
#include "vardle_editor_core/text_editing.h"

namespace qavro::editor_integration {

namespace {

using vardle::Json;
using vardle::JsonArray;
using vardle::JsonObject;
using vardle::bridge::Nothing;
using vardle::bridge::Outcome;
using vardle::bridge::RichClipboardData;
namespace ed = vardle::editor;
namespace fragment = vardle::clipboard_fragment;

// Whether paste could read the fragment back: at most kMaxBlocks blocks, at
// most kMaxLevel levels below the roots, at most kMaxTextUnits of text.
bool readableFragment(const documents::SelectedBlocks& selected, const std::string& text) {
  if (selected.blocksById.size() > fragment::kMaxBlocks) return false;
  // The text is UTF-8, but the limit counts UTF-16 units, so an "ä" counts as one although it
  // takes two bytes.
  if (vardle::utf16::length(text) > fragment::kMaxTextUnits) return false;
  // Walks the tree with its own stack, each block carrying its level. Roots start at 0, so a block
  // at exactly kMaxLevel still passes. The pointers lead into selected.blocksById, which must not
  // change during the walk.
  std::vector<std::pair<const Json*, std::size_t>> stack;
  for (const std::string& root : selected.rootIds)
    if (const Json* map = selected.blocksById.find(root)) stack.emplace_back(map, 0);
  while (!stack.empty()) {
    const auto [map, level] = stack.back();
    stack.pop_back();
    if (level > fragment::kMaxLevel) return false;
    const Json& children = (*map)["children"];
    if (!children.isArray()) continue;
    // Child ids that are not strings or have no entry in the map are skipped, not treated as
    // unreadable.
    for (const Json& child : children.asArray())
      if (const Json* below = child.isString() ? selected.blocksById.find(child.asString()) : nullptr)
        stack.emplace_back(below, level + 1);
  }
  return true;
}

Json idList(const std::vector<std::string>& ids) {
  JsonArray list;
  list.reserve(ids.size());
  for (const std::string& id : ids)
    list.push_back(Json(id));
  return Json(std::move(list));
}

// Anything but an array gives an empty list, and entries that are not strings are dropped.
std::vector<std::string> idsOf(const Json& list) {
  std::vector<std::string> ids;
  if (!list.isArray()) return ids;
  for (const Json& id : list.asArray())
    if (id.isString()) ids.push_back(id.asString());
  return ids;
}

// Without a string id a copy leaves out the structured form, and a paste treats the fragment as
// coming from another document.
std::optional<std::string> documentIdOf(const documents::DocumentEditor& editor) {
  const Json& id = editor.source()["id"];
  return id.isString() ? std::optional<std::string>(id.asString()) : std::nullopt;
}

// Fresh random ids for the copies of one paste, their random bytes drawn
// for 256 ids at a time rather than one call per id.
std::function<std::string()> batchedVaultIds() {
  struct Pool {
    std::array<std::uint8_t, 16 * 256> bytes{};
    // 256 means the pool is used up, so the very first call fills it.
    std::size_t next = 256;
  };
  // The pool is shared because a std::function may be copied: with a pool held by value, each copy
  // would hand out the same ids again.
  auto pool = std::make_shared<Pool>();
  return [pool] {
    if (pool->next == 256) {
      vardle::ids::secureRandomBytes(pool->bytes.data(), pool->bytes.size());
      pool->next = 0;
    }
    std::array<std::uint8_t, 16> one{};
    // Each id takes its own 16 bytes: with next at 3 it reads bytes 48 to 63, and next moves on to
    // 4.
    std::copy_n(pool->bytes.begin() + static_cast<std::ptrdiff_t>(16 * pool->next++), one.size(),
                one.begin());
    return vardle::ids::uuidFromBytes(one, 4);
  };
}

bool isBlank(const std::string& text) { return vardle::text::trimEcmaSpace(text).empty(); }

// Removes the cut selection in one editor run (see the header).
void removeSelection(documents::DocumentEditor& editor, const ed::DocSelection& selection,
                     const std::vector<std::string>& roots) {
  const ed::EditorDocument& document = editor.document();
  const auto [start, end] = ed::orderedRange(document, selection);
  // Whole blocks are removed only if the selection starts at offset 0, ends at the last block's
  // full length and has nothing but text blocks as roots. Starting at offset 2 of the first block,
  // for example, already makes it partial, and the editor's ordinary delete takes over.
  const bool partial = roots.empty() || start.offset > 0 ||
                       end.offset < document.block(end.blockId).length() ||
                       std::any_of(roots.begin(), roots.end(),
                                   [&](const std::string& id) { return !document.block(id).isText(); });
  if (partial) {
    editor.controller().run([](ed::EditorEngine& engine) { return ed::deleteBackward(engine); });
    return;
  }
  // The neighbours are looked up before anything is removed: the one after
  // the last root's subtree, else the one before the first root.
  const std::vector<std::string> lastSubtree = document.subtree(roots.back());
  const ed::Block* neighbour = ed::textNeighbour(document, lastSubtree.back(), 1);
  if (!neighbour) neighbour = ed::textNeighbour(document, roots.front(), -1);
  // The id is copied out because the neighbour pointer belongs to the document that the
  // transaction below changes.
  const std::optional<std::string> caret =
      neighbour ? std::optional<std::string>(neighbour->id()) : std::nullopt;
  editor.controller().run([&](ed::EditorEngine& engine) {
    return engine.edit([&](ed::TransactionBuilder& builder) -> std::optional<ed::DocSelection> {
      // Removals and the new caret go into one edit, so the caret never points at a removed block
      // in between.
      for (const std::string& root : roots)
        builder.add<ed::RemoveSubtree>(root);
      if (caret) return ed::DocSelection::collapsed({*caret, 0});
      // No text block is left next to the cut, so an empty paragraph is inserted to give the caret
      // a place.
      const std::string id = engine.newId();
      builder.add<ed::InsertSubtree>(std::nullopt, 0, std::vector<ed::Block>{ed::Block(id, "paragraph")});
      return ed::DocSelection::collapsed({id, 0});
    });
  });
}

}  // namespace

// Turns both "\r\n" and a lone "\r" into one "\n", so "a\r\nb\rc" becomes "a\nb\nc".
std::u16string pastedLines(std::u16string_view text) {
  std::u16string lines;
  lines.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'\r') {
      lines.push_back(text[i]);
      continue;
    }
    lines.push_back(u'\n');
    // Only a "\n" directly after the "\r" is swallowed, so "\r\r\n" still gives two line breaks.
    if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
  }
  return lines;
}

// What a copy needs once the clipboard has answered.
struct RichClipboard::Copied {
  documents::DocumentEditor* editor;
  // The raw editor pointer may be followed only while this token has not expired.
  std::weak_ptr<const bool> life;
  // Selection and revision are compared with the editor's current ones before a cut removes
  // anything.
  ed::DocSelection selection;
  std::int64_t revision;
  std::vector<std::string> roots;
};

// The editor a paste started on.
struct RichClipboard::Pasting {
  documents::DocumentEditor* editor;
  std::weak_ptr<const bool> life;
};

// The callbacks use weak_from_this, which works only for an object owned by a shared_ptr, so
// instances are made here.
std::shared_ptr<RichClipboard> RichClipboard::create(RichClipboardSources sources) {
  return std::shared_ptr<RichClipboard>(new RichClipboard(std::move(sources)));
}

RichClipboard::RichClipboard(RichClipboardSources sources) : sources_(std::move(sources)) {
  // These four hooks are called without a test further on. Others, such as busy, notice or
  // parseHtml, may be empty and are tested where they are used.
  if (!sources_.isOpen || !sources_.vaultId || !sources_.read || !sources_.write)
    throw vardle::ArgumentError("The rich clipboard needs its editor, vault and clipboard");
}

// A missing hook counts as "not busy" or "not read-only".
bool RichClipboard::writable() const {
  return !(sources_.busy && sources_.busy()) && !(sources_.readOnly && sources_.readOnly());
}

void RichClipboard::say(const char* german) const {
  if (sources_.notice) sources_.notice(l10n::tr(german));
}

// True means the request was dealt with here, even if a cut is refused as too large. It says
// nothing about the write itself, whose failure is reported later through the notice.
bool RichClipboard::copy(documents::DocumentEditor& editor, bool cut) {
  const std::optional<ed::DocSelection> selection = editor.selection();
  if (!selection || selection->isCollapsed() || !sources_.isOpen(editor)) return false;
  const std::optional<std::string> vaultId = sources_.vaultId();
  // Only a cut needs a writable editor; copying works in a read-only one too.
  if (!vaultId || (cut && (!writable() || editor.engine().readOnly()))) return false;

  documents::SelectedBlocks selected;
  try {
    selected = documents::selectionBlocks(editor.document(), *selection);
  } catch (const ed::DocumentInvariantError&) {
    return false;  // a selection the document no longer holds
  }
  RichClipboardData data;
  // A form that comes out empty stays unset instead of being written as an empty string.
  if (std::string html = documents::blocksToHtml(selected.rootIds, selected.blocksById); !html.empty())
    data.html = std::move(html);
  if (!selected.text.empty())
    data.text = vardle::text::decodeUtf8Lenient(vardle::utf16::toUtf8(selected.text));
  if (const std::optional<std::string> documentId = documentIdOf(editor)) {
    std::string structured = vardle::json_text::compact(fragment::buildClipboardFragment(
        Json(selected.blocksById), cut, idList(selected.rootIds), *documentId, *vaultId));
    // The check runs on the finished compact text, which is what a later paste has to parse.
    if (readableFragment(selected, structured)) {
      data.structured = std::move(structured);
    } else if (cut) {
      // A cut that paste could not bring back would lose the blocks.
      say(kCutTooLarge);
      return true;
    } else {
      say(kCopiedWithoutStructure);
    }
  }

  // Taken before the write starts, so that finishCut can tell whether the document or selection
  // moved while the clipboard was working.
  auto copied = std::make_shared<Copied>(
      Copied{&editor, editor.lifeToken(), *selection, editor.document().revision(), selected.rootIds});
  // If this object is gone when the answer comes, nothing more happens and the blocks of a cut
  // stay in the document.
  sources_.write(data, [weak = weak_from_this(), copied, cut](Outcome<Nothing> written) {
    const auto self = weak.lock();
    if (!self) return;
    if (!written.ok()) return self->say(cut ? kCutWriteFailed : kCopyWriteFailed);
    if (cut) self->finishCut(copied);
  });
  return true;
}

// Second half of a cut, run after a successful write. If the document went from revision 7 to 8
// meanwhile, or the selection moved, the blocks stay and a notice is given; the clipboard content
// is already written by then.
void RichClipboard::finishCut(const std::shared_ptr<Copied>& copied) {
  // The token is tested first because every later condition follows the pointer.
  documents::DocumentEditor* editor = copied->life.expired() ? nullptr : copied->editor;
  if (!editor || !sources_.isOpen(*editor) || !writable() || editor->engine().readOnly() ||
      editor->document().revision() != copied->revision || editor->selection() != copied->selection)
    return say(kCutDocumentChanged);
  removeSelection(*editor, copied->selection, copied->roots);
}

// True means only that a read was requested. A failed read ends the paste without a notice.
bool RichClipboard::paste(documents::DocumentEditor& editor) {
  if (!editor.selection() || !writable() || editor.engine().readOnly() || !sources_.vaultId()) return false;
  auto pasting = std::make_shared<Pasting>(Pasting{&editor, editor.lifeToken()});
  sources_.read([weak = weak_from_this(), pasting](Outcome<RichClipboardData> read) {
    const auto self = weak.lock();
    if (!self || !read.ok()) return;
    self->pasteRead(pasting, read.get());
  });
  return true;
}

documents::DocumentEditor* RichClipboard::stillOpen(const std::shared_ptr<Pasting>& pasting) const {
  // The order matters: isOpen gets a reference to the editor, which must not be formed once the
  // token has expired.
  if (pasting->life.expired() || !sources_.isOpen(*pasting->editor)) return nullptr;
  return pasting->editor;
}

void RichClipboard::pasteRead(const std::shared_ptr<Pasting>& pasting, const RichClipboardData& data) {
  const bool hasText = data.text && !data.text->empty();
  if (documents::DocumentEditor* editor = stillOpen(pasting); editor && hasText) {
    const ed::Block* block = editor->blockAt();
    // Inside a code block the plain text wins over every richer form, so no blocks are pasted into
    // code.
    if (block && block->type() == "code") {
      const std::u16string text = vardle::utf16::fromUtf8(*data.text);
      editor->controller().run([&](ed::EditorEngine& engine) { return ed::insertText(engine, text); });
      return;
    }
  }
  // Once the fragment parses, the paste ends in this branch, even if the editor has closed; no
  // other form is tried.
  if (const Json parsed = fragment::parseClipboardFragment(data.structured); parsed.isObject()) {
    if (documents::DocumentEditor* editor = stillOpen(pasting)) pasteFragment(*editor, parsed);
    return;
  }
  if (!data.files.empty() || !data.temporaryFiles.empty()) return pasteFiles(data);
  // HTML that holds nothing but white space, or a missing parser, falls through to plain text.
  if (data.html && !isBlank(*data.html) && sources_.parseHtml) return pasteHtml(pasting, data);
  pasteText(pasting, data);
}

void RichClipboard::pasteFragment(documents::DocumentEditor& editor, const Json& parsed) {
  const std::optional<std::string> vaultId = sources_.vaultId();
  if (!vaultId) return;
  const std::optional<std::string> documentId = documentIdOf(editor);
  const bool sameDocument = documentId && parsed["sourceDocumentId"].asString() == *documentId;
  std::function<bool(std::string_view)> elsewhere;
  if (sameDocument && sources_.heldElsewhere) elsewhere = sources_.heldElsewhere(*documentId);
  const ed::EditorDocument& document = editor.document();
  // Tells which ids the pasted blocks may not keep. From another document every id counts as
  // taken. In the same document, a block b1 that was cut is free as long as nothing else holds it;
  // with b1 back in the document, a second paste finds it taken.
  const auto inUse = [&](std::string_view id) {
    if (!sameDocument || document.maybeBlock(id) != nullptr) return true;
    return elsewhere && elsewhere(id);
  };
  const fragment::MaterializedFragment blocks = fragment::materializeClipboardFragment(
      parsed, inUse, *vaultId, sources_.newId ? sources_.newId : batchedVaultIds());
  const std::vector<std::string> roots = idsOf(blocks.rootBlockIds);
  try {
    editor.controller().run([&](ed::EditorEngine& engine) {
      insertPortableBlocks(engine, roots, blocks.blocksById.asObject(), !blocks.keptIds,
                           [this](const std::string& text) {
                             if (sources_.notice) sources_.notice(text);
                           });
    });
  } catch (const vardle::FormatError&) {
    // Rejected blocks end the paste here; unlike pasteHtml, there is no fallback to the plain
    // text.
    return;
  } catch (const vardle::TypeError&) {
    return;
  }
  if (parsed["mode"].asString() == "cut" && !blocks.keptIds && !sameDocument) say(kPastedAsCopy);
}

// True only for a regular file lying directly in the folder for pasted images, judged by comparing
// path text and then asking for the file's type.
bool RichClipboard::deletableTemporaryFile(const std::string& path) const {
  std::string folder = sources_.pastedImagesFolder;
  // Trailing slashes go, so "/tmp/p/" and "/tmp/p" compare alike.
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  if (folder.empty() || path.size() <= folder.size() + 1) return false;
  // The slash after the folder name must match too, otherwise "/tmp/p2/a.png" would pass for the
  // folder "/tmp/p".
  if (path.compare(0, folder.size(), folder) != 0 || path[folder.size()] != '/') return false;
  const std::string_view name = std::string_view(path).substr(folder.size() + 1);
  if (name.find('/') != std::string_view::npos || name == "." || name == "..") return false;
  try {
    const std::optional<vardle::EntryStatus> status = sources_.files->linkStatus(path);
    return status && status->type == vardle::EntryType::regularFile;
  } catch (const std::exception&) {
    // A status that cannot be read counts as not deletable.
    return false;
  }
}

void RichClipboard::pasteFiles(const RichClipboardData& data) {
  std::vector<std::string> paths = data.files;
  paths.insert(paths.end(), data.temporaryFiles.begin(), data.temporaryFiles.end());
  // The list is copied because the attaching side may call this long after the clipboard data is
  // gone. Only temporary files are in it; files the user copied are never removed.
  auto removeTemporary = [weak = weak_from_this(), temporary = data.temporaryFiles] {
    const auto self = weak.lock();
    if (!self) return;
    for (const std::string& path : temporary) {
      if (!self->deletableTemporaryFile(path)) continue;
      try {
        self->sources_.files->remove(path);
      } catch (const std::exception&) {
        // A file that cannot be removed stays; the host clears old ones.
      }
    }
  };
  // With nobody to attach them, the temporary files have no further use and are cleared at once.
  if (!sources_.attachFiles) return removeTemporary();
  sources_.attachFiles(std::move(paths), std::move(removeTemporary));
}

void RichClipboard::pasteHtml(const std::shared_ptr<Pasting>& pasting, const RichClipboardData& data) {
  // The data is captured by value because the text fallback needs it after this method has
  // returned.
  sources_.parseHtml(*data.html, [weak = weak_from_this(), pasting, data](Outcome<PastedBlocks> parsed) {
    const auto self = weak.lock();
    if (!self) return;
    // Parsing may take a while, so the editor is tested again before anything is inserted.
    documents::DocumentEditor* editor = self->stillOpen(pasting);
    if (!editor) return;
    if (!parsed.ok() || parsed.get().rootIds.empty()) return self->pasteText(pasting, data);
    const PastedBlocks& blocks = parsed.get();
    std::optional<InsertedRange> range;
    try {
      range = editor->controller().run([&](ed::EditorEngine& engine) {
        return insertPortableBlocks(engine, blocks.rootIds, blocks.blocksById, true,
                                    [&self](const std::string& text) {
                                      if (self->sources_.notice) self->sources_.notice(text);
                                    });
      });
    } catch (const vardle::FormatError&) {
      return self->pasteText(pasting, data);
    } catch (const vardle::TypeError&) {
      return self->pasteText(pasting, data);
    }
    if (!self->sources_.autoLinkBetween) return;
    if (range) return self->sources_.autoLinkBetween(*editor, range->start, range->extent);
    // Without a range each root is linked on its own, skipping those that are no longer in the
    // tree or hold no text.
    for (const std::string& id : blocks.rootIds) {
      const ed::Block* block = editor->document().maybeBlock(id);
      if (!block || !editor->document().isInTree(id) || !block->acceptsText()) continue;
      self->sources_.autoLinkBetween(*editor, {id, 0}, {id, block->length()});
      // The hook runs foreign code that may close the editor, so it is tested before the next root
      // is looked up.
      if (!self->stillOpen(pasting)) return;
    }
  });
}

void RichClipboard::pasteText(const std::shared_ptr<Pasting>& pasting, const RichClipboardData& data) {
  documents::DocumentEditor* editor = stillOpen(pasting);
  if (!editor || !data.text || data.text->empty()) return;
  const ed::Fragment lines = ed::Fragment::plain(pastedLines(vardle::utf16::fromUtf8(*data.text)));
  const std::optional<ed::DocSelection> before = editor->selection();
  // The start is taken before the insert moves the selection. Afterwards the selection's extent
  // marks the end, and links are looked for between the two.
  const std::optional<ed::DocPosition> start = editor->startOf(before);
  editor->controller().run([&](ed::EditorEngine& engine) { return ed::insertFragment(engine, lines); });
  const std::optional<ed::DocSelection> after = editor->selection();
  if (start && after && sources_.autoLinkBetween) sources_.autoLinkBetween(*editor, *start, after->extent);
}

}  // namespace qavro::editor_integration
