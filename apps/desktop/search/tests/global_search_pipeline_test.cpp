/*
 * Runs the search pipeline end to end against the shared fixture index, with time and the arrival
 * of answers under the test's control. A query raises the generation and starts a timer; when the
 * timer fires, the published index is searched and the answer goes to the model, whose results the
 * tests read. Most cases publish an index, build a pipeline from hooks(), send a query and advance
 * the timers by 180 ms. Where the index answers in the background, the reply is also held until
 * the test runs it, so late and reordered answers can be produced at will.
 */
#include "desktop_search/global_search_pipeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "desktop_state/vault_session.h"
#include "fixture_index.h"

namespace qavro::search {
namespace {

using namespace std::chrono_literals;
using search_index_state::searchIndexProvider;
using vardle::search_index::SearchHit;
using vardle::search_query::QueryFilter;

// The UI timer seam, moved by hand.
class ManualTimers {
 public:
  // Stores an absolute due time, so later advances need not touch waiting entries. Ids start at 1
  // and are never reused.
  std::uint64_t start(std::chrono::milliseconds delay, std::function<void()> fire) {
    timers_[next_] = {now_ + delay, std::move(fire)};
    return next_++;
  }
  // Cancelling an id that has already fired or never existed does nothing.
  void cancel(std::uint64_t id) { timers_.erase(id); }
  void advance(std::chrono::milliseconds step) {
    // The clock jumps the full step before any callback runs. A timer started inside a callback
    // thus counts from the end of the step: after advance(100ms) from zero, a new 20 ms timer is
    // due at 120, not earlier.
    now_ += step;
    // The search for the next due timer starts afresh after each callback, since a callback may
    // add or cancel timers and invalidate iterators.
    while (true) {
      auto due = timers_.end();
      // Picks the earliest due time. The strict comparison leaves ties to the lower id, that is,
      // the timer started first.
      for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->second.first <= now_ && (due == timers_.end() || it->second.first < due->second.first))
          due = it;
      if (due == timers_.end()) return;
      // Moved out and erased before the call, so the callback can start or cancel timers without
      // destroying itself and no longer counts as pending.
      auto fire = std::move(due->second.second);
      timers_.erase(due);
      fire();
    }
  }
  std::size_t pending() const { return timers_.size(); }

 private:
  std::chrono::milliseconds now_{0};
  std::uint64_t next_ = 1;
  // Maps the timer id to its due time and callback.
  std::map<std::uint64_t, std::pair<std::chrono::milliseconds, std::function<void()>>> timers_;
};

// What one call of the appendSimilar hook received, apart from its third argument. An absent
// `allowed` means no limit on documents, which differs from an empty set.
struct SimilarRequest {
  std::string text;
  std::uint64_t generation;
  std::optional<std::set<std::string>> allowed;
};

class GlobalSearchPipelineTest : public fixture::FixtureIndexSuite {
 protected:
  // The session points at the fixture's vault folder and has empty contents; its other parts are
  // null.
  GlobalSearchPipelineTest() {
    container.notifier(state::vault_session::vaultSessionProvider)
        .set(std::make_shared<const state::VaultSession>(fixture().vaultDirectory(), nullptr, nullptr,
                                                         nullptr,
                                                         std::make_shared<const state::VaultContents>()));
  }

  // The lambdas capture the fixture, so all pipelines of a test act on the same model, timers and
  // records. Tests may replace or add hooks before moving the result into a pipeline. Pipelines
  // are locals of the test body and so are destroyed before the members used here.
  GlobalSearchHooks hooks() {
    GlobalSearchHooks hooks;
    hooks.model = &model;
    hooks.container = &container;
    hooks.startTimer = [this](auto delay, auto fire) { return timers.start(delay, std::move(fire)); };
    hooks.cancelTimer = [this](std::uint64_t id) { timers.cancel(id); };
    // The hook has to run the change itself; here that happens at once.
    hooks.rebuild = [this](const std::function<void()>& change) {
      ++rebuilds;
      change();
    };
    // The two projects differ only in case, so every spelling of "alpha" is ambiguous and stays
    // unresolved. Other kinds have no names at all.
    hooks.resolveName = [](auto kind, std::string_view name) -> std::optional<std::string> {
      return global_query::resolveName(
          name, kind == vardle::search_syntax::SearchNameKind::project
                    ? std::vector<global_query::NameCandidate>{{"p-1", "Alpha"}, {"p-2", "alpha"}}
                    : std::vector<global_query::NameCandidate>{});
    };
    // Only records the request; no similar passages are looked up.
    hooks.appendSimilar = [this](const std::string& text, std::uint64_t generation, const auto&,
                                 const std::optional<std::set<std::string>>& allowed) {
      similar.push_back({text, generation, allowed});
    };
    return hooks;
  }

  // Replaces the current index, and null takes it away. The old index object is not closed by
  // this, so tests with background indexes close theirs explicitly.
  void publish(SharedSearchIndex index) { container.notifier(searchIndexProvider).set(std::move(index)); }
  const GlobalSearchResults& results() { return model.results(); }
  // One entry per hit in display order, so a document with two hits appears twice.
  std::vector<std::string> shownDocuments() {
    std::vector<std::string> ids;
    for (const SearchHit& hit : results().hits())
      ids.push_back(hit.documentId);
    return ids;
  }

  // Must precede `model`, which is constructed from it.
  state::Container container;
  GlobalSearchModel model{container, {}};
  ManualTimers timers;
  int rebuilds = 0;
  std::vector<SimilarRequest> similar;
};

TEST_F(GlobalSearchPipelineTest, TypingFastRunsOnlyTheLastText180MsAfterTheLastKey) {
  publish(fixture().open());
  int searches = 0;
  GlobalSearchHooks h = hooks();
  // The ranking hook serves as a counter of finished searches and returns the hits unchanged.
  h.rankHits = [&](std::vector<SearchHit> hits) {
    ++searches;
    return hits;
  };
  GlobalSearchPipeline pipeline(std::move(h));
  // Keys fall at 0, 100, 200 and 300 ms, each inside the 180 ms wait of the one before. The last
  // timer is due at 480, and the loop ends at 400.
  for (const char* text : {"Z", "Zi", "Zie", "Zieldokument"}) {
    pipeline.query(text);
    EXPECT_TRUE(results().busy());
    timers.advance(100ms);
  }
  EXPECT_EQ(searches, 0);
  // Each query has cancelled its predecessor's timer, so only the last one is left.
  EXPECT_EQ(timers.pending(), 1u);
  // Moves to 479, one millisecond short; the next step reaches 480 and fires.
  timers.advance(79ms);
  EXPECT_EQ(searches, 0);
  timers.advance(1ms);
  EXPECT_EQ(searches, 1);
  EXPECT_FALSE(results().busy());
  ASSERT_FALSE(results().hits().empty());
  EXPECT_EQ(results().hits()[0].documentId, fixture::kTarget);
  // The generation counts queries, not searches: four texts were entered and one was run.
  EXPECT_EQ(pipeline.generation(), 4u);
  // Similar passages for the shown hits of the newest generation.
  ASSERT_EQ(similar.size(), 1u);
  EXPECT_EQ(similar[0].text, "Zieldokument");
  EXPECT_EQ(similar[0].generation, 4u);
  // Without filters the request carries no document limit.
  EXPECT_FALSE(similar[0].allowed);
}

TEST_F(GlobalSearchPipelineTest, TwoCharactersOrLiteralGetNoSimilarPassages) {
  publish(fixture().open());
  GlobalSearchPipeline pipeline(hooks());
  // Short text is still searched, but two characters are too few to ask for similar passages.
  pipeline.query("Zi");
  timers.advance(180ms);
  EXPECT_FALSE(results().busy());
  EXPECT_TRUE(similar.empty());
  model.updateFilters([](const GlobalSearchFilters& f) { return f.copyWith({.literalOnly = true}); });
  pipeline.query("Zieldokument");
  timers.advance(180ms);
  // Rules out that the similar request is absent merely for lack of hits.
  EXPECT_FALSE(results().hits().empty());
  EXPECT_TRUE(similar.empty());
}

TEST_F(GlobalSearchPipelineTest, SimilarPassagesAreLimitedToTheFiltersDocuments) {
  publish(fixture().open());
  GlobalSearchPipeline pipeline(hooks());
  model.updateFilters([](const GlobalSearchFilters& f) { return f.toggle(SearchFacet::type, "note"); });
  pipeline.query("Klara");
  timers.advance(180ms);
  ASSERT_EQ(similar.size(), 1u);
  // Stops the test before the next line dereferences the optional.
  ASSERT_TRUE(similar[0].allowed);
  // Only membership is checked, so further notes in the fixture would not break this.
  EXPECT_TRUE(similar[0].allowed->contains(fixture::kUnlinkedMention));
}

TEST_F(GlobalSearchPipelineTest, RepliesOfOlderGenerationsNeverReachTheScreen) {
  // Both arrival orders matter: an old reply must neither show before the new one nor overwrite
  // it.
  for (bool newerFirst : {false, true}) {
    vardle::testkit::HeldWork replies;
    publish(fixture().background(replies));
    GlobalSearchPipeline pipeline(hooks());
    pipeline.query("Zieldokument");
    timers.advance(180ms);
    // Waits for the search to deliver its reply into `replies`, where it stays until run() is
    // called. The count is the total so far, hence 2 after the second query.
    ASSERT_TRUE(replies.waitForArrived(1));
    // The older query would fail (too long); its error must not show either.
    pipeline.query("Besprechung");
    timers.advance(180ms);
    ASSERT_TRUE(replies.waitForArrived(2));
    similar.clear();
    // The index is the arrival order: 0 answers "Zieldokument", 1 answers "Besprechung". With
    // newerFirst the order is 1, 0, otherwise 0, 1.
    replies.run(newerFirst ? 1 : 0);
    replies.run(newerFirst ? 0 : 1);
    EXPECT_EQ(shownDocuments(), std::vector<std::string>{fixture::kUnlinkedMention}) << newerFirst;
    EXPECT_FALSE(results().busy());
    EXPECT_FALSE(results().error());
    for (const SimilarRequest& request : similar)
      EXPECT_EQ(request.text, "Besprechung");
    // The index refers to `replies` without owning it, so it is closed and unpublished before this
    // round's `replies` is destroyed.
    container.read(searchIndexProvider)->close();
    publish(nullptr);
  }
}

TEST_F(GlobalSearchPipelineTest, AnOlderFailureIsDroppedAndANewOneShown) {
  vardle::testkit::HeldWork replies;
  publish(fixture().background(replies));
  GlobalSearchPipeline pipeline(hooks());
  // One long word without any syntax error, so it passes the parser and fails only in the index.
  // The failure thus arrives as a held reply like any answer.
  const std::string tooLong(257, 'x');
  pipeline.query(tooLong);
  timers.advance(180ms);
  ASSERT_TRUE(replies.waitForArrived(1));
  pipeline.query("Besprechung");
  timers.advance(180ms);
  ASSERT_TRUE(replies.waitForArrived(2));
  // The newer answer is shown first; the older failure that follows must not put an error over it.
  replies.run(1);
  replies.run(0);
  EXPECT_FALSE(results().error());
  EXPECT_EQ(shownDocuments(), std::vector<std::string>{fixture::kUnlinkedMention});

  pipeline.query(tooLong);
  timers.advance(180ms);
  ASSERT_TRUE(replies.waitForArrived(3));
  // Replies keep counting across queries, so the third query's reply has index 2. As it belongs to
  // the newest generation, its failure is shown.
  replies.run(2);
  EXPECT_EQ(results().error(), "Suche konnte nicht abgeschlossen werden");
  EXPECT_FALSE(results().busy());
  container.read(searchIndexProvider)->close();
}

TEST_F(GlobalSearchPipelineTest, ASwappedIndexOrAClosedVaultDropsTheAnswer) {
  vardle::testkit::HeldWork replies;
  // Kept in a local because publishing another index replaces the container's pointer, and the
  // test still has to close this one.
  const SharedSearchIndex first = fixture().background(replies);
  publish(first);
  GlobalSearchPipeline pipeline(hooks());
  pipeline.query("Zieldokument");
  timers.advance(180ms);
  ASSERT_TRUE(replies.waitForArrived(1));
  // The file is swapped before the answer arrives.
  publish(fixture().open());
  // No newer query was sent, so the generation still matches; the answer is dropped because its
  // index is no longer the published one.
  replies.run(0);
  EXPECT_TRUE(results().hits().empty());
  // A dropped answer does not end the busy state; the next query does.
  EXPECT_TRUE(results().busy());

  pipeline.query("Zieldokument");
  timers.advance(180ms);
  EXPECT_FALSE(results().hits().empty());
  // A closed vault stops what runs.
  const SharedSearchIndex second = fixture().background(replies);
  publish(second);
  pipeline.query("Besprechung");
  timers.advance(180ms);
  // The index opened in between answers on the calling thread and adds nothing to `replies`, so
  // this is the second arrival.
  ASSERT_TRUE(replies.waitForArrived(2));
  // Stops the pipeline before the model is cleared, so that the reply run afterwards cannot fill
  // it again.
  pipeline.stop();
  model.vaultClosed();
  replies.run(1);
  EXPECT_TRUE(results().hits().empty());
  // Both indexes point to `replies` and are closed while it still exists.
  first->close();
  second->close();
}

TEST_F(GlobalSearchPipelineTest, SyntaxErrorsShowTheirTextAndRunNothing) {
  publish(fixture().open());
  GlobalSearchPipeline pipeline(hooks());
  const std::vector<std::pair<std::string, std::string>> cases{
      {"tag:\"offen", "Anführungszeichen nicht geschlossen"},
      {"projekt:alpha", "Unbekannt oder nicht eindeutig: „alpha“"},
      {"projekt:Gamma", "Unbekannt oder nicht eindeutig: „Gamma“"},
      {"geändert:2026-13-01", "Kein gültiges Datum (JJJJ-MM-TT): „2026-13-01“"},
      {"status:vielleicht",
       "Unbekannter Status: „vielleicht“ (offen, in_arbeit, blockiert, erledigt, abgebrochen)"},
  };
  for (const auto& [text, shown] : cases) {
    // An old hit is planted each time to prove that a syntax error clears the list.
    model.setHits({SearchHit{.documentId = "old"}});
    pipeline.query(text);
    EXPECT_EQ(results().syntaxError(), shown) << text;
    EXPECT_FALSE(results().busy()) << text;
    EXPECT_TRUE(results().hits().empty()) << text;
    // The text is parsed before any timer starts, so the error shows without the 180 ms wait.
    EXPECT_EQ(timers.pending(), 0u) << text;
  }
  // The next good text clears the syntax text.
  pipeline.query("Zieldokument");
  EXPECT_FALSE(results().syntaxError());
  // The syntax text disappears as soon as the query is accepted, while its search is still
  // waiting.
  EXPECT_TRUE(results().busy());
}

TEST_F(GlobalSearchPipelineTest, HostileViewConditionsAreRefusedAndRunNothing) {
  publish(fixture().open());
  GlobalSearchPipeline pipeline(hooks());
  // One condition each with an unknown field, an unknown operator, and a plain number where
  // "between" needs a pair.
  for (const QueryFilter& hostile :
       {QueryFilter{"documentType'); DROP TABLE documents; --", "eq", vardle::Json("x")},
        QueryFilter{"tag", "LIKE '%'", vardle::Json("x")},
        QueryFilter{"modified", "between", vardle::Json(1)}}) {
    // Builds the filters anew instead of extending them, so each round tests exactly one
    // condition.
    model.updateFilters([&](const GlobalSearchFilters&) {
      return GlobalSearchFilters::restored({}, {vardle::search_query::QueryNode(hostile)});
    });
    pipeline.query("Zieldokument");
    EXPECT_EQ(results().syntaxError(), "Diese Bedingungen lassen sich nicht kombinieren.") << hostile.field;
    // The conditions are refused before a timer starts, so they never reach the index.
    EXPECT_EQ(timers.pending(), 0u);
    EXPECT_FALSE(results().busy());
  }
}

TEST_F(GlobalSearchPipelineTest, AnEmptyRequestClearsAndStartsNothing) {
  publish(fixture().open());
  GlobalSearchPipeline pipeline(hooks());
  model.setHits({SearchHit{.documentId = "old"}});
  model.setError("alt");
  // Including archived documents is only a switch; with blank text it does not amount to a
  // request.
  model.updateFilters([](const GlobalSearchFilters& f) { return f.copyWith({.includeArchived = true}); });
  pipeline.query("   ");
  EXPECT_TRUE(results().hits().empty());
  EXPECT_FALSE(results().error());
  EXPECT_FALSE(results().busy());
  // Clearing counts as a finished result without hits, not as a search that has yet to run.
  EXPECT_TRUE(results().settledEmpty());
  EXPECT_EQ(timers.pending(), 0u);
}

TEST_F(GlobalSearchPipelineTest, OnlyATagFacetBrowsesWithoutSimilarPassages) {
  publish(fixture().open());
  GlobalSearchPipeline pipeline(hooks());
  // A type facet is enough to start a search with empty text; the wait of 180 ms applies here too.
  model.updateFilters([](const GlobalSearchFilters& f) { return f.toggle(SearchFacet::type, "note"); });
  pipeline.query("");
  EXPECT_TRUE(results().busy());
  timers.advance(180ms);
  EXPECT_FALSE(results().busy());
  std::set<std::string> shown;
  for (const SearchHit& hit : results().hits()) {
    // With no text to match, the filter is the reason for every hit.
    EXPECT_EQ(hit.reason, "filter");
    shown.insert(hit.documentId);
  }
  // Three documents are looked for by id rather than comparing the whole set, so the fixture may
  // grow.
  for (const std::string& id : {fixture::kTarget, fixture::kEmbedSource, fixture::kUnlinkedMention})
    EXPECT_TRUE(shown.contains(id)) << id;
  EXPECT_TRUE(similar.empty());
}

TEST_F(GlobalSearchPipelineTest, WithoutAnIndexTheRunEndsNotBusyKeepingTheHits) {
  GlobalSearchPipeline pipeline(hooks());
  model.setHits({SearchHit{.documentId = "kept"}});
  // No index was published, yet the query is accepted and busy until its timer fires. The run then
  // ends without touching the hits, unlike blank text, which clears them.
  pipeline.query("Zieldokument");
  EXPECT_TRUE(results().busy());
  EXPECT_EQ(shownDocuments(), std::vector<std::string>{"kept"});
  timers.advance(180ms);
  EXPECT_FALSE(results().busy());
  EXPECT_EQ(shownDocuments(), std::vector<std::string>{"kept"});
}

TEST_F(GlobalSearchPipelineTest, NotMountedStopsAfterRaisingTheGeneration) {
  publish(fixture().open());
  bool mounted = true;
  GlobalSearchHooks h = hooks();
  // Captures the flag by reference, so the test can flip it while a query is waiting.
  h.mounted = [&] { return mounted; };
  GlobalSearchPipeline pipeline(std::move(h));
  pipeline.query("Zieldokument");
  mounted = false;
  // The timer still fires, but the run stops at the mounted check and shows no hits.
  timers.advance(180ms);
  EXPECT_TRUE(results().hits().empty());
  pipeline.query("Besprechung");
  // The generation rises even when unmounted, which outdates earlier runs, but no timer follows.
  EXPECT_EQ(pipeline.generation(), 2u);
  EXPECT_EQ(timers.pending(), 0u);
}

TEST(GlobalSearchModelTest, VaultLifecycleOfTheFilters) {
  state::Container container;
  bool disposed = false;
  // The model asks this callback when a change comes in, so the flag can be flipped later in the
  // test.
  GlobalSearchModel model(container, [&] { return disposed; });
  model.updateFilters([](const GlobalSearchFilters& f) {
    return f.toggle(SearchFacet::project, "p1")
        .toggle(SearchFacet::project, "gone")
        .toggle(SearchFacet::topic, "t1")
        .toggle(SearchFacet::tag, "x")
        .copyWith({.mode = SearchGroupMode::all});
  });
  // A reload keeps the projects and topics that still exist.
  model.vaultReloaded({"p1"}, {"t1"});
  // "gone" is not in the reloaded project list and is removed, while p1 stays. Tags are not tied
  // to that list and remain.
  EXPECT_EQ(model.filters().projects(), OrderedIds{"p1"});
  EXPECT_EQ(model.filters().topics(), OrderedIds{"t1"});
  EXPECT_EQ(model.filters().tags(), OrderedIds{"x"});
  // Empty lists mean that no project or topic exists any more, not that they are unknown, so both
  // selections are emptied.
  model.vaultReloaded({}, {});
  EXPECT_TRUE(model.filters().projects().empty() && model.filters().topics().empty());

  model.setBusy(true);
  model.setError("x");
  // Activation resets more than a reload: facets, mode, busy and error all return to their
  // defaults.
  model.vaultActivated();
  EXPECT_FALSE(model.filters().hasFacets());
  EXPECT_EQ(model.filters().mode(), SearchGroupMode::any);
  EXPECT_FALSE(model.results().busy());
  EXPECT_FALSE(model.results().error());

  disposed = true;
  // Once disposed, the model ignores the change, so a late callback leaves the results as they
  // were.
  model.setError("after");
  EXPECT_FALSE(model.results().error());
}

}  // namespace
}  // namespace qavro::search
