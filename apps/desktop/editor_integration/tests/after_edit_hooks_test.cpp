/*
 * Tests what happens after an edit in a note: abbreviations expand, prefixes turn into block
 * types, addresses become links and inline menus open. A rig joins a real document editor to the
 * hooks through a transaction listener, as an edit in the app would reach them. The hooks postpone
 * their work, and the rig collects it in a queue that runs only when a test calls `turn()`. Tests
 * can therefore change the document, the preferences or the open editor between the edit and the
 * postponed work. Expected offsets are in UTF-16 units, not bytes.
 */
#include "desktop_editor_integration/after_edit_hooks.h"

#include <gtest/gtest.h>

#include <deque>

#include "desktop_documents/document_editor.h"
#include "manual_slice_timers.h"
#include "vardle_domain/utf16.h"
#include "vardle_editor_core/block_commands.h"
#include "vardle_editor_core/text_editing.h"
#include "vardle_testkit/small_documents.h"

namespace qavro::editor_integration {
namespace {

namespace ed = vardle::editor;
namespace tk = vardle::testkit;
using vardle::Json;
using vardle::JsonArray;
using vardle::JsonObject;

const std::string kDoc = tk::numberedId(1);
const std::string kP = tk::numberedId(101);

// The policy is "exact", which is why "ABK" does not match the trigger "abk". With
// `insertAsReference` false the alias itself does not ask for a link.
Json ownTrigger(std::string text, std::string trigger, Json scope = Json()) {
  return Json::object(
      {{"id", "00000000-0000-4000-8000-000000000001"},
       {"text", std::move(text)},
       {"matchPolicy", "exact"},
       {"scope", std::move(scope)},
       {"expansion",
        Json::object({{"trigger", std::move(trigger)}, {"enabled", true}, {"insertAsReference", false}})}});
}

// An empty project list leaves a term unrestricted: "abk" expands in a note without projects,
// while "np", scoped to "P", does not.
Json scopeOf(JsonArray projects) {
  return Json::object({{"projectIds", Json(std::move(projects))}, {"topicIds", Json(JsonArray{})}});
}

// A live term whose one alias expands `trigger` to `name`.
typing::SharedTermTriggerSource term(std::string id, std::string name, std::string trigger,
                                     Json scope = scopeOf({})) {
  // `name` is copied and not moved, because the alias text further down is built from it as well.
  return typing::term_expansion::termTriggerSourceOf(Json::object(
      {{"id", std::move(id)},
       {"kind", "term"},
       {"deletedAt", Json()},
       {"data", Json::object({{"name", name},
                              {"description", ""},
                              {"definitionDocumentId", Json()},
                              {"scope", std::move(scope)},
                              {"aliases", Json(JsonArray{ownTrigger(name + " kurz", trigger)})}})},
       {"extensions", Json::object()}}));
}

// One open note with a paragraph (or code block) of `text`, the hooks on its
// engine as the save pipeline's listener runs them, and a manual event loop.
struct HookRig {
  explicit HookRig(const std::string& text = "", const std::string& type = "paragraph",
                   JsonArray projectIds = {}) {
    // The note holds a single block, kP, so block lookups and offsets in the tests refer to that
    // one.
    Json state = tk::smallDocument(
        kDoc, {kP}, {tk::blockWithRuns(kP, type, Json::object(), Json::array({tk::textRun(text)}))});
    JsonObject data = state.find("data")->asObject();
    data.set("projectIds", Json(std::move(projectIds)));
    state.mutableObject().set("data", Json(std::move(data)));
    // New blocks get ids from 501 upwards, which cannot collide with the paragraph's 101.
    editor = std::make_unique<documents::DocumentEditor>(
        state, ed::EngineSources{.newId = [this] { return tk::numberedId(500 + ++ids); }});
    // The triggers are chosen to get in each other's way: two terms share "cm" to force a tie, and
    // "abc" is the tail of "z-abc" to test that the longer one wins. "np" needs a project, and the
    // emoji takes two UTF-16 units. The lambda below reads `sources` anew at each call, so a test
    // can swap or clear it.
    sources = std::make_shared<VaultTriggerSources>(VaultTriggerSources{
        1, std::make_shared<const typing::TermTriggerSources>(typing::TermTriggerSources{
               term("t-abk", "Abkürzung", "abk"), term("t-cm1", "Change Management", "cm"),
               term("t-cm2", "Content Marketing", "cm"), term("t-short", "Kurz", "abc"),
               term("t-long", "Lang", "z-abc"), term("t-scoped", "Nur im Projekt", "np", scopeOf({"P"})),
               term("t-emoji", "Lächeln", "\xF0\x9F\x98\x80k")})});
    // `editorOf` answers null once `open` is false, which is how a test plays a switched document.
    // `choose` shows nothing; it keeps the rows and the callback so the test can answer later.
    expansion = std::make_unique<AliasExpansion>(AliasExpansionSources{
        .vaultSources = [this] { return sources; },
        .aliasesAsLinks = [] { return false; },
        .editorOf = [this](const home::ActingSession&) { return open ? editor.get() : nullptr; },
        .choose =
            [this](std::vector<std::string> rows, std::function<void(std::optional<std::size_t>)> done) {
              offered = rows;
              chooser = std::move(done);
            },
        .error = [this](const std::string& message) { errors.push_back(message); },
    });
    // `later` puts the work into the queue and does not run it, which creates the wait many tests
    // depend on. `openMenu` records its arguments and reports success.
    hooks = std::make_unique<AfterEditHooks>(
        AfterEditSources{
            .editorOf = [this](const home::ActingSession&) { return open ? editor.get() : nullptr; },
            .later = [this](std::function<void()> work) { queue.push_back(std::move(work)); },
            .busy = [this] { return busy; },
            .preferences = [this] { return preferences; },
            .openMenu =
                [this](const home::ActingSession&, const std::string& blockId, std::int64_t start,
                       InlineMenuKind kind) {
                  menus.emplace_back(blockId, start, kind);
                  return true;
                },
        },
        *expansion);
    // Every transaction of the engine passes through here, undo and redo included, so the hooks
    // have to tell typing from replay themselves.
    listener = editor->engine().addListener([this](const ed::TransactionPtr& transaction) {
      hooks->afterEdit(*editor, home::ActingSession::mainView(), transaction);
    });
    // The caret goes to the end in UTF-16 units: the emoji followed by "k" is 5 bytes in UTF-8 but
    // 3 units.
    caret(static_cast<std::int64_t>(vardle::utf16::fromUtf8(text).size()));
  }

  void caret(std::int64_t offset) { editor->setSelection(ed::DocSelection::collapsed({kP, offset})); }
  // One call is one edit, however long the text, so typing ", " this way acts like a paste. It
  // goes through the controller and reaches the listener, but the postponed work stays queued
  // until `turn()`.
  void type(std::u16string_view text, bool composing = false) {
    editor->controller().run(
        [&](ed::EditorEngine& engine) { return ed::insertText(engine, text, composing); });
  }
  // Types key by key, letting the loop turn after each.
  void typeKeys(std::u16string_view keys) {
    // Goes by UTF-16 unit, so a character outside the basic plane would be split into two edits;
    // the tests pass none here.
    for (char16_t key : keys) {
      type(std::u16string(1, key));
      turn();
    }
  }
  // Also runs work that gets queued meanwhile. The entry is taken out before it runs, since it may
  // push to the same queue. Work that kept queueing itself would never let this return.
  void turn() {
    while (!queue.empty()) {
      auto work = std::move(queue.front());
      queue.pop_front();
      work();
    }
  }
  const ed::Block& block() const { return editor->document().block(kP); }
  std::u16string text() const { return block().text(); }
  std::int64_t caretOffset() const { return editor->selection()->extent.offset; }

  int ids = 0;
  std::unique_ptr<documents::DocumentEditor> editor;
  SharedVaultTriggerSources sources;
  std::unique_ptr<AliasExpansion> expansion;
  // Declared after `expansion` and `editor` and so destroyed before them; the hooks are handed the
  // expansion by reference.
  std::unique_ptr<AfterEditHooks> hooks;
  ed::EditorEngine::ListenerId listener = 0;
  std::deque<std::function<void()>> queue;
  // False makes both `editorOf` callbacks return null although the editor still exists.
  bool open = true;
  bool busy = false;
  AfterEditPreferences preferences;
  std::vector<std::string> offered;
  // Empty until a tie has asked, so a test must call `turn()` before it answers; calling an empty
  // std::function throws.
  std::function<void(std::optional<std::size_t>)> chooser;
  std::vector<std::string> errors;
  // Block id, offset where the menu's trigger starts, and kind of menu, in the order the calls
  // came.
  std::vector<std::tuple<std::string, std::int64_t, InlineMenuKind>> menus;
};

// --- Expansion after a delimiter ------------------------------------------------------

struct ExpandCase {
  const char* name;
  const char16_t* before;  // the block's text, caret at its end
  const char16_t* typed;   // one edit
  bool composing;
  const char16_t* after;
};

TEST(ExpandOnDelimiter, ExpandsTheLongestTriggerBeforeOneTypedDelimiter) {
  // Expansion needs one typed delimiter after a trigger that begins at a word boundary. "xabk"
  // fails on the boundary, and ", " fails because it is two characters in one edit. In "z-abc"
  // both "abc" and "z-abc" end at the caret, and the one with 5 units is taken, giving "Lang " and
  // not "z-Kurz ".
  const ExpandCase cases[] = {
      {"comma at the start of a block", u"abk", u",", false, u"Abkürzung,"},
      {"space after a word", u"Die abk", u" ", false, u"Die Abkürzung "},
      {"closing bracket", u"(abk", u")", false, u"(Abkürzung)"},
      {"question mark", u"abk", u"?", false, u"Abkürzung?"},
      {"pasted comma and space", u"abk", u", ", false, u"abk, "},
      {"a letter is no delimiter", u"abk", u"x", false, u"abkx"},
      {"a full stop is no delimiter", u"abk", u".", false, u"abk."},
      {"inside a composition", u"abk", u",", true, u"abk,"},
      {"other letter case", u"ABK", u",", false, u"ABK,"},
      {"inside a word", u"xabk", u",", false, u"xabk,"},
      {"5 units win over 3", u"z-abc", u" ", false, u"Lang "},
      {"3 units alone", u"abc", u" ", false, u"Kurz "},
      {"a trigger with an emoji", u"\U0001F600k", u" ", false, u"Lächeln "},
      {"a scoped term outside its project", u"np", u" ", false, u"np "},
  };
  for (const ExpandCase& c : cases) {
    // A fresh rig per case, so no undo history, queue or caret carries over from the one before.
    HookRig rig(vardle::utf16::toUtf8(c.before));
    rig.type(c.typed, c.composing);
    rig.turn();
    EXPECT_EQ(rig.text(), c.after) << c.name;
    // No trigger in this table is shared by two terms, so the chooser must not have been asked.
    EXPECT_TRUE(rig.offered.empty()) << c.name;
  }
}

TEST(ExpandOnDelimiter, LeavesTheCaretAfterTheDelimiterAndOneUndoBringsBackTheTrigger) {
  HookRig rig("Die abk");
  rig.type(u",");
  rig.turn();
  ASSERT_EQ(rig.text(), u"Die Abkürzung,");
  // "Die " has 4 units, "Abkürzung" 9 and the comma 1, so the caret stands at 14.
  EXPECT_EQ(rig.caretOffset(), 14);
  // The expansion is an undo step of its own: one undo brings back "abk" and keeps the comma that
  // set it off.
  rig.editor->controller().run([](ed::EditorEngine& engine) { return engine.undo(); });
  EXPECT_EQ(rig.text(), u"Die abk,");
  // The undo is a transaction as well and may have queued work. Were it taken for typing, the
  // abbreviation would expand again and could not be undone.
  rig.turn();
  EXPECT_EQ(rig.text(), u"Die abk,");  // the undo replay is no typing
}

// The same term and the same keystroke in two notes; just the project ids differ, "P" matching the
// term's scope and "Q" not.
TEST(ExpandOnDelimiter, AScopedTermExpandsInItsProjectOnly) {
  HookRig inside("np", "paragraph", JsonArray{Json("P")});
  inside.type(u" ");
  inside.turn();
  EXPECT_EQ(inside.text(), u"Nur im Projekt ");
  HookRig other("np", "paragraph", JsonArray{Json("Q")});
  other.type(u" ");
  other.turn();
  EXPECT_EQ(other.text(), u"np ");
}

TEST(ExpandOnDelimiter, ARedoneDelimiterExpandsLikeATypedOne) {
  HookRig rig("abk");
  // With expansion off, the comma enters the history without an expansion after it, so the undo
  // below takes back the comma alone.
  rig.preferences.expandAliases = false;
  // Closes the current undo group so that the comma starts a new one.
  rig.editor->engine().history().breakGroup();
  rig.type(u",");
  rig.turn();
  ASSERT_EQ(rig.text(), u"abk,");
  rig.editor->controller().run([](ed::EditorEngine& engine) { return engine.undo(); });
  ASSERT_EQ(rig.text(), u"abk");
  // Switched on between undo and redo, so the redone comma is the edit that triggers the
  // expansion.
  rig.preferences.expandAliases = true;
  rig.editor->controller().run([](ed::EditorEngine& engine) { return engine.redo(); });
  rig.turn();
  EXPECT_EQ(rig.text(), u"Abkürzung,");
}

TEST(ExpandOnDelimiter, ATieAsksAndOnlyTheChosenRowExpands) {
  HookRig rig("cm");
  rig.type(u" ");
  rig.turn();
  // Rows read "trigger → name" and follow the order of the terms in the sources; the answer is an
  // index into them.
  ASSERT_EQ(rig.offered, (std::vector<std::string>{"cm → Change Management", "cm → Content Marketing"}));
  EXPECT_EQ(rig.text(), u"cm ");  // nothing before the answer
  // Index 1 is the second row, "Content Marketing". The replacement happens inside this call,
  // without another turn.
  rig.chooser(1);
  EXPECT_EQ(rig.text(), u"Content Marketing ");
  // "Content Marketing" has 7 + 1 + 9 = 17 units and the typed space makes 18.
  EXPECT_EQ(rig.caretOffset(), 18);

  HookRig dismissed("cm");
  dismissed.type(u" ");
  dismissed.turn();
  // nullopt stands for a chooser closed without a choice; the text stays as typed.
  dismissed.chooser(std::nullopt);
  EXPECT_EQ(dismissed.text(), u"cm ");
}

TEST(ExpandOnDelimiter, NothingHappensWhenTheDocumentChangedDuringTheWait) {
  {
    HookRig typedOn("abk");
    typedOn.type(u",");
    // The second edit comes before the turn, so the work queued for the comma finds a newer
    // document and must give up.
    typedOn.type(u"x");
    typedOn.turn();
    EXPECT_EQ(typedOn.text(), u"abk,x");
  }
  {
    HookRig switched("abk");
    switched.type(u",");
    // The document is switched after the work was queued, so the check has to happen when the work
    // runs and not when it is scheduled.
    switched.open = false;
    switched.turn();
    EXPECT_EQ(switched.text(), u"abk,");
  }
  {
    // The chooser is answered after the document was switched.
    HookRig late("cm");
    late.type(u" ");
    late.turn();
    late.open = false;
    // Here the wait is over and the tie has been offered; the answer needs its own check that the
    // document is still open.
    late.chooser(0);
    EXPECT_EQ(late.text(), u"cm ");
  }
  {
    // The editor is destroyed before the wait ends: never touched.
    HookRig gone("abk");
    gone.type(u",");
    // The queued work outlives the editor. There is nothing left to compare, so the test passes if
    // running the work does not touch the destroyed object.
    gone.editor.reset();
    gone.turn();
  }
  {
    HookRig busy("abk");
    // Work that meets a busy moment is dropped and not postponed: the queue runs empty and the
    // abbreviation stays.
    busy.busy = true;
    busy.type(u",");
    busy.turn();
    EXPECT_EQ(busy.text(), u"abk,");
  }
}

// Checks the result at scale, with no time limit asserted: 50,001 triggers and a block of
// 1,048,576 letters followed by " abk".
TEST(ExpandOnDelimiter, FiftyThousandTriggersAndAMegabyteBlock) {
  typing::TermTriggerSources many;
  for (int i = 0; i < 50000; ++i)
    many.push_back(term("t" + std::to_string(i), "Begriff " + std::to_string(i), "k" + std::to_string(i)));
  many.push_back(term("t-abk", "Abkürzung", "abk"));
  HookRig rig(std::string(1 << 20, 'x') + " abk");
  // Replaces the rig's small set before the first edit, so the index is built from the large one.
  rig.sources = std::make_shared<VaultTriggerSources>(
      VaultTriggerSources{2, std::make_shared<const typing::TermTriggerSources>(std::move(many))});
  rig.type(u",");
  rig.turn();
  EXPECT_TRUE(rig.text().ends_with(u" Abkürzung,"));
  // The tail " Abkürzung," adds 1 + 9 + 1 = 11 units to the 1,048,576 letters.
  EXPECT_EQ(rig.text().size(), (1u << 20) + 11);
}

// --- Command -----------------------------------------------------------------------------

TEST(ExpandSelectedAlias, ExpandsAtTheCaretOrTheSelectionAndReportsWhatItCannot) {
  // In "x abk y" the trigger covers offsets 2 to 5, so a caret at 5 stands right behind it. The
  // command needs no delimiter and acts at once, hence no `turn()`.
  HookRig rig("x abk y");
  rig.caret(5);
  rig.expansion->expandSelectedAlias(home::ActingSession::mainView());
  EXPECT_EQ(rig.text(), u"x Abkürzung y");

  HookRig selected("x abk y");
  // Selecting exactly the trigger, 2 to 5, gives the same result as the caret behind it.
  selected.editor->setSelection(ed::DocSelection{{kP, 2}, {kP, 5}});
  selected.expansion->expandSelectedAlias(home::ActingSession::mainView());
  EXPECT_EQ(selected.text(), u"x Abkürzung y");

  // Unlike expansion while typing, which stays silent, the command reports when it finds no
  // abbreviation.
  HookRig none("x abq y");
  none.caret(5);
  none.expansion->expandSelectedAlias(home::ActingSession::mainView());
  EXPECT_EQ(none.errors, std::vector<std::string>{kNoAbbreviationHere});

  HookRig noSources("x abk y");
  // Missing sources give the same message as an unknown abbreviation and leave the text alone.
  noSources.sources = nullptr;
  noSources.caret(5);
  noSources.expansion->expandSelectedAlias(home::ActingSession::mainView());
  EXPECT_EQ(noSources.errors, std::vector<std::string>{kNoAbbreviationHere});
  EXPECT_EQ(noSources.text(), u"x abk y");
}

TEST(TriggerIndex, IsBuiltOncePerSourcesObjectAndPreference) {
  HookRig rig;
  // The same sources object must give back the very same index, compared by pointer, without a
  // second build.
  const auto first = rig.expansion->triggerIndexFor(rig.sources);
  EXPECT_EQ(rig.expansion->triggerIndexFor(rig.sources), first);
  // Equal sources in a new object are another pair.
  auto copy = std::make_shared<VaultTriggerSources>(*rig.sources);
  // The cache goes by object identity and not by content, so an equal copy costs a new build; the
  // count of 2 confirms it.
  EXPECT_NE(rig.expansion->triggerIndexFor(copy), first);
  EXPECT_EQ(rig.expansion->indexBuilds(), 2);
}

TEST(TriggerIndex, AnotherLinksPreferenceBuildsAnIndexForIt) {
  HookRig rig;
  bool links = false;
  AliasExpansion expansion(
      AliasExpansionSources{.vaultSources = [&] { return rig.sources; },
                            .aliasesAsLinks = [&] { return links; },
                            .editorOf = [&](const home::ActingSession&) { return rig.editor.get(); }});
  // The index carries the links preference it was built with, so a changed preference needs a new
  // index even though the sources are the same.
  EXPECT_FALSE(expansion.triggerIndexFor(rig.sources)->reference());
  links = true;
  EXPECT_TRUE(expansion.triggerIndexFor(rig.sources)->reference());
  EXPECT_TRUE(expansion.triggerIndexFor(rig.sources)->reference());
  // Three lookups but two builds: the repeated one with links on comes from the cache.
  EXPECT_EQ(expansion.indexBuilds(), 2);
}

// The warm-up in slices of 1000 sources: published only while its request
// is still the newest one.
TEST(WarmTermTriggers, BuildsInSlicesAndDropsAStaleBuild) {
  // 2,500 sources make slices of 1,000, 1,000 and 500.
  typing::TermTriggerSources many;
  for (int i = 0; i < 2500; ++i)
    many.push_back(term("t" + std::to_string(i), "Begriff " + std::to_string(i), "k" + std::to_string(i)));
  auto sources = std::make_shared<const VaultTriggerSources>(
      VaultTriggerSources{1, std::make_shared<const typing::TermTriggerSources>(many)});
  bool links = false;
  bool shown = true;
  typing::test::ManualSliceTimers timers;
  // Each expansion reads the same local variables by reference, so a block below can change links,
  // sources or visibility in mid-build. Blocks that change them put them back for the next one.
  auto expansionFor = [&] {
    return std::make_unique<AliasExpansion>(AliasExpansionSources{
        .vaultSources = [&] { return sources; },
        .aliasesAsLinks = [&] { return links; },
        .editorOf = [](const home::ActingSession&) -> documents::DocumentEditor* { return nullptr; },
        .mounted = [&] { return shown; },
        .timers = &timers});
  };
  {
    auto expansion = expansionFor();
    expansion->warmTermTriggers();
    expansion->warmTermTriggers();  // the same request: no second build
    // The first slice runs inside the call and leaves one timer waiting for the next; the repeated
    // request adds none.
    EXPECT_EQ(timers.started(), 1u);
    EXPECT_EQ(expansion->indexBuilds(), 0);
    EXPECT_EQ(timers.fireAll(), 2u);  // two pauses: 2,500 sources in three slices
    EXPECT_EQ(expansion->indexBuilds(), 1);
    const auto built = expansion->triggerIndexFor(sources);
    EXPECT_EQ(expansion->indexBuilds(), 1);
    // "k2499" belongs to the last source, so finding it shows that the final, shorter slice is in
    // the index too.
    EXPECT_EQ(built->lookup(u"k2499", {}, {}).size(), 1u);
  }
  {
    // The preference changes during the warm-up: its result is dropped.
    auto expansion = expansionFor();
    expansion->warmTermTriggers();
    links = true;
    timers.fireAll();
    // The build count rises when an index is published, so a dropped build leaves it at 0.
    EXPECT_EQ(expansion->indexBuilds(), 0);
    links = false;
  }
  {
    // New sources during the warm-up: the next warm-up builds those.
    auto expansion = expansionFor();
    expansion->warmTermTriggers();
    // Runs one more slice of the old request, so the new sources arrive when that build is under
    // way but not finished.
    timers.fireNext();
    auto previous = sources;
    sources = std::make_shared<const VaultTriggerSources>(
        VaultTriggerSources{2, std::make_shared<const typing::TermTriggerSources>(
                                   typing::TermTriggerSources{term("t-abk", "Abkürzung", "abk")})});
    expansion->warmTermTriggers();
    timers.fireAll();
    // The remaining timers all fire, yet only the newer request publishes; the lookup afterwards
    // is served from it without another build.
    EXPECT_EQ(expansion->indexBuilds(), 1);
    EXPECT_EQ(expansion->triggerIndexFor(sources)->lookup(u"abk", {}, {}).size(), 1u);
    EXPECT_EQ(expansion->indexBuilds(), 1);
    sources = previous;
  }
  {
    // The home screen goes, or the expansion is destroyed, mid-build.
    auto expansion = expansionFor();
    expansion->warmTermTriggers();
    // `mounted` now answers false, so the build must stop without publishing although its timers
    // still fire.
    shown = false;
    timers.fireAll();
    EXPECT_EQ(expansion->indexBuilds(), 0);
    shown = true;
    auto destroyed = expansionFor();
    destroyed->warmTermTriggers();
    // Destroyed with a timer pending: the timers fired next must not reach the freed object, and
    // finishing without a crash is the check.
    destroyed.reset();
    timers.fireAll();
  }
}

// --- Typing shortcuts ----------------------------------------------------------------

TEST(TypingShortcut, TypedPrefixesBecomeBlockTypesAndOneUndoTakesThemBack) {
  struct Case {
    const char16_t* keys;
    const char* type;
    const char16_t* text;
  };
  // Up to three "#" with a space make a heading, while four stay text. The code fence works
  // without a space, and "- " counts only at the start of the block, so "Text - x" is left alone.
  for (const Case& c : {Case{u"- Punkt", "bullet_item", u"Punkt"}, Case{u"# Titel", "heading", u"Titel"},
                        Case{u"### Drei", "heading", u"Drei"}, Case{u"#### Vier", "paragraph", u"#### Vier"},
                        Case{u"```", "code", u""}, Case{u"Text - x", "paragraph", u"Text - x"}}) {
    HookRig rig;
    // The turn after each key matters: a shortcut waits for the loop, and a further key typed
    // before that would overtake it.
    rig.typeKeys(c.keys);
    EXPECT_EQ(rig.block().type(), c.type) << vardle::utf16::toUtf8(c.keys);
    EXPECT_EQ(rig.text(), c.text) << vardle::utf16::toUtf8(c.keys);
  }
  HookRig rig;
  rig.typeKeys(u"- ");
  ASSERT_EQ(rig.block().type(), "bullet_item");
  // The undo takes back the change of type and restores the typed "- ", space included, as
  // ordinary text.
  rig.editor->controller().run([](ed::EditorEngine& engine) { return engine.undo(); });
  EXPECT_EQ(rig.block().type(), "paragraph");
  EXPECT_EQ(rig.text(), u"- ");

  HookRig off;
  off.preferences.typingShortcuts = false;
  off.typeKeys(u"- ");
  EXPECT_EQ(off.block().type(), "paragraph");
}

TEST(TypingShortcut, AComposedSpaceAppliesWhenTheCompositionEndsAndNotAfterAnotherEdit) {
  HookRig rig("-");
  rig.type(u" ", true);
  // The range 1 to 2 covers the composed space. While it is set the shortcut must wait, since
  // changing the block would disturb the input method.
  rig.editor->controller().setComposing(kP, ed::TextRange{1, 2});
  rig.turn();
  EXPECT_EQ(rig.block().type(), "paragraph");
  EXPECT_EQ(rig.hooks->waitingShortcuts(), 1u);
  // Clearing the composition releases the waiting shortcut, which then applies on the next turn.
  rig.editor->controller().setComposing(std::nullopt, std::nullopt);
  rig.turn();
  EXPECT_EQ(rig.block().type(), "bullet_item");
  EXPECT_EQ(rig.hooks->waitingShortcuts(), 0u);

  HookRig overtaken("-");
  overtaken.type(u" ", true);
  overtaken.editor->controller().setComposing(kP, ed::TextRange{1, 2});
  overtaken.turn();
  overtaken.editor->controller().setComposing(std::nullopt, std::nullopt);
  // Ended by an edit of its own: a newer transaction cancels the wait.
  HookRig newer("-");
  newer.type(u" ", true);
  newer.editor->controller().setComposing(kP, ed::TextRange{1, 2});
  newer.turn();
  newer.preferences.typingShortcuts = false;
  // The further edit makes the waiting shortcut out of date. When the composition ends, the block
  // must still be a paragraph and nothing may be left waiting.
  newer.type(u"x");
  newer.turn();
  newer.editor->controller().setComposing(std::nullopt, std::nullopt);
  newer.turn();
  EXPECT_EQ(newer.block().type(), "paragraph");
  EXPECT_EQ(newer.hooks->waitingShortcuts(), 0u);
}

// --- Links ---------------------------------------------------------------------------

TEST(AutoLinkAfterTyping, AnAddressEndingAtTypedWhiteSpaceOrEnterBecomesALink) {
  struct Case {
    const char* before;
    const char16_t* typed;
    bool composing;
    bool linked;
  };
  for (const Case& c :
       {Case{"www.example.org", u" ", false, true}, Case{"www.example.org", u"\t", false, true},
        Case{"www.example.org", u"\u00A0", false, true}, Case{"www.x", u" ", false, true},
        Case{"www.", u" ", false, false}, Case{"www.example.org", u",", false, false},
        Case{"www.example.org", u" ", true, false}, Case{"siehe", u" ", false, false}}) {
    HookRig rig(c.before);
    rig.type(c.typed, c.composing);
    rig.turn();
    // A link followed by the typed space shows up as more than one run; a single run counts when
    // it is not of the text kind.
    const bool linked =
        rig.block().runs().size() > 1 || (rig.block().runs().size() == 1 && rig.text().size() > 1 &&
                                          rig.block().runs()[0]->kind() != ed::RunKind::text);
    EXPECT_EQ(linked, c.linked) << c.before;
  }
  HookRig enter("www.example.org");
  // Splitting at the end leaves the address in kP and moves the caret to a new block, so the hook
  // has to link in the block that was left.
  enter.editor->controller().run([](ed::EditorEngine& engine) { return ed::splitBlock(engine); });
  enter.turn();
  EXPECT_NE(enter.block().runs()[0]->kind(), ed::RunKind::text);
  enter.editor->controller().run([](ed::EditorEngine& engine) { return engine.undo(); });
  EXPECT_EQ(enter.block().runs()[0]->kind(), ed::RunKind::text);
}

// --- Inline menus ----------------------------------------------------------------------

TEST(SlashAtParagraphStart, OpensItsMenuAtTheStartOfABlockOrAfterWhiteSpace) {
  struct Case {
    const char* before;
    const char16_t* typed;
    const char* type;
    std::optional<std::pair<std::int64_t, InlineMenuKind>> menu;
  };
  // The offset is where the trigger begins: 5 for "Text /", but 0 for "[[", whose first bracket
  // was already there. An ideographic space counts as white space and is 1 unit long although it
  // takes 3 bytes; a zero width space does not count. Code blocks open no menu.
  const Case cases[] = {
      {"", u"/", "paragraph", std::pair{0, InlineMenuKind::commands}},
      {"Text ", u"/", "paragraph", std::pair{5, InlineMenuKind::commands}},
      {"x", u"/", "paragraph", std::nullopt},
      {"", u"@", "paragraph", std::pair{0, InlineMenuKind::people}},
      {"[", u"[", "paragraph", std::pair{0, InlineMenuKind::links}},
      {"", u"[", "paragraph", std::nullopt},
      {"a[", u"[", "paragraph", std::nullopt},
      {"", u"/", "code", std::nullopt},
      {"\xE3\x80\x80", u"/", "paragraph", std::pair{1, InlineMenuKind::commands}},  // ideographic space
      {"\xE2\x80\x8B", u"/", "paragraph", std::nullopt},                            // zero width space
  };
  for (const Case& c : cases) {
    HookRig rig(c.before, c.type);
    rig.type(c.typed);
    rig.turn();
    if (!c.menu) {
      EXPECT_TRUE(rig.menus.empty()) << c.before << " " << vardle::utf16::toUtf8(c.typed);
      continue;
    }
    ASSERT_EQ(rig.menus.size(), 1u) << c.before << " " << vardle::utf16::toUtf8(c.typed);
    EXPECT_EQ(std::get<1>(rig.menus.front()), c.menu->first);
    EXPECT_EQ(std::get<2>(rig.menus.front()), c.menu->second);
  }
  // Typed on before the wait ended, or inside a composition: no menu.
  HookRig fast;
  fast.type(u"/");
  // The second edit arrives before the postponed work runs, so the menu would open at a place the
  // user has already typed past.
  fast.type(u"x");
  fast.turn();
  EXPECT_TRUE(fast.menus.empty());
  HookRig composing;
  // The composition is set before the slash is typed, so the hook meets it when the work runs.
  composing.editor->controller().setComposing(kP, ed::TextRange{0, 1});
  composing.type(u"/");
  composing.turn();
  EXPECT_TRUE(composing.menus.empty());
}

TEST(AutoLinkBetween, LinksTheAddressesOfAPastedRangeOnly) {
  HookRig rig("www.example.org und www.example.com");
  // The first address covers 0 to 15 and the second 20 to 35. Starting at 16 leaves the first
  // outside, so the result is one text run up to 20 and one link.
  rig.hooks->autoLinkBetween(*rig.editor, {kP, 16}, {kP, 35});
  ASSERT_EQ(rig.block().runs().size(), 2u);
  EXPECT_EQ(rig.block().runs()[0]->kind(), ed::RunKind::text);
  HookRig backwards("www.example.org");
  // The end names a block that the note does not contain, so no range can be formed and the
  // address stays plain text.
  backwards.hooks->autoLinkBetween(*backwards.editor, {kP, 15}, {tk::numberedId(999), 0});
  EXPECT_EQ(backwards.block().runs().size(), 1u);
  EXPECT_EQ(backwards.block().runs()[0]->kind(), ed::RunKind::text);
}

}  // namespace
}  // namespace qavro::editor_integration
