// Reference cards against a real vault: the lookups they start, what they
// show, and which cached targets a change of the vault makes stale, checked
// against graphs derived by real deltas.

#include "desktop_editor_integration/embed_displays.h"

#include <gtest/gtest.h>

#include "desktop_i18n/l10n.h"
#include "document_formats/embed_content.h"
#include "vardle_editor_core/document.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_delta.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/generators.h"
#include "vault_test_support.h"

namespace qavro::editor_integration {
namespace {

using vardle::Json;
using vardle::editor::EmbedDisplay;
namespace tk = vardle::testkit;
using jobs::test::JobVault;

// A null argument leaves its attribute out altogether, while a non-null value of the wrong type
// goes in as it is. That lets the malformed cases tell "missing" from "not a string".
vardle::editor::Block card(const std::string& id, const Json& targetId, const Json& fallback) {
  Json attrs = Json::object();
  if (!targetId.isNull()) attrs.mutableObject().set("targetId", targetId);
  if (!fallback.isNull()) attrs.mutableObject().set("fallbackLabel", fallback);
  return vardle::editor::Block(id, "reference_embed", std::move(attrs));
}
// The usual card: its label "Ersatz" is the title expected wherever a target is still pending or
// unavailable.
vardle::editor::Block card(const std::string& id, const std::string& targetId) {
  return card(id, Json(targetId), Json("Ersatz"));
}

// The stored JSON form of a card, for placing one inside a document of the vault; card() builds
// the editor's block instead.
Json embedBlock(const std::string& id, const std::string& targetId, const std::string& label) {
  return tk::blockWithRuns(id, "reference_embed",
                           Json::object({{"targetId", targetId}, {"fallbackLabel", label}}), Json::array());
}

// The id depends only on the number, so a second call with the same number gives a new state of
// the same project.
Json project(int id, const std::string& name) {
  Json state = tk::aggregate("project", 40);
  state.mutableObject().set("id", Json(tk::numberedId(id)));
  return tk::withDataMember(std::move(state), "name", Json(name));
}

// A vault, the graph the window holds, and lookups answered when the test
// says, by a real opener over the graph of the moment.
class EmbedDisplaysTest : public ::testing::Test {
 protected:
  // The commit comes before the graph is taken, so the first graph already holds both documents
  // and the project. The language is set here because the tests compare German labels.
  EmbedDisplaysTest() {
    l10n::setCurrentLanguage(l10n::AppLanguage::de);
    vault.commit(
        {tk::smallDocument(kSource, {kFirst, kEmpty, kLoop},
                           {tk::paragraphBlock(kFirst, "Erster Absatz"), tk::paragraphBlock(kEmpty, ""),
                            embedBlock(kLoop, kSource, "Quelle selbst")},
                           "Quelle"),
         jobs::test::noteWithBlocks(kOther, {kOtherBlock}, "Andere"), project(kProjectNumber, "Alpha")});
    graph = vault.graph();
    // The callbacks read the members when they are called. A test can therefore assign another
    // graph or clear `shown`, and the displays see it at their next call.
    embeds = EmbedDisplays::create(EmbedSources{
        .graph = [this] { return graph; },
        .shown = [this] { return shown; },
        .resolve =
            [this](const std::string& id, std::function<void(std::optional<ResolvedTarget>)> done) {
              // Nothing is answered here: the id is noted for the assertions and the callback is
              // kept until answer() runs or a test calls it by hand.
              asked.push_back(id);
              waiting.emplace_back(id, std::move(done));
            },
        .refresh = [this] { ++refreshes; },
        .webCardDisplay = {},
    });
  }

  // Answers every waiting lookup through the opener (owners found by a scan
  // of the graph the lookup is answered under).
  void answer() {
    // A new opener is built for each call, so lookups queued under an older graph are answered
    // from the graph held now.
    ReferenceSources s;
    s.graph = [this] { return graph; };
    // Answers at once with the first object that owns the block, or with no owner after the whole
    // graph was searched, which is how a missing block gets its answer.
    s.workerOwner = [this](const std::string& blockId, ReferenceSources::OwnerAnswer done) {
      for (const std::string& id : graph->objectIds())
        if (ownsBlock(*graph, id, blockId)) return done(nullptr, id);
      done(nullptr, std::nullopt);
    };
    const auto opener = ReferenceOpener::create(std::move(s));
    // The list is moved out before the callbacks run, so a lookup started from inside one lands in
    // the emptied list and does not disturb this loop.
    auto now = std::move(waiting);
    // A moved-from vector is valid but its content is unspecified; clearing makes it surely empty.
    waiting.clear();
    for (auto& [id, done] : now)
      opener->resolve(id, std::nullopt, done);
  }

  // The graph after `states` were committed, derived from the one held by
  // one delta as the vault worker sends it.
  void commitDerived(std::vector<Json> states) {
    vault.commit(std::move(states));
    const auto full = vault.graph();
    // The held graph must be succeeded by one derived from it. A full graph from the vault counts
    // as unrelated and would drop all resolved targets, which would hide whether a delta drops the
    // right ones.
    graph = graph->patched(full->deltaFrom(*graph));
  }

  // Read from the vault's head at the time of the call, so expected lines follow the latest commit
  // even if the held graph is older.
  Json sourceData() const { return vault.headState(kSource)["data"]; }

  const std::string kSource = tk::numberedId(1), kOther = tk::numberedId(2);
  const std::string kFirst = tk::numberedId(101), kEmpty = tk::numberedId(102), kLoop = tk::numberedId(103);
  // kMissingBlock belongs to no object at the start; one test later commits a document that holds
  // it.
  const std::string kOtherBlock = tk::numberedId(201), kMissingBlock = tk::numberedId(301);
  const int kProjectNumber = 7;
  JobVault vault;
  std::shared_ptr<const vardle::VaultGraph> graph;
  std::shared_ptr<EmbedDisplays> embeds;
  // While this is false, answers that arrive are not taken.
  bool shown = true;
  std::vector<std::string> asked;
  std::vector<std::pair<std::string, std::function<void(std::optional<ResolvedTarget>)>>> waiting;
  int refreshes = 0;
};

TEST_F(EmbedDisplaysTest, TwoCardsOfOneBlockStartOneLookupAndShowTheSameExcerpt) {
  // Only the title is set, from the card's fallback label. `available` keeps its default, which
  // separates a pending target from one known to be unavailable.
  const EmbedDisplay placeholder{.title = "Ersatz"};
  EXPECT_EQ(embeds->display(card("c1", kFirst)), placeholder);
  EXPECT_EQ(embeds->display(card("c2", kFirst)), placeholder);
  // The second card has another block id but the same target, so it joins the lookup already under
  // way.
  EXPECT_EQ(asked, std::vector<std::string>{kFirst});
  EXPECT_EQ(refreshes, 0);
  answer();
  EXPECT_EQ(refreshes, 1) << "a finished lookup makes the editors ask again";
  const auto first = embeds->display(card("c1", kFirst));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->title, "Quelle");
  EXPECT_EQ(first->sourceLabel, std::optional<std::string>("Ausschnitt"));
  EXPECT_EQ(first->excerpt, std::nullopt);
  EXPECT_TRUE(first->available);
  // Passing the block id narrows the expected content to that block: one paragraph with text, so
  // one line.
  EXPECT_EQ(first->lines, embed_content::embedContent(sourceData(), embed_content::kEmbedLines, kFirst));
  EXPECT_EQ(first->lines.size(), 1u);
  EXPECT_EQ(embeds->display(card("c2", kFirst)), first);
  EXPECT_EQ(embeds->lookups(), 1);
}

TEST_F(EmbedDisplaysTest, WhatEachKindOfTargetShows) {
  // The first round only starts the lookups and ignores what is shown, so that a single answer()
  // settles all four targets.
  for (const std::string& id : {kEmpty, kSource, kMissingBlock, tk::numberedId(kProjectNumber)})
    embeds->display(card("c-" + id, id));
  answer();

  // A block without excerpt lines: its own label, the document as source.
  const auto empty = embeds->display(card("c", kEmpty));
  EXPECT_EQ(empty->title, "Leerer Absatz");
  EXPECT_EQ(empty->sourceLabel, std::optional<std::string>("Quelle: Quelle"));
  EXPECT_TRUE(empty->lines.empty());

  // A whole document: its kind, its excerpt and all its lines; its own card
  // of itself is one line, not a recursion.
  const auto whole = embeds->display(card("c", kSource));
  EXPECT_EQ(whole->title, "Quelle");
  ASSERT_TRUE(whole->sourceLabel);
  // rfind with position 0 tests for a prefix, so only the kind at the start of the label is fixed
  // here and not what follows it.
  EXPECT_EQ(whole->sourceLabel->rfind("Dokument", 0), 0u) << *whole->sourceLabel;
  EXPECT_EQ(whole->lines, embed_content::embedContent(sourceData()));
  // The document has three blocks but gives two lines, the first paragraph and the card, because
  // the empty paragraph adds none.
  ASSERT_EQ(whole->lines.size(), 2u);
  EXPECT_EQ(whole->lines.back().text, "↗ Quelle selbst");

  // An object that is no document: no lines.
  const auto alpha = embeds->display(card("c", tk::numberedId(kProjectNumber)));
  EXPECT_EQ(alpha->title, "Alpha");
  EXPECT_TRUE(alpha->lines.empty());

  const EmbedDisplay missing{.title = "Ersatz", .available = false};
  EXPECT_EQ(embeds->display(card("c", kMissingBlock)), missing);

  // The card as the editor in English would show it.
  l10n::setCurrentLanguage(l10n::AppLanguage::en);
  // This target was resolved while German was current and still shows an English label, so the
  // label has to be worded when displayed, not when looked up.
  EXPECT_EQ(embeds->display(card("c", kEmpty))->sourceLabel, std::optional<std::string>("Source: Quelle"));
  // kFirst was not among the targets asked for above, so it starts as a placeholder and needs its
  // own answer.
  EXPECT_EQ(embeds->display(card("c", kFirst)), EmbedDisplay{.title = "Ersatz"});
  answer();
  EXPECT_EQ(embeds->display(card("c", kFirst))->sourceLabel, std::optional<std::string>("Excerpt"));
}

TEST_F(EmbedDisplaysTest, TwoNotesThatEmbedEachOtherShowOneLineForTheCardInside) {
  const std::string x = tk::numberedId(5), y = tk::numberedId(6);
  const std::string xCard = tk::numberedId(501), yCard = tk::numberedId(601);
  // Both notes arrive in one delta, so each card finds its target in the graph when it is looked
  // up.
  commitDerived({tk::smallDocument(x, {xCard}, {embedBlock(xCard, y, "Zu Y")}, "X"),
                 tk::smallDocument(y, {yCard}, {embedBlock(yCard, x, "Zu X")}, "Y")});
  embeds->display(card("in-x", y));
  embeds->display(card("in-y", x));
  answer();
  const auto ofY = embeds->display(card("in-x", y));
  const auto ofX = embeds->display(card("in-y", x));
  ASSERT_EQ(ofY->lines.size(), 1u);
  // The card in x shows y, and y's only block is itself a card. That inner card is reduced to its
  // stored label "Zu X" and x is not followed, which is what ends the cycle.
  EXPECT_EQ(ofY->lines.front().text, "↗ Zu X");
  ASSERT_EQ(ofX->lines.size(), 1u);
  EXPECT_EQ(ofX->lines.front().text, "↗ Zu Y");
  // One lookup for each outer card; the cards inside the excerpts start none.
  EXPECT_EQ(embeds->lookups(), 2);
}

TEST_F(EmbedDisplaysTest, ConflictedAndDeletedTargetsShowTheirLabelUnavailable) {
  const std::string gone = tk::numberedId(8), split = tk::numberedId(9);
  commitDerived({jobs::test::trashed(jobs::test::noteWithBlocks(gone, {tk::numberedId(801)}, "Weg")),
                 jobs::test::noteWithBlocks(split, {tk::numberedId(901)}, "Geteilt")});
  // Two states of the same note are committed side by side, so neither replaces the other and the
  // note is left with two heads.
  vault.commitTogether({jobs::test::noteWithBlocks(split, {tk::numberedId(901)}, "Hier")},
                       {jobs::test::noteWithBlocks(split, {tk::numberedId(901)}, "Dort")});
  graph = vault.graph();
  // Checks the setup itself: without two heads the unavailable card below would prove nothing
  // about conflicts.
  ASSERT_EQ(graph->heads(split).size(), 2u);
  for (const std::string& id : {gone, split, tk::numberedId(801)})
    embeds->display(card("c-" + id, id));
  answer();
  const EmbedDisplay unavailable{.title = "Ersatz", .available = false};
  EXPECT_EQ(embeds->display(card("c", gone)), unavailable) << "a deleted note";
  EXPECT_EQ(embeds->display(card("c", split)), unavailable) << "a note in conflict";
  EXPECT_EQ(embeds->display(card("c", tk::numberedId(801))), unavailable) << "a block of a deleted note";
}

TEST_F(EmbedDisplaysTest, MalformedCardsShowTheirLabelAndLookNothingUp) {
  // The target alone decides about the lookup: a missing or non-string one starts none and is
  // unavailable at once. An unusable label only empties the title, and the lookup still runs.
  const struct {
    const char* name;
    Json targetId, fallback;
    EmbedDisplay shown;
    std::size_t lookups;
  } cases[] = {
      {"no target", Json(), Json("Nur Text"), {.title = "Nur Text", .available = false}, 0},
      {"a number as target", Json(std::int64_t(5)), Json("Zahl"), {.title = "Zahl", .available = false}, 0},
      {"no label", Json(kFirst), Json(), {.title = ""}, 1},
      {"a list as label", Json(kFirst), Json::array(), {.title = ""}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asked.clear();
    // Drops what the previous case left behind. The last two cases share kFirst, so without this
    // the fourth would join the third's open lookup and count 0 instead of 1.
    embeds->invalidate(nullptr);
    EXPECT_EQ(embeds->display(card("c", c.targetId, c.fallback)), c.shown);
    EXPECT_EQ(asked.size(), c.lookups);
    // The callbacks are discarded unanswered, since the cases look only at what is shown before an
    // answer.
    waiting.clear();
  }
  // A block that is no card at all gives no display, unlike a malformed card, which still gives
  // one with its label.
  EXPECT_EQ(embeds->display(vardle::editor::Block("p", "paragraph")), std::nullopt);
}

TEST_F(EmbedDisplaysTest, OneDeltaDropsOnlyTheTargetsItMadeStale) {
  const std::string kOtherDoc = kOther;
  const auto show = [&] {
    for (const std::string& id : {kFirst, kOtherDoc, kMissingBlock})
      embeds->display(card("c-" + id, id));
  };
  // The first round starts the lookups and the second displays the results, so each case below
  // begins with three resolved targets.
  show();
  answer();
  show();
  ASSERT_EQ(embeds->resolvedCount(), 3u);
  ASSERT_EQ(embeds->lookups(), 3);

  // The cases build on each other's commits, and `states` is a function so that each one is made
  // when its turn comes. A missing target can go stale too, once a document brings its block. The
  // project case drops all three targets, although no card here points to the project.
  const struct {
    const char* change;
    std::function<std::vector<Json>()> states;
    std::vector<std::string> lookedUpAgain;
  } cases[] = {
      {"the document that owns the embedded block",
       [&] {
         return std::vector<Json>{
             tk::smallDocument(kSource, {kFirst}, {tk::paragraphBlock(kFirst, "Neu")}, "Quelle")};
       },
       {kFirst}},
      {"an embedded document",
       [&] { return std::vector<Json>{jobs::test::noteWithBlocks(kOther, {kOtherBlock}, "Umbenannt")}; },
       {kOtherDoc}},
      {"an unrelated document",
       [&] {
         return std::vector<Json>{
             jobs::test::noteWithBlocks(tk::numberedId(3), {tk::numberedId(401)}, "Fremd")};
       },
       {}},
      {"a document that now holds the missing block",
       [&] {
         return std::vector<Json>{jobs::test::noteWithBlocks(tk::numberedId(4), {kMissingBlock}, "Neu da")};
       },
       {kMissingBlock}},
      {"a project",
       [&] { return std::vector<Json>{project(kProjectNumber, "Beta")}; },
       {kFirst, kOtherDoc, kMissingBlock}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    commitDerived(c.states());
    asked.clear();
    // No explicit invalidate is needed: displaying under the new graph is what finds the stale
    // targets and asks for them again.
    show();
    // Both lists are sorted because only the set of targets matters, not the order in which the
    // cards asked.
    std::vector<std::string> again = asked;
    std::sort(again.begin(), again.end());
    std::vector<std::string> expected = c.lookedUpAgain;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(again, expected);
    // Restores three resolved targets before the next case changes the vault.
    answer();
    show();
    EXPECT_EQ(embeds->resolvedCount(), 3u);
  }

  // The same graph again keeps everything; an unrelated graph (a full open)
  // clears everything.
  asked.clear();
  embeds->invalidate(graph);
  show();
  EXPECT_TRUE(asked.empty());
  // This graph has the same content as the held one but was not derived from it, so nothing can be
  // carried over and all three targets are asked for again.
  graph = vault.graph();
  show();
  EXPECT_EQ(asked.size(), 3u);
}

TEST_F(EmbedDisplaysTest, ACardKeepsItsPreviousContentWhileItIsLookedUpAgain) {
  embeds->display(card("c", kFirst));
  answer();
  // This call after the answer matters: it displays the resolved content that the card must go on
  // showing below.
  const auto before = embeds->display(card("c", kFirst));
  commitDerived({tk::smallDocument(kSource, {kFirst}, {tk::paragraphBlock(kFirst, "Geändert")}, "Quelle")});
  EXPECT_EQ(embeds->display(card("c", kFirst)), before) << "no placeholder while looked up again";
  // The old content is shown while the lookup is open, so the unchanged display does not mean the
  // change was overlooked.
  EXPECT_EQ(embeds->pendingCount(), 1u);
  answer();
  const auto after = embeds->display(card("c", kFirst));
  ASSERT_EQ(after->lines.size(), 1u);
  EXPECT_EQ(after->lines.front().text, "Geändert");
}

TEST_F(EmbedDisplaysTest, ALookupOvertakenByAnotherGraphIsDroppedAndBlocksNoNewOne) {
  embeds->display(card("c", kFirst));
  // Holds the first callback back from answer(), so the test can deliver it after the graph has
  // changed.
  auto late = std::move(waiting);
  waiting.clear();
  commitDerived(
      {tk::smallDocument(kSource, {kFirst}, {tk::paragraphBlock(kFirst, "Zweite Fassung")}, "Quelle")});
  embeds->display(card("c", kFirst));
  EXPECT_EQ(embeds->lookups(), 2) << "the change starts a new lookup at once";
  // The first lookup's answer arrives now, under the new graph: dropped.
  late.front().second(ResolvedTarget{.title = "Alt", .ownerId = kSource, .ownerTitle = "Alt"});
  // Neither stored nor announced: taking the late answer would show the title "Alt" for a graph it
  // was not made for.
  EXPECT_EQ(embeds->resolvedCount(), 0u);
  EXPECT_EQ(refreshes, 0);
  answer();
  EXPECT_EQ(embeds->display(card("c", kFirst))->lines.front().text, "Zweite Fassung");

  // An answer while the window is no longer shown is not taken either.
  commitDerived({tk::smallDocument(kSource, {kFirst}, {tk::paragraphBlock(kFirst, "Dritte")}, "Quelle")});
  embeds->display(card("c", kFirst));
  // The commit above already dropped the resolved target, so the count stays at 0 only if this
  // answer is refused.
  shown = false;
  answer();
  EXPECT_EQ(embeds->resolvedCount(), 0u);
}

TEST_F(EmbedDisplaysTest, AnotherVaultClearsTheLastDisplays) {
  embeds->display(card("c", kFirst));
  answer();
  // Displays the resolved content once, so that there is a last display to keep or to clear.
  embeds->display(card("c", kFirst));
  EXPECT_EQ(embeds->lastDisplayCount(), 1u);
  graph = vault.graph();  // the same vault opened again keeps them
  embeds->display(card("c", kFirst));
  EXPECT_EQ(embeds->lastDisplayCount(), 1u);
  JobVault other;
  graph = other.graph();
  // A graph of a different vault gives the placeholder again; keeping the old content, as after a
  // change in the same vault, would show text from the vault just left.
  EXPECT_EQ(embeds->display(card("c", kFirst)), EmbedDisplay{.title = "Ersatz"});
  EXPECT_EQ(embeds->lastDisplayCount(), 0u);
}

TEST_F(EmbedDisplaysTest, ManyCardsCostOneLookupPerDistinctTarget) {
  for (int i = 0; i < 200; ++i)
    embeds->display(card("c" + std::to_string(i), kFirst));
  EXPECT_EQ(embeds->lookups(), 1);
  // These ids belong to no object, yet each costs a lookup of its own: 1 for kFirst plus 10,000
  // makes 10,001. The shared card id "d" does not merge them, as lookups go by target.
  for (int i = 0; i < 10'000; ++i)
    embeds->display(card("d", tk::numberedId(100'000 + i)));
  EXPECT_EQ(embeds->lookups(), 10'001);
  answer();
  EXPECT_EQ(embeds->resolvedCount(), 10'001u);
  // The new note's block id is none of the missing ones, so not even the 10,000 unavailable
  // targets have a reason to be asked for again.
  commitDerived({jobs::test::noteWithBlocks(tk::numberedId(3), {tk::numberedId(401)}, "Fremd")});
  embeds->invalidate(graph);
  EXPECT_EQ(embeds->resolvedCount(), 10'001u) << "an unrelated document keeps every target";
}

TEST_F(EmbedDisplaysTest, WebCardsAreHandedToTheirOwnDisplay) {
  const vardle::editor::Block web("w", "web_card",
                                  Json::object({{"url", "https://example.org/a"}, {"title", "Beispiel"}}));
  // The fixture leaves webCardDisplay empty, so the title comes from the block's own attributes.
  EXPECT_EQ(embeds->display(web), EmbedDisplay{.title = "Beispiel"});
  // No resolve callback is given to this instance. A web card that tried a lookup would call an
  // empty std::function, which throws.
  auto withCards = EmbedDisplays::create(
      EmbedSources{.graph = [this] { return graph; },
                   .webCardDisplay = [](const vardle::editor::Block&) -> std::optional<EmbedDisplay> {
                     return EmbedDisplay{.title = "Karte"};
                   }});
  EXPECT_EQ(withCards->display(web), EmbedDisplay{.title = "Karte"});
  EXPECT_TRUE(asked.empty());
}

}  // namespace
}  // namespace qavro::editor_integration
