/*
 * Drives RichClipboard through copy, cut and paste, using real document editors and a clipboard
 * kept in memory. A Rig owns both editors and hands RichClipboard callbacks that read the Rig's
 * fields, so a test changes what the host reports by changing a field. Copy puts a structured
 * fragment, HTML and plain text on the fake clipboard; paste takes the fragment if it can be read,
 * then the HTML, then the text. A true result means the command was taken over, even if it was
 * then refused, so tests also check the document and the notices. The last tests send generated
 * documents through a whole copy or cut and paste and compare the blocks.
 */
#include "desktop_editor_integration/rich_clipboard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "desktop_documents/document_editor.h"
#include "desktop_documents/selection_blocks.h"
#include "vardle_domain/clipboard_fragment.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"
#include "vardle_domain/json_reader.h"
#include "vardle_domain/json_text.h"
#include "vardle_domain/utf16.h"
#include "vardle_editor_core/engine.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/small_documents.h"

namespace {

using namespace qavro::editor_integration;
using qavro::documents::DocumentEditor;
using vardle::Json;
using vardle::JsonArray;
using vardle::JsonObject;
using vardle::bridge::Done;
using vardle::bridge::Nothing;
using vardle::bridge::Outcome;
using vardle::bridge::RichClipboardData;
namespace ed = vardle::editor;
namespace tk = vardle::testkit;

const std::string kVault = "vault-one";
const std::string kDocA = tk::numberedId(1);
const std::string kDocB = tk::numberedId(2);

// Block ids start at 100 so that they stay apart from the document ids 1 and 2: id(1) is number
// 101.
std::string id(int n) { return tk::numberedId(100 + n); }

Json para(int n, const std::string& text, const std::vector<std::string>& children = {}) {
  return tk::paragraphBlock(id(n), text, children);
}

// A heading needs its level attribute; with level 1 it comes out as an h1 element in the copied
// HTML. Other types get empty attributes.
Json typed(int n, const std::string& type, const std::string& text,
           const std::vector<std::string>& children = {}) {
  const Json attrs = type == "heading" ? Json::object({{"level", 1}}) : Json::object();
  return tk::blockWithRuns(id(n), type, attrs, Json::array({tk::textRun(text)}), children);
}

// An open document A, a second document B, a fake clipboard and every
// message said.
struct Rig {
  // The Rig owns both editors, and a test may reset or replace one. After replacing one, `open`
  // has to be set again, since it would still hold the old address.
  std::unique_ptr<DocumentEditor> a;
  std::unique_ptr<DocumentEditor> b;
  // Not owned. It stands for the editor the user is looking at: pointing it at `b` plays a
  // document switch, null plays no open document.
  DocumentEditor* open = nullptr;
  RichClipboardData clipboard;
  // Makes the next writes answer with an error and leaves the clipboard untouched. It has no
  // effect while holdWrite is set, because that is checked first.
  bool failWrite = false;
  // Stores the data at once but parks the answer in heldWrites, so a test can change things
  // between the write and its completion.
  bool holdWrite = false;
  std::vector<Done<Nothing>> heldWrites;
  bool busy = false;
  bool readOnly = false;
  // Empty means that no vault is open, in which case both copy and paste decline.
  std::optional<std::string> vault = kVault;
  std::vector<std::string> notices;
  // Block ids that the fake host reports as held by some other document.
  std::set<std::string> elsewhere;
  // One entry for each attachFiles call, with the paths in the order they were handed over.
  std::vector<std::vector<std::string>> attached;
  // While unset, parsing HTML fails, which sends paste on to the plain text.
  std::function<void(std::string, Done<PastedBlocks>)> parseHtml;
  // The start and end positions that paste asked to have searched for links; the fake records them
  // and changes nothing.
  std::vector<std::pair<ed::DocPosition, ed::DocPosition>> linked;
  // Copied into the sources when they are built, unlike the fields the callbacks read live. A test
  // that changes it has to call rebuild() afterwards.
  std::string imagesFolder;
  std::shared_ptr<RichClipboard> rich;

  // Document B defaults to a single empty paragraph, id(900). The id counters start at 500 and
  // 700, and the clipboard's own at 3000, so that new blocks can be told apart by where they came
  // from.
  explicit Rig(const std::vector<std::string>& rootsA, const std::vector<Json>& blocksA,
               const std::vector<std::string>& rootsB = {id(900)},
               const std::vector<Json>& blocksB = {para(900, "")}) {
    a = editorOf(tk::smallDocument(kDocA, rootsA, blocksA), 500);
    b = editorOf(tk::smallDocument(kDocB, rootsB, blocksB), 700);
    open = a.get();
    rich = RichClipboard::create(sources());
  }

  static std::unique_ptr<DocumentEditor> editorOf(const Json& state, int firstId) {
    return std::make_unique<DocumentEditor>(state, ed::EngineSources{.newId = tk::countingIds(firstId)});
  }

  // The callbacks capture `this`, so the Rig has to stay at its address for as long as the
  // RichClipboard built from them is used. Each call also starts a new id counter at 3000.
  RichClipboardSources sources() {
    RichClipboardSources s;
    // Compares addresses, not document ids, so an editor rebuilt for the same document counts as a
    // different one.
    s.isOpen = [this](const DocumentEditor& editor) { return &editor == open; };
    s.busy = [this] { return busy; };
    s.readOnly = [this] { return readOnly; };
    s.vaultId = [this] { return vault; };
    // Answers before returning. Unless a test parks the HTML parser's answer, a paste has
    // therefore finished by the time paste() returns.
    s.read = [this](Done<RichClipboardData> done) { done(Outcome<RichClipboardData>::success(clipboard)); };
    s.write = [this](const RichClipboardData& data, Done<Nothing> done) {
      if (holdWrite) {
        clipboard = data;
        heldWrites.push_back(std::move(done));
        return;
      }
      if (failWrite)
        return done(Outcome<Nothing>::failure(std::make_exception_ptr(vardle::StateError("clipboard busy"))));
      clipboard = data;
      done(Outcome<Nothing>::success(Nothing{}));
    };
    // The document id passed in is ignored. The returned predicate looks at `elsewhere` when it is
    // asked, so a test may fill the set after the cut.
    s.heldElsewhere = [this](const std::string&) {
      return [this](std::string_view block) { return elsewhere.count(std::string(block)) > 0; };
    };
    // Reports completion at once, so whatever paste does after attaching has happened before
    // paste() returns.
    s.attachFiles = [this](std::vector<std::string> paths, std::function<void()> done) {
      attached.push_back(std::move(paths));
      done();
    };
    s.parseHtml = [this](std::string html, Done<PastedBlocks> done) {
      if (parseHtml) return parseHtml(std::move(html), std::move(done));
      done(Outcome<PastedBlocks>::failure(std::make_exception_ptr(vardle::FormatError("no HTML here"))));
    };
    s.autoLinkBetween = [this](DocumentEditor&, const ed::DocPosition& start, const ed::DocPosition& end) {
      linked.emplace_back(start, end);
    };
    s.notice = [this](const std::string& text) { notices.push_back(text); };
    // The real file system, because the file test checks deletion, symbolic links and paths with
    // `..` on disk.
    s.files = vardle::FileSystem::posix();
    s.pastedImagesFolder = imagesFolder;
    s.newId = tk::countingIds(3000);
    return s;
  }
  void rebuild() { rich = RichClipboard::create(sources()); }

  // Passes both ends on as given, so `from` may lie after `to` to make a backward selection.
  static void select(DocumentEditor& editor, const std::string& from, std::int64_t fromOffset,
                     const std::string& to, std::int64_t toOffset) {
    editor.setSelection(ed::DocSelection{{from, fromOffset}, {to, toOffset}});
  }
  static std::vector<std::string> roots(const DocumentEditor& editor) {
    return editor.document().rootBlockIds();
  }
  // The document keeps UTF-16 text; it is converted so that tests can compare it with ordinary
  // string literals.
  static std::string text(const DocumentEditor& editor, const std::string& block) {
    return vardle::utf16::toUtf8(editor.document().block(block).text());
  }
  static std::vector<std::string> texts(const DocumentEditor& editor) {
    std::vector<std::string> out;
    for (const std::string& block : editor.document().order())
      out.push_back(text(editor, block));
    return out;
  }
};

// Reads the fragment back with the parser from the clipboard_fragment module, so the tests check
// its fields and not the exact JSON spelling.
Json parsedFragment(const RichClipboardData& data) {
  return vardle::clipboard_fragment::parseClipboardFragment(data.structured);
}

}  // namespace

// --- Copy and cut -----------------------------------------------------------------------

TEST(RichCopy, ACollapsedSelectionOrNoOpenEditorIsLeftToTheEditor) {
  Rig rig({id(1)}, {para(1, "text")});
  // Start and end are the same position, so there is nothing to copy and the command is declined.
  rig.a->setSelection(ed::DocSelection::collapsed({id(1), 2}));
  EXPECT_FALSE(rig.rich->copy(*rig.a, false));
  Rig::select(*rig.a, id(1), 0, id(1), 2);
  rig.open = nullptr;
  EXPECT_FALSE(rig.rich->copy(*rig.a, false));
  rig.open = rig.a.get();
  rig.vault.reset();
  EXPECT_FALSE(rig.rich->copy(*rig.a, false));
  // None of the three declined copies may have written anything on its way out.
  EXPECT_FALSE(rig.clipboard.text);
}

TEST(RichCopy, ACutIsIgnoredWhileBusyOrReadOnlyButACopyStillWorks) {
  Rig rig({id(1)}, {para(1, "text")});
  Rig::select(*rig.a, id(1), 0, id(1), 4);
  // Read-only can come from two places, the host's callback and the engine itself. Each is
  // switched on alone here, so neither check can hide a gap in the other.
  rig.readOnly = true;
  EXPECT_FALSE(rig.rich->copy(*rig.a, true));
  rig.readOnly = false;
  rig.a->engine().setReadOnly(true);
  EXPECT_FALSE(rig.rich->copy(*rig.a, true));
  rig.a->engine().setReadOnly(false);
  rig.busy = true;
  EXPECT_FALSE(rig.rich->copy(*rig.a, true));
  // Still busy at this point: that state blocks the cut, which would change the document, but not
  // the copy, which only reads it.
  EXPECT_TRUE(rig.rich->copy(*rig.a, false));
  EXPECT_EQ(rig.clipboard.text, "text");
  EXPECT_EQ(Rig::texts(*rig.a), std::vector<std::string>{"text"});
}

TEST(RichCopy, CopyWritesTheFragmentHtmlAndText) {
  Rig rig({id(1), id(2)}, {para(1, "Hello world"), typed(2, "heading", "Next")});
  // Offset 6 skips "Hello ", and offset 4 is the end of "Next". The copy is "world" and "Next",
  // with one line break between the blocks.
  Rig::select(*rig.a, id(1), 6, id(2), 4);
  ASSERT_TRUE(rig.rich->copy(*rig.a, false));
  EXPECT_EQ(rig.clipboard.text, "world\nNext");
  EXPECT_EQ(rig.clipboard.html, "<p>world</p><h1>Next</h1>");
  const Json fragment = parsedFragment(rig.clipboard);
  ASSERT_TRUE(fragment.isObject());
  EXPECT_EQ(fragment["mode"].asString(), "copy");
  EXPECT_EQ(fragment["vaultId"].asString(), kVault);
  EXPECT_EQ(fragment["sourceDocumentId"].asString(), kDocA);
  // The first block is listed as a root although only part of its text was selected.
  EXPECT_EQ(fragment["rootBlockIds"], Json::array({id(1), id(2)}));
  EXPECT_EQ(Rig::texts(*rig.a), (std::vector<std::string>{"Hello world", "Next"}));
}

TEST(RichCopy, CuttingTwoWholeParagraphsRemovesThemAndPutsTheCaretOnTheNextTextBlock) {
  Rig rig({id(1), id(2), id(3), id(4)},
          {para(1, "one"), para(2, "two"), tk::blockWithRuns(id(3), "divider", Json::object(), Json::array()),
           para(4, "four")});
  // The selection runs from the start of the first block to offset 3, the end of "two", so both
  // blocks are covered whole and removed instead of merely emptied.
  Rig::select(*rig.a, id(1), 0, id(2), 3);
  ASSERT_TRUE(rig.rich->copy(*rig.a, true));
  EXPECT_EQ(Rig::roots(*rig.a), (std::vector<std::string>{id(3), id(4)}));
  // The caret passes over the divider id(3), which takes no text, and lands at the start of id(4).
  EXPECT_EQ(rig.a->selection(), ed::DocSelection::collapsed({id(4), 0}));
  EXPECT_EQ(parsedFragment(rig.clipboard)["mode"].asString(), "cut");
}

TEST(RichCopy, CuttingFromTheMiddleOfAParagraphDeletesOnlyTheSelectedText) {
  Rig rig({id(1), id(2)}, {para(1, "one two"), para(2, "three")});
  // Offset 4 leaves "one " behind. Since the first block is not covered whole, the cut deletes
  // text and joins the rest into that block: "three" is gone and one block remains.
  Rig::select(*rig.a, id(1), 4, id(2), 5);
  ASSERT_TRUE(rig.rich->copy(*rig.a, true));
  EXPECT_EQ(Rig::texts(*rig.a), std::vector<std::string>{"one "});
  EXPECT_EQ(rig.clipboard.text, "two\nthree");
}

TEST(RichCopy, CuttingEveryBlockLeavesOneNewEmptyParagraph) {
  Rig rig({id(1), id(2)}, {para(1, "one"), para(2, "two")});
  // A backward selection, from the end of the second block to the start of the first. It has to
  // count as covering both blocks whole, just like a forward one.
  Rig::select(*rig.a, id(2), 3, id(1), 0);
  ASSERT_TRUE(rig.rich->copy(*rig.a, true));
  ASSERT_EQ(Rig::roots(*rig.a).size(), 1u);
  // The document may not end up without a block, so the cut puts in a new one. Its id must differ
  // from the cut block's, because a later paste may bring that id back.
  const std::string fresh = Rig::roots(*rig.a).front();
  EXPECT_NE(fresh, id(1));
  EXPECT_EQ(rig.a->document().block(fresh).type(), "paragraph");
  EXPECT_EQ(rig.a->document().block(fresh).length(), 0);
  EXPECT_EQ(rig.a->selection(), ed::DocSelection::collapsed({fresh, 0}));
}

TEST(RichCopy, CuttingABulletWithItsNestedItemsPutsTheCaretAfterThem) {
  Rig rig({id(1), id(4)},
          {typed(1, "bullet_item", "top", {id(2)}), typed(2, "bullet_item", "nested", {id(3)}),
           typed(3, "bullet_item", "deeper"), para(4, "after")});
  // Covers just the three letters of "top". The two nested items are not selected themselves but
  // belong to the bullet, so they leave the document with it.
  Rig::select(*rig.a, id(1), 0, id(1), 3);
  ASSERT_TRUE(rig.rich->copy(*rig.a, true));
  EXPECT_EQ(Rig::roots(*rig.a), std::vector<std::string>{id(4)});
  EXPECT_EQ(rig.a->selection(), ed::DocSelection::collapsed({id(4), 0}));
  // All three levels have to be in the fragment, or the cut would lose the nested items it
  // removed.
  EXPECT_EQ(parsedFragment(rig.clipboard)["blocksById"].size(), 3u);
}

TEST(RichCopy, CuttingTheLastBlocksPutsTheCaretOnTheTextBlockBefore) {
  Rig rig({id(1), id(2)}, {para(1, "keep"), para(2, "gone")});
  Rig::select(*rig.a, id(2), 0, id(2), 4);
  ASSERT_TRUE(rig.rich->copy(*rig.a, true));
  EXPECT_EQ(Rig::roots(*rig.a), std::vector<std::string>{id(1)});
  // No text block follows, so the caret goes back to the one before, at its start and not at its
  // end.
  EXPECT_EQ(rig.a->selection(), ed::DocSelection::collapsed({id(1), 0}));
}

TEST(RichCopy, ACutRemovesNothingUntilTheClipboardHoldsTheCopy) {
  Rig rig({id(1), id(2)}, {para(1, "one"), para(2, "two")});
  rig.holdWrite = true;
  Rig::select(*rig.a, id(1), 0, id(1), 3);
  ASSERT_TRUE(rig.rich->copy(*rig.a, true));
  // The write has begun but has not answered yet. Removing blocks now would lose them if the write
  // went on to fail.
  EXPECT_EQ(Rig::roots(*rig.a).size(), 2u);
  ASSERT_EQ(rig.heldWrites.size(), 1u);
  // The removal runs inside this call, when the clipboard reports success.
  rig.heldWrites.front()(Outcome<Nothing>::success(Nothing{}));
  EXPECT_EQ(Rig::roots(*rig.a), std::vector<std::string>{id(2)});
}

TEST(RichCopy, AFailedWriteLeavesTheDocumentAsItWasAndSaysSo) {
  Rig rig({id(1), id(2)}, {para(1, "one"), para(2, "two")});
  rig.failWrite = true;
  Rig::select(*rig.a, id(1), 0, id(2), 3);
  // True even though the write fails: the command was taken over, and the failure reaches the user
  // as a notice.
  ASSERT_TRUE(rig.rich->copy(*rig.a, true));
  EXPECT_EQ(Rig::texts(*rig.a), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(rig.notices, std::vector<std::string>{kCutWriteFailed});
  rig.notices.clear();
  ASSERT_TRUE(rig.rich->copy(*rig.a, false));
  // A copy has its own message, since the cut's speaks of a removal that did not take place.
  EXPECT_EQ(rig.notices, std::vector<std::string>{kCopyWriteFailed});
}

// Each case changes something between the start of the write and its answer. The cut then has to
// give up its removal and say so, because the selection it was based on may no longer mean the
// same text.
TEST(RichCopy, ACutWhoseDocumentChangedBeforeTheWriteAnsweredRemovesNothing) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> meanwhile;
  };
  const std::vector<Case> cases{
      {"typed",
       [](Rig& rig) {
         // Replaces the selected "one" with an x. The block count stays at 2, so a removal would
         // still show in the check below.
         rig.a->controller().run([](ed::EditorEngine& e) { return ed::insertText(e, u"x"); });
       }},
      {"selection moved",
       [](Rig& rig) {
         // The text is unchanged here; a moved selection alone is enough to stop the removal.
         rig.a->setSelection(ed::DocSelection::collapsed({id(2), 1}));
       }},
      {"document switched", [](Rig& rig) { rig.open = rig.b.get(); }},
      {"became read-only", [](Rig& rig) { rig.readOnly = true; }},
      {"editor gone", [](Rig& rig) { rig.a.reset(); }},
  };
  for (const Case& c : cases) {
    Rig rig({id(1), id(2)}, {para(1, "one"), para(2, "two")});
    rig.holdWrite = true;
    Rig::select(*rig.a, id(1), 0, id(1), 3);
    ASSERT_TRUE(rig.rich->copy(*rig.a, true));
    c.meanwhile(rig);
    // In the last case the editor no longer exists when this answer arrives, so the handler must
    // find that out without using the destroyed object.
    rig.heldWrites.front()(Outcome<Nothing>::success(Nothing{}));
    // After "editor gone" there is no document left to inspect, but the notice is still expected.
    if (rig.a) EXPECT_EQ(Rig::roots(*rig.a).size(), 2u) << c.name;
    EXPECT_EQ(rig.notices, std::vector<std::string>{kCutDocumentChanged}) << c.name;
  }
}

TEST(RichCopy, ACutTooLargeForPasteIsRefusedAndACopyKeepsOnlyHtmlAndText) {
  std::vector<std::string> roots;
  std::vector<Json> blocks;
  // Builds one block more than kMaxBlocks, the smallest document that goes over the limit when it
  // is selected whole.
  for (int n = 1; n <= static_cast<int>(vardle::clipboard_fragment::kMaxBlocks) + 1; ++n) {
    roots.push_back(id(n));
    blocks.push_back(para(n, "p"));
  }
  Rig rig(roots, blocks);
  Rig::select(*rig.a, roots.front(), 0, roots.back(), 1);
  // A cut that paste could not read back would destroy the blocks, so it is refused before
  // anything is written or removed.
  ASSERT_TRUE(rig.rich->copy(*rig.a, true));
  EXPECT_EQ(Rig::roots(*rig.a).size(), roots.size());
  EXPECT_FALSE(rig.clipboard.text);
  EXPECT_EQ(rig.notices, std::vector<std::string>{kCutTooLarge});
  rig.notices.clear();
  ASSERT_TRUE(rig.rich->copy(*rig.a, false));
  // A copy leaves the source in place, so it may go ahead without the fragment. HTML and text are
  // still written, and the notice tells the user that the structure is missing.
  EXPECT_FALSE(rig.clipboard.structured);
  EXPECT_TRUE(rig.clipboard.html);
  EXPECT_TRUE(rig.clipboard.text);
  EXPECT_EQ(rig.notices, std::vector<std::string>{kCopiedWithoutStructure});
}

TEST(RichCopy, ACutWithMoreTextThanPasteReadsIsRefused) {
  // The block's text alone has exactly kMaxTextUnits units and the cut is already refused, so
  // reaching that number is too much.
  const std::string text(vardle::clipboard_fragment::kMaxTextUnits, 'x');
  Rig rig({id(1)}, {para(1, text)});
  Rig::select(*rig.a, id(1), 0, id(1), static_cast<std::int64_t>(text.size()));
  ASSERT_TRUE(rig.rich->copy(*rig.a, true));
  EXPECT_EQ(rig.a->document().block(id(1)).length(), static_cast<std::int64_t>(text.size()));
  EXPECT_EQ(rig.notices, std::vector<std::string>{kCutTooLarge});
  EXPECT_FALSE(rig.clipboard.text);
}

TEST(RichCopy, ACutDeeperThanPasteReadsIsRefused) {
  // A chain of paragraphs, each nested in the one before, two longer than kMaxLevel so that its
  // end lies too deep.
  const int depth = static_cast<int>(vardle::clipboard_fragment::kMaxLevel) + 2;
  std::vector<Json> blocks;
  for (int n = 1; n <= depth; ++n)
    blocks.push_back(n < depth ? para(n, "x", {id(n + 1)}) : para(n, "x"));
  Rig rig({id(1)}, blocks);
  // Selects one letter of the top block. The depth that counts is that of the nested blocks that
  // would come along.
  Rig::select(*rig.a, id(1), 0, id(1), 1);
  ASSERT_TRUE(rig.rich->copy(*rig.a, true));
  // The deepest block still hangs in the tree, which shows that the whole chain was left in place.
  EXPECT_TRUE(rig.a->document().isInTree(id(depth)));
  EXPECT_EQ(rig.notices, std::vector<std::string>{kCutTooLarge});
}

// --- Paste -----------------------------------------------------------------------------

TEST(RichPaste, CutAndPasteInTheSameDocumentKeepsTheIds) {
  Rig rig({id(1), id(2), id(3)}, {para(1, "one"), para(2, "two"), para(3, "three")});
  Rig::select(*rig.a, id(1), 0, id(2), 3);
  ASSERT_TRUE(rig.rich->copy(*rig.a, true));
  // The caret stands at the end of "three", yet the blocks go in whole after that paragraph.
  // Blocks that keep their ids cannot flow into another block's text.
  rig.a->setSelection(ed::DocSelection::collapsed({id(3), 5}));
  ASSERT_TRUE(rig.rich->paste(*rig.a));
  EXPECT_EQ(Rig::roots(*rig.a), (std::vector<std::string>{id(3), id(1), id(2)}));
  EXPECT_TRUE(rig.notices.empty());
}

TEST(RichPaste, CopyAndPasteInTheSameDocumentGivesNewIds) {
  Rig rig({id(1), id(2)}, {para(1, "one"), para(2, "two")});
  Rig::select(*rig.a, id(1), 0, id(1), 3);
  ASSERT_TRUE(rig.rich->copy(*rig.a, false));
  rig.a->setSelection(ed::DocSelection::collapsed({id(2), 3}));
  ASSERT_TRUE(rig.rich->paste(*rig.a));
  // Unlike the cut above, a copied paragraph flows into the text at the caret: "two" and "one"
  // become "twoone", and no third block appears.
  EXPECT_EQ(Rig::texts(*rig.a), (std::vector<std::string>{"one", "twoone"}));
}

TEST(RichPaste, ACutPastedIntoAnotherDocumentIsACopyWithNewIdsAndANotice) {
  Rig rig({id(1), id(2)}, {para(1, "one"), typed(2, "heading", "two")});
  Rig::select(*rig.a, id(1), 0, id(2), 3);
  ASSERT_TRUE(rig.rich->copy(*rig.a, true));
  // The fragment still says it was cut from document A. Pasting it into B must not carry the ids
  // over, since undoing the cut in A could bring the same blocks back.
  rig.open = rig.b.get();
  rig.b->setSelection(ed::DocSelection::collapsed({id(900), 0}));
  ASSERT_TRUE(rig.rich->paste(*rig.b));
  const std::vector<std::string> pasted = Rig::roots(*rig.b);
  // Two roots and not three: B's empty paragraph does not stay behind as an extra block.
  ASSERT_EQ(pasted.size(), 2u);
  EXPECT_NE(pasted[0], id(1));
  EXPECT_NE(pasted[1], id(2));
  EXPECT_EQ(rig.b->document().block(pasted[1]).type(), "heading");
  EXPECT_EQ(rig.notices, std::vector<std::string>{kPastedAsCopy});
}

TEST(RichPaste, IdsHeldByAnotherLiveDocumentAreNeverKept) {
  Rig rig({id(1), id(2)}, {para(1, "one"), para(2, "two")});
  Rig::select(*rig.a, id(1), 0, id(1), 3);
  ASSERT_TRUE(rig.rich->copy(*rig.a, true));
  // Set after the cut, so document A itself no longer holds id(1). The host's answer is then the
  // one thing that stops the id from being kept.
  rig.elsewhere = {id(1)};
  rig.a->setSelection(ed::DocSelection::collapsed({id(2), 3}));
  ASSERT_TRUE(rig.rich->paste(*rig.a));
  EXPECT_FALSE(rig.a->document().isInTree(id(1)));
  // Without its id the cut block is treated like a copy, so its text flows into "two".
  EXPECT_EQ(Rig::texts(*rig.a), std::vector<std::string>{"twoone"});
}

TEST(RichPaste, ACraftedCutNamingBlocksTheDocumentHoldsGetsNewIds) {
  Rig rig({id(1)}, {para(1, "one")});
  // Built by hand as a cut from this very document and vault, though id(1) was not removed.
  // Keeping the id would put two blocks with the same id into one tree.
  rig.clipboard.structured = vardle::json_text::compact(vardle::clipboard_fragment::buildClipboardFragment(
      Json(JsonObject{{id(1), tk::blockWithRuns(id(1), "divider", Json::object(), Json::array())}}), true,
      Json::array({id(1)}), kDocA, kVault));
  rig.a->setSelection(ed::DocSelection::collapsed({id(1), 3}));
  ASSERT_TRUE(rig.rich->paste(*rig.a));
  const std::vector<std::string> roots = Rig::roots(*rig.a);
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0], id(1));
  EXPECT_NE(roots[1], id(1));
  EXPECT_EQ(rig.a->document().block(roots[1]).type(), "divider");
}

TEST(RichPaste, AFragmentFromAnotherVaultPastesItsReferencesAsText) {
  Rig rig({id(1)}, {para(1, "")});
  // The reference points to a target in the other vault, which cannot be resolved here. Its
  // fallback label is kept as text, so "See " and "Target" become "See Target".
  const Json linked = tk::blockWithRuns(
      id(40), "paragraph", Json::object(),
      Json::array({tk::textRun("See "),
                   tk::referenceRun({.id = id(41), .targetId = id(42), .fallbackLabel = "Target"})}));
  const Json divider = tk::blockWithRuns(id(43), "divider", Json::object(), Json::array());
  rig.clipboard.structured = vardle::json_text::compact(vardle::clipboard_fragment::buildClipboardFragment(
      Json(JsonObject{{id(40), linked}, {id(43), divider}}), true, Json::array({id(40), id(43)}), kDocB,
      "another-vault"));
  rig.a->setSelection(ed::DocSelection::collapsed({id(1), 0}));
  ASSERT_TRUE(rig.rich->paste(*rig.a));
  const std::vector<std::string> roots = Rig::roots(*rig.a);
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_NE(roots[0], id(40));
  const ed::Block& pasted = rig.a->document().block(roots[0]);
  EXPECT_EQ(Rig::text(*rig.a, roots[0]), "See Target");
  for (const ed::RunPtr& run : pasted.runs())
    EXPECT_NE(run->kind(), ed::RunKind::reference);
  // A cut from another vault is a copy too.
  EXPECT_EQ(rig.notices, std::vector<std::string>{kPastedAsCopy});
}

TEST(RichPaste, TextGoesIntoACodeBlockAsTypedAndElsewhereAsParagraphs) {
  Rig rig({id(1), id(2)}, {typed(1, "code", "x"), para(2, "")});
  // Mixes a CRLF and a lone CR, the two kinds of break that a code block and a paragraph treat
  // differently.
  rig.clipboard.text = "a\r\nb\rc";
  // Present in both pastes and used in neither: the code block takes the plain text, and for the
  // paragraph the unset HTML parser fails.
  rig.clipboard.html = "<p>a</p>";
  rig.a->setSelection(ed::DocSelection::collapsed({id(1), 1}));
  ASSERT_TRUE(rig.rich->paste(*rig.a));
  EXPECT_EQ(Rig::text(*rig.a, id(1)), "xa\r\nb\rc");
  rig.a->setSelection(ed::DocSelection::collapsed({id(2), 0}));
  ASSERT_TRUE(rig.rich->paste(*rig.a));
  EXPECT_EQ(Rig::texts(*rig.a), (std::vector<std::string>{"xa\r\nb\rc", "a", "b", "c"}));
  // One entry after two pastes: the text that went into the code block was not searched for links.
  ASSERT_EQ(rig.linked.size(), 1u);
  EXPECT_EQ(rig.linked[0].first, (ed::DocPosition{id(2), 0}));
}

TEST(RichPaste, PayloadsPasteCannotReadFallBackToTheText) {
  const std::string wrongVersion =
      R"({"formatId":"vardle/clipboard","formatVersion":2,"vaultId":"v","sourceDocumentId":"d","mode":"copy","rootBlockIds":[],"blocksById":{}})";
  // 100,000 nested arrays would exhaust the stack of a parser that recurses without a limit. This
  // payload has to be turned down by its depth, as the next one of 100 million spaces has to be by
  // its size.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::vector<std::string> payloads{"not json", wrongVersion, deep, std::string(100'000'000, ' '),
                                          R"({"formatId":"vardle/clipboard"})"};
  for (const std::string& payload : payloads) {
    Rig rig({id(1)}, {para(1, "")});
    rig.clipboard.structured = payload;
    rig.clipboard.text = "plain";
    rig.a->setSelection(ed::DocSelection::collapsed({id(1), 0}));
    ASSERT_TRUE(rig.rich->paste(*rig.a));
    // The payload is cut to 40 characters in the failure message, since two of them are far too
    // long to print.
    EXPECT_EQ(Rig::texts(*rig.a), std::vector<std::string>{"plain"}) << payload.substr(0, 40);
  }
}

TEST(RichPaste, HostileIdsAndUnknownBlockTypesInAFragment) {
  // Marks each fragment as a cut from this document and vault, the one case in which paste would
  // keep the ids. That puts the odd ids to the hardest test.
  const auto fragmentOf = [](const std::string& blockId, const std::string& type) {
    return vardle::json_text::compact(vardle::clipboard_fragment::buildClipboardFragment(
        Json(JsonObject{
            {blockId, tk::blockWithRuns(blockId, type, Json::object(), Json::array({tk::textRun("x")}))}}),
        true, Json::array({blockId}), kDocA, kVault));
  };
  const struct {
    const char* name;
    std::string payload;
    // True if the whole fragment must be dropped in favour of the text. An unknown block type is
    // no such reason: the block is pasted with its type unchanged.
    bool asText;
  } cases[] = {
      {"path as id", fragmentOf("../../etc/passwd", "paragraph"), true},
      {"empty id", fragmentOf("", "paragraph"), true},
      {"an unknown block type", fragmentOf(id(77), "mystery_widget"), false},
  };
  for (const auto& c : cases) {
    // The caret sits on a divider, so nothing can flow into it. In each case there are two roots,
    // the divider and what was pasted.
    Rig rig({id(1)}, {tk::blockWithRuns(id(1), "divider", Json::object(), Json::array())});
    rig.clipboard.structured = c.payload;
    rig.clipboard.text = "plain";
    rig.a->setSelection(ed::DocSelection::collapsed({id(1), 0}));
    ASSERT_TRUE(rig.rich->paste(*rig.a)) << c.name;
    const std::vector<std::string> roots = Rig::roots(*rig.a);
    ASSERT_EQ(roots.size(), 2u) << c.name;
    EXPECT_TRUE(vardle::ids::isLowerUuid(roots[1])) << c.name << " " << roots[1];
    if (c.asText)
      EXPECT_EQ(Rig::text(*rig.a, roots[1]), "plain") << c.name;
    else
      EXPECT_EQ(rig.a->document().block(roots[1]).type(), "mystery_widget") << c.name;
  }
}

TEST(RichPaste, HtmlBecomesBlocksAndItsFailureFallsBackToTheText) {
  Rig rig({id(1)}, {para(1, "start")});
  rig.clipboard.html = "<p>Heading</p><table></table>";
  rig.clipboard.text = "Plain";
  // Plain paragraphs flow into the caret's text, a table goes in whole.
  rig.parseHtml = [](std::string html, Done<PastedBlocks> done) {
    EXPECT_EQ(html, "<p>Heading</p><table></table>");
    JsonObject byId{{id(50), tk::paragraphBlock(id(50), "Heading")}};
    done(Outcome<PastedBlocks>::success(PastedBlocks{byId, {id(50)}}));
  };
  rig.a->setSelection(ed::DocSelection::collapsed({id(1), 5}));
  ASSERT_TRUE(rig.rich->paste(*rig.a));
  EXPECT_EQ(Rig::texts(*rig.a), std::vector<std::string>{"startHeading"});
  ASSERT_EQ(rig.linked.size(), 1u);
  EXPECT_EQ(rig.linked[0].first, (ed::DocPosition{id(1), 5}));
  // "start" ends at 5 and "Heading" adds 7 units, so the range to search for links runs from 5 to
  // 12.
  EXPECT_EQ(rig.linked[0].second, (ed::DocPosition{id(1), 12}));

  // A divider among them: the blocks go in whole, each text block linked.
  rig.parseHtml = [](std::string, Done<PastedBlocks> done) {
    // These blocks keep the ids the parser gave them, which is why the test can name id(51) and
    // id(52) in the result.
    JsonObject byId{{id(51), tk::blockWithRuns(id(51), "divider", Json::object(), Json::array())},
                    {id(52), typed(52, "heading", "Title")}};
    done(Outcome<PastedBlocks>::success(PastedBlocks{byId, {id(51), id(52)}}));
  };
  rig.a->setSelection(ed::DocSelection::collapsed({id(1), 12}));
  ASSERT_TRUE(rig.rich->paste(*rig.a));
  EXPECT_EQ(Rig::roots(*rig.a), (std::vector<std::string>{id(1), id(51), id(52)}));
  // One range more than before, although two blocks went in: the divider has no text to search.
  // "Title" is covered from 0 to 5.
  ASSERT_EQ(rig.linked.size(), 2u);
  EXPECT_EQ(rig.linked[1].first, (ed::DocPosition{id(52), 0}));
  EXPECT_EQ(rig.linked[1].second, (ed::DocPosition{id(52), 5}));

  // Without a parser the HTML step fails again, and "Plain" goes in at offset 5, between "start"
  // and "Heading".
  rig.parseHtml = {};
  rig.a->setSelection(ed::DocSelection::collapsed({id(1), 5}));
  ASSERT_TRUE(rig.rich->paste(*rig.a));
  EXPECT_EQ(Rig::text(*rig.a, id(1)), "startPlainHeading");
}

TEST(RichPaste, APasteThatAnswersAfterTheDocumentWasSwitchedChangesNothing) {
  Rig rig({id(1)}, {para(1, "a")});
  rig.clipboard.html = "<p>late</p>";
  rig.clipboard.text = "late";
  Done<PastedBlocks> later;
  // Keeps the answer instead of giving it, so the paste is still open when paste() returns.
  rig.parseHtml = [&later](std::string, Done<PastedBlocks> done) { later = std::move(done); };
  rig.a->setSelection(ed::DocSelection::collapsed({id(1), 1}));
  ASSERT_TRUE(rig.rich->paste(*rig.a));
  rig.open = rig.b.get();
  // Both documents must stay as they are: A is no longer open, and B is not where the paste was
  // started.
  later(Outcome<PastedBlocks>::success(
      PastedBlocks{JsonObject{{id(60), tk::paragraphBlock(id(60), "late")}}, {id(60)}}));
  EXPECT_EQ(Rig::texts(*rig.a), std::vector<std::string>{"a"});
  EXPECT_EQ(Rig::texts(*rig.b), std::vector<std::string>{""});
}

TEST(RichPaste, IsIgnoredWithoutASelectionWhileBusyReadOnlyOrWithoutAVault) {
  Rig rig({id(1)}, {para(1, "a")});
  rig.clipboard.text = "x";
  // No selection has been set on the editor yet, so there is no place to paste to.
  EXPECT_FALSE(rig.rich->paste(*rig.a));
  rig.a->setSelection(ed::DocSelection::collapsed({id(1), 1}));
  rig.busy = true;
  EXPECT_FALSE(rig.rich->paste(*rig.a));
  rig.busy = false;
  rig.readOnly = true;
  EXPECT_FALSE(rig.rich->paste(*rig.a));
  rig.readOnly = false;
  rig.a->engine().setReadOnly(true);
  EXPECT_FALSE(rig.rich->paste(*rig.a));
  rig.a->engine().setReadOnly(false);
  rig.vault.reset();
  EXPECT_FALSE(rig.rich->paste(*rig.a));
  EXPECT_EQ(Rig::texts(*rig.a), std::vector<std::string>{"a"});
}

TEST(RichPaste, FilesAreAttachedAndOnlyTheHostsOwnTemporaryFilesDeleted) {
  tk::ScratchDirectory scratch;
  const std::string images = scratch / "images";
  std::filesystem::create_directory(images);
  const auto write = [](const std::string& path) { std::ofstream(path) << "png"; };
  const std::string pasted = images + "/Eingefügtes Bild 1-1.png";
  const std::string outside = scratch / "outside.png";
  const std::string link = images + "/link.png";
  const std::string nested = images + "/sub/inner.png";
  // Begins with the images folder's path but leads out of it. Comparing the start of the string
  // alone would take it for one of the host's own files.
  const std::string escaping = images + "/../outside.png";
  write(pasted);
  write(outside);
  std::filesystem::create_directory(images + "/sub");
  write(nested);
  // The link lies in the folder while its target does not, so deleting by the resolved path would
  // hit the wrong file.
  std::filesystem::create_symlink(outside, link);
  const std::string copied = scratch / "copied.pdf";
  write(copied);

  Rig rig({id(1)}, {para(1, "a")});
  // The trailing slash checks that the folder is matched whether or not it ends in one.
  rig.imagesFolder = images + "/";
  // The sources built in the constructor still hold an empty folder, so the RichClipboard has to
  // be created again.
  rig.rebuild();
  rig.clipboard.files = {copied};
  // Of these five, just the first is a regular file directly inside the images folder. The others
  // each break that rule in a different way.
  rig.clipboard.temporaryFiles = {pasted, link, nested, escaping, outside};
  rig.clipboard.text = "ignored";
  rig.a->setSelection(ed::DocSelection::collapsed({id(1), 1}));
  ASSERT_TRUE(rig.rich->paste(*rig.a));
  ASSERT_EQ(rig.attached.size(), 1u);
  // The copied file comes first, then the temporary files in their order. The ones that may not be
  // deleted are attached all the same.
  EXPECT_EQ(rig.attached[0], (std::vector<std::string>{copied, pasted, link, nested, escaping, outside}));
  EXPECT_FALSE(std::filesystem::exists(pasted));
  EXPECT_TRUE(std::filesystem::exists(copied));
  EXPECT_TRUE(std::filesystem::exists(outside));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::exists(nested));
  // Files take the place of the text on the clipboard, so "ignored" does not show up in the
  // paragraph.
  EXPECT_EQ(Rig::texts(*rig.a), std::vector<std::string>{"a"});
}

TEST(RichPaste, CopiesGetFreshRandomIdsBeyondOneBatchOfRandomBytes) {
  std::vector<std::string> roots;
  std::vector<Json> blocks;
  // Odd numbers are paragraphs and even ones dividers. Block 300 is a divider, which is why the
  // selection below can end at its offset 0.
  for (int n = 1; n <= 300; ++n) {
    roots.push_back(id(n));
    blocks.push_back(n % 2 ? para(n, "p")
                           : tk::blockWithRuns(id(n), "divider", Json::object(), Json::array()));
  }
  Rig rig(roots, blocks);
  auto sources = rig.sources();
  // Without an id source RichClipboard makes its own random ids, which is the code under test
  // here; the counter would bypass it.
  sources.newId = {};
  rig.rich = RichClipboard::create(std::move(sources));
  Rig::select(*rig.a, roots.front(), 0, roots.back(), 0);
  ASSERT_TRUE(rig.rich->copy(*rig.a, false));
  rig.open = rig.b.get();
  rig.b->setSelection(ed::DocSelection::collapsed({id(900), 0}));
  ASSERT_TRUE(rig.rich->paste(*rig.b));
  const std::vector<std::string> pasted = Rig::roots(*rig.b);
  ASSERT_EQ(pasted.size(), 300u);
  // A set drops duplicates, so 300 entries prove that no id was handed out twice, even after the
  // random bytes were refilled.
  const std::set<std::string> distinct(pasted.begin(), pasted.end());
  EXPECT_EQ(distinct.size(), 300u);
  for (const std::string& fresh : pasted) {
    EXPECT_TRUE(vardle::ids::isLowerUuid(fresh)) << fresh;
    // Position 14 is the first digit of a UUID's third group, after 8 and 4 digits with their
    // hyphens. It holds the version, 4 for random ids.
    EXPECT_EQ(fresh[14], '4') << fresh;
    EXPECT_FALSE(rig.a->document().isInTree(fresh)) << fresh;
  }
}

TEST(RichPaste, TwoMegabytesOfTextBecomeOneParagraphPerLine) {
  Rig rig({id(1)}, {para(1, "")});
  std::string text;
  // 2,000 lines of 1,000 letters, ending in turn with LF and CRLF. A CRLF counted as two breaks
  // would add 1,000 empty paragraphs.
  for (int line = 0; line < 2000; ++line)
    text += std::string(1000, static_cast<char>('a' + line % 26)) + (line % 2 ? "\r\n" : "\n");
  rig.clipboard.text = text;
  rig.a->setSelection(ed::DocSelection::collapsed({id(1), 0}));
  ASSERT_TRUE(rig.rich->paste(*rig.a));
  const std::vector<std::string> lines = Rig::texts(*rig.a);
  // The text ends with a line break, so one empty paragraph follows the 2,000 lines.
  ASSERT_EQ(lines.size(), 2001u);
  EXPECT_EQ(lines[0], std::string(1000, 'a'));
  // 1999 modulo 26 is 23, so the last full line consists of the letter x and, being odd, ended
  // with CRLF.
  EXPECT_EQ(lines[1999], std::string(1000, static_cast<char>('a' + 1999 % 26)));
  EXPECT_EQ(lines[2000], "");
}

TEST(RichPaste, PastedLinesTreatEveryLineBreakAlike) {
  EXPECT_EQ(pastedLines(u"a\r\nb\rc\nd\r"), u"a\nb\nc\nd\n");
  // The first CR stands alone and the second belongs to the LF, which gives two breaks and not
  // three.
  EXPECT_EQ(pastedLines(u"\r\r\n"), u"\n\n");
  // The length of 8 is passed because the string would otherwise end at the NUL. The NUL has to
  // survive the conversion.
  EXPECT_EQ(pastedLines(std::u16string(u"nul\0kept", 8)), std::u16string(u"nul\0kept", 8));
}

// --- Round trips ------------------------------------------------------------------------

namespace {

// The blocks below the given roots with their ids replaced by their place in
// reading order, so two trees compare by types, attributes, runs and nesting.
Json shapeOf(const JsonObject& byId, const std::vector<std::string>& roots) {
  std::map<std::string, int> number;
  std::vector<std::string> order;
  // The roots are pushed in reverse so that the first one is popped first. The same is done with
  // children, which gives parent, children, next root: R with A and B, then S, become 0, 1, 2 and
  // 3.
  std::vector<std::string> stack(roots.rbegin(), roots.rend());
  while (!stack.empty()) {
    const std::string at = stack.back();
    stack.pop_back();
    number.emplace(at, static_cast<int>(order.size()));
    order.push_back(at);
    const Json& children = byId.get(at)["children"];
    for (auto it = children.asArray().rbegin(); it != children.asArray().rend(); ++it)
      stack.push_back(it->asString());
  }
  JsonArray shape;
  for (const std::string& at : order) {
    Json block = byId.get(at);
    JsonObject& fields = block.mutableObject();
    fields.erase("id");
    // Runs as the engine keeps them (neighbours of equal marks joined); a
    // copied reference gets an id of its own.
    ed::Runs runs;
    for (const Json& run : fields.get("runs").asArray())
      runs.push_back(ed::Run::fromJson(run));
    JsonArray normalized;
    // Pasting may join or split runs without changing the text or its marks, so both sides are
    // brought to the same form before comparing.
    for (const ed::RunPtr& run : ed::normalizeRuns(runs)) {
      Json stored = run->toJson();
      if (stored["kind"].isString() && stored["kind"].asString() == "reference")
        stored.mutableObject().erase("id");
      normalized.push_back(stored);
    }
    fields.set("runs", Json(std::move(normalized)));
    // So do a copied task's reminders.
    if (Json* attrs = fields.findMutable("attrs"); attrs && attrs->isObject())
      if (Json* task = attrs->mutableObject().findMutable("task"); task && task->isObject())
        if (Json* reminders = task->mutableObject().findMutable("reminders");
            reminders && reminders->isArray())
          for (Json& reminder : reminders->mutableArray())
            if (reminder.isObject()) reminder.mutableObject().erase("id");
    JsonArray children;
    // Each child was pushed when its parent was visited, so `at` finds a number for it.
    for (const Json& child : fields.get("children").asArray())
      children.push_back(Json(number.at(child.asString())));
    fields.set("children", Json(std::move(children)));
    shape.push_back(block);
  }
  return Json(std::move(shape));
}

// Nested blocks are left out, so a selection between two of these starts and ends at the top level
// of the document.
std::vector<std::string> topLevelTextBlocks(const DocumentEditor& editor) {
  std::vector<std::string> out;
  for (const std::string& root : editor.document().rootBlockIds())
    if (editor.document().block(root).acceptsText()) out.push_back(root);
  return out;
}

}  // namespace

TEST(RichClipboardRoundTrip, CopyThenPasteIntoAnEmptyDocumentGivesEqualBlocksWithNewIds) {
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    Rig rig({id(1)}, {para(1, "")});
    // Replaces the editor from the constructor with a generated document. `open` must follow, or
    // copy would decline because the new editor is not the open one.
    rig.a = Rig::editorOf(tk::documentState(30, seed), 500);
    rig.open = rig.a.get();
    const std::vector<std::string> candidates = topLevelTextBlocks(*rig.a);
    ASSERT_GE(candidates.size(), 2u);
    // Seeded with the loop's number, so a failure can be repeated from the seed in its message.
    // Taking the remainder gives the same picks with each standard library, which distributions do
    // not promise.
    std::mt19937 random(static_cast<std::uint32_t>(seed));
    std::size_t first = random() % candidates.size();
    std::size_t last = random() % candidates.size();
    if (first > last) std::swap(first, last);
    Rig::select(*rig.a, candidates[first], 0, candidates[last],
                rig.a->document().block(candidates[last]).length());
    // Taken from the source before copying, this is what the pasted blocks are measured against.
    const auto copied = qavro::documents::selectionBlocks(rig.a->document(), *rig.a->selection());
    ASSERT_TRUE(rig.rich->copy(*rig.a, false));
    // An empty document: one empty heading, so nothing flows into it.
    rig.b = Rig::editorOf(
        tk::smallDocument(kDocB, {id(900)},
                          {tk::blockWithRuns(id(900), "divider", Json::object(), Json::array())}),
        700);
    rig.open = rig.b.get();
    rig.b->setSelection(ed::DocSelection::collapsed({id(900), 0}));
    ASSERT_TRUE(rig.rich->paste(*rig.b));
    std::vector<std::string> pasted = Rig::roots(*rig.b);
    // Drops the divider that was there before the paste, so what is left should match the copied
    // roots one for one.
    pasted.erase(pasted.begin());
    ASSERT_EQ(pasted.size(), copied.rootIds.size()) << "seed " << seed;
    JsonObject after;
    // Goes through the whole subtree of each root, since nested blocks need new ids as well.
    for (const std::string& root : pasted)
      for (const std::string& member : rig.b->document().subtree(root)) {
        after.set(member, rig.b->document().block(member).toJson());
        EXPECT_FALSE(copied.blocksById.contains(member)) << "seed " << seed << " kept " << member;
      }
    EXPECT_EQ(vardle::json_text::compact(shapeOf(after, pasted)),
              vardle::json_text::compact(shapeOf(copied.blocksById, copied.rootIds)))
        << "seed " << seed;
  }
}

TEST(RichClipboardRoundTrip, CutThenPasteInTheSameDocumentGivesTheDocumentBackWithItsIds) {
  int checked = 0;
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    Rig rig({id(1)}, {para(1, "")});
    rig.a = Rig::editorOf(tk::documentState(30, seed), 500);
    rig.open = rig.a.get();
    // A full copy of the state before the cut, which the document has to match again after the
    // paste.
    const Json before = rig.a->currentState()["data"];
    const std::vector<std::string>& roots = rig.a->document().rootBlockIds();
    std::mt19937 random(static_cast<std::uint32_t>(seed) * 7u);
    // Whole top-level text blocks from `first` to `last` that are not the
    // document's first block, so the caret lands right before them.
    std::vector<std::size_t> places;
    // Starts at 1 because the paste needs a block in front of the cut ones to hold the caret.
    for (std::size_t i = 1; i < roots.size(); ++i)
      if (rig.a->document().block(roots[i]).acceptsText()) places.push_back(i);
    ASSERT_FALSE(places.empty());
    const std::size_t first = places[random() % places.size()];
    std::size_t last = first;
    // Adds following text blocks with an even chance each time and stops at the first block that
    // takes no text or at the end of the document.
    while (last + 1 < roots.size() && rig.a->document().block(roots[last + 1]).acceptsText() && random() % 2)
      ++last;
    // Copied as a string because the cut below changes the document's list of roots, and this id
    // is needed afterwards.
    const std::string previous = roots[first - 1];
    const std::string lastId = roots[last];
    Rig::select(*rig.a, roots[first], 0, lastId, rig.a->document().block(lastId).length());
    ASSERT_TRUE(rig.rich->copy(*rig.a, true));
    // The caret at the end of the block before, where the cut blocks were.
    const ed::Block& anchor = rig.a->document().block(previous);
    // An empty paragraph would be used up by the paste instead of staying in front of it, so the
    // document could not come back unchanged. Such a seed is skipped.
    if (anchor.type() == "paragraph" && anchor.length() == 0 && anchor.children().empty()) continue;
    if (rig.a->document().tableOf(previous)) continue;
    // For a text block the caret goes to its end; a block without text has just the offset 0.
    // Either way the pasted blocks land right after it.
    rig.a->setSelection(ed::DocSelection::collapsed({previous, anchor.acceptsText() ? anchor.length() : 0}));
    ASSERT_TRUE(rig.rich->paste(*rig.a));
    ++checked;
    EXPECT_EQ(rig.a->currentState()["data"]["rootBlockIds"], before["rootBlockIds"]) << "seed " << seed;
    const Json after = rig.a->currentState()["data"]["blocksById"];
    // Equal size together with the loop below means equality: nothing was added, and each earlier
    // block is back under its id with the same content.
    ASSERT_EQ(after.size(), before["blocksById"].size()) << "seed " << seed;
    for (const auto& [blockId, map] : before["blocksById"].asObject())
      EXPECT_EQ(after[blockId], map) << "seed " << seed << " block " << blockId;
  }
  // Seeds can be skipped above, so at least half of the 12 must have gone the whole way. Otherwise
  // the test could pass without checking anything.
  EXPECT_GE(checked, 6);
}
