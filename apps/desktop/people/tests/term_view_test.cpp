// The term view over a container of the open vault and the navigation,
// without a search index: the count and the empty hint, the shown term's
// fallback, the tiles' alias lines read once per graph, the alias rows, the
// index messages, the edit's result selecting the saved term, and the
// dismissed suggestions unfolded by "Anzeigen".

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QVBoxLayout>

#include "desktop_people/collection_entities.h"
#include "desktop_people/term_view.h"
#include "desktop_state/navigation_state.h"
#include "desktop_state/vault_session.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/entity_tile.h"
#include "desktop_ui_testing/harness.h"
#include "people_graphs.h"

namespace qavro::people {
namespace term_view_cases {

using namespace test;
using vardle::Json;

const std::string kBau = personUid(501), kContent = personUid(502), kAlias = personUid(503);

// The data object is copied out, given its aliases and set back, since the change is made on the
// copy and not inside the state.
Json term(const std::string& id, const std::string& name, Json aliases = Json::array({})) {
  Json state = newCollectionEntity("term", id, "2026-01-01T00:00:00.000Z", name);
  Json data = state["data"];
  data.mutableObject().set("aliases", std::move(aliases));
  state.mutableObject().set("data", std::move(data));
  return state;
}

// Without an expansion the field is an explicit null, which the view shows as an alias still to be
// set up.
Json alias(const std::string& id, const std::string& text, Json expansion = Json()) {
  return Json::object({{"id", id},
                       {"text", text},
                       {"matchPolicy", "folded"},
                       {"scope", nullptr},
                       {"expansion", std::move(expansion)}});
}

class TermViewTest : public ui::testing::UiTest {
 protected:
  // Each call builds a new graph and a new session, even from the same builder; the row cache test
  // relies on that. `terms` is passed separately from the graph and gives the order of the terms,
  // so its first id is the one the view falls back to. The session gets null for its other parts,
  // which is why the tests see the message that the search index is not available.
  void openVault(const GraphBuilder& builder, std::vector<std::string> terms) {
    auto contents = std::make_shared<state::VaultContents>(contentsOf(builder.build()));
    contents->terms = std::move(terms);
    container.notifier(state::vault_session::vaultSessionProvider)
        .set(std::make_shared<const state::VaultSession>("/vault", nullptr, nullptr, nullptr, contents));
  }
  // Changes the navigation as a click elsewhere would; the id need not exist in the vault.
  void select(const std::string& termId) {
    container.notifier(state::navigation_state::navigationProvider)
        .update([&](const state::NavigationState& now) { return now.copyWith({.termId = termId}); });
  }
  // Builds the view with actions that record their calls in `edits` instead of opening dialogs.
  // The actions and the flags function read the fixture's members when they are called, so a test
  // may change `editResult` or `flags` after this. Call openVault first, as the tests here do, so
  // that the first build already sees the vault.
  TermView* makeView() {
    auto* layout = new QVBoxLayout(&window());
    layout->setContentsMargins(0, 0, 0, 0);
    TermViewActions actions;
    actions.editCollectionEntity = [this](const std::string& kind, std::optional<std::string> id,
                                          std::optional<std::string>, std::vector<std::string>) {
      edits.push_back(kind + ":" + id.value_or("new"));
      // The result is complete at once, so no dialog has to be answered; a test sets `editResult`
      // to the id it wants reported as saved.
      return device::AsyncResult<std::optional<std::string>>::completed(editResult);
    };
    actions.editAliasExpansion = [this](const std::string& termId, const std::string& aliasId) {
      edits.push_back("alias:" + termId + ":" + aliasId);
    };
    actions.changeTermSuggestionDismissed = [](const std::string&, bool) {};
    view = new TermView(
        container, std::move(actions), [this] { return flags; }, &window());
    layout->addWidget(view);
    showWindow();
    flush();
    return view;
  }
  QString labelText(const QString& key) {
    auto* label = byKey<QLabel>(key);
    return label ? label->text() : QString();
  }
  // The object name "term-<id>" belongs to the slot around the tile, so the tile is searched below
  // it; null when the term has no slot.
  ui::MEntityTile* tileOf(const std::string& id) {
    auto* slot = window().findChild<QWidget*>(QString::fromStdString("term-" + id));
    return slot ? slot->findChild<ui::MEntityTile*>() : nullptr;
  }

  state::Container container;
  TermViewFlags flags;
  TermView* view = nullptr;
  std::vector<std::string> edits;
  std::optional<std::string> editResult;
};

TEST_F(TermViewTest, AnEmptyVaultShowsTheCountTheEntryAndTheHint) {
  openVault(GraphBuilder(), {});
  makeView();
  EXPECT_EQ(labelText("term-count"), "0");
  EXPECT_NE(byKey<QWidget>("term-suggestions-entry"), nullptr);
  EXPECT_EQ(labelText("term-empty-hint"), "Definiere einen Begriff und seine Aliasse.");
  EXPECT_EQ(view->shownTerm(), std::nullopt);
}

TEST_F(TermViewTest, AMissingSelectionShowsTheFirstTermWithoutChangingTheNavigation) {
  GraphBuilder builder;
  builder.add(term(kBau, "Bauantrag"))
      .add(term(kContent, "Content", Json::array({alias(kAlias, "CM"), alias("a2", "cms")})));
  openVault(builder, {kBau, kContent});
  select("gone");
  makeView();
  // "gone" is not in the vault, so the first listed term is shown, while the navigation keeps the
  // missing id as the next check proves.
  EXPECT_EQ(view->shownTerm(), kBau);
  EXPECT_EQ(container.read(state::navigation_state::navigationProvider).termId,
            std::optional<std::string>("gone"));
  ASSERT_NE(tileOf(kBau), nullptr);
  EXPECT_TRUE(tileOf(kBau)->selected());
  EXPECT_EQ(tileOf(kBau)->secondary(), "");
  // Alias texts are joined in their stored order; a term without aliases, as above, has an empty
  // second line.
  EXPECT_EQ(tileOf(kContent)->secondary(), "CM · cms");
  EXPECT_EQ(labelText("term-mentions-message"), "Suchindex nicht verfügbar.");
}

TEST_F(TermViewTest, TheRowCacheReadsEachTermOncePerGraph) {
  GraphBuilder builder;
  builder.add(term(kBau, "Bauantrag")).add(term(kContent, "Content"));
  openVault(builder, {kBau, kContent});
  makeView();
  // Two terms read once each give 2; the later checks compare against this count.
  const std::size_t first = view->rowCache().computed();
  EXPECT_EQ(first, 2u);
  select(kContent);
  flush();
  EXPECT_EQ(view->shownTerm(), kContent);
  EXPECT_EQ(view->rowCache().computed(), first) << "the same graph: no new reads";
  // Same content but another graph object: the cache goes by the object, so both terms are read
  // again and the count goes from 2 to 4.
  openVault(builder, {kBau, kContent});
  flush();
  EXPECT_EQ(view->rowCache().computed(), first + 2) << "a new graph object: read again";
}

TEST_F(TermViewTest, AliasRowsNameTheirActionAndFollowReadOnly) {
  GraphBuilder builder;
  builder.add(term(kContent, "Content",
                   Json::array({alias(kAlias, "CM", Json::object({{"trigger", ";cm"}, {"enabled", true}})),
                                alias("a2", "cms")})));
  openVault(builder, {kContent});
  makeView();
  // The name tells the two cases apart: this alias has an expansion to edit, "a2" has null and
  // offers to set one up.
  EXPECT_EQ(byKey<QWidget>("term-expansion-" + QString::fromStdString(kAlias))->accessibleName(),
            "Alias und Expansion bearbeiten");
  EXPECT_EQ(byKey<QWidget>("term-expansion-a2")->accessibleName(), "Alias einstellen");
  byKey<QAbstractButton>("term-expansion-a2")->click();
  EXPECT_EQ(edits, std::vector<std::string>{"alias:" + kContent + ":a2"});
  // The flags are a plain member that announces no change, so the view has to be rebuilt to ask
  // for them again.
  flags.readOnly = true;
  view->rebuild();
  EXPECT_FALSE(byKey<QWidget>("term-expansion-a2")->isEnabled());
  EXPECT_FALSE(byKey<QWidget>("term-edit")->isEnabled());
  EXPECT_FALSE(byKey<QWidget>("term-note")->isEnabled()) << "no note hook: disabled";
}

TEST_F(TermViewTest, ASavedEditSelectsTheTermInTheTermsSection) {
  GraphBuilder builder;
  builder.add(term(kBau, "Bauantrag")).add(term(kContent, "Content"));
  openVault(builder, {kBau, kContent});
  makeView();
  // Another id than the edited one is reported, so the test can tell that the selection follows
  // the result and not the term shown before.
  editResult = kContent;
  byKey<QAbstractButton>("term-edit")->click();
  flush();
  // Nothing was selected, so the edit opened for the first term, kBau, and only its result moved
  // the selection to kContent.
  EXPECT_EQ(edits, std::vector<std::string>{"term:" + kBau});
  const auto navigation = container.read(state::navigation_state::navigationProvider);
  EXPECT_EQ(navigation.termId, std::optional<std::string>(kContent));
  EXPECT_EQ(navigation.section, state::section::kTerms);
}

TEST_F(TermViewTest, DismissedKeysAreListedSortedAfterAnzeigen) {
  openVault(GraphBuilder(), {});
  // Set before the view is made so that its first build sees them; given out of order to show the
  // sorting.
  flags.dismissedSuggestions = {"b", "API"};
  makeView();
  byKey<QAbstractButton>("term-suggestions-entry")->click();
  flush();
  ASSERT_TRUE(view->showingSuggestions());
  EXPECT_EQ(labelText("term-suggestions-message"), "Suchindex nicht verfügbar.");
  auto* toggle = byKey<ui::MButton>("term-suggestions-dismissed-toggle");
  EXPECT_EQ(toggle->label(), "Anzeigen");
  // The dismissed keys start folded: no row exists until the toggle is clicked.
  EXPECT_EQ(window().findChild<QWidget*>("term-suggestion-dismissed-API"), nullptr);
  toggle->click();
  flush();
  // Found again by its key, so the check does not depend on the same button surviving the rebuild.
  EXPECT_EQ(byKey<ui::MButton>("term-suggestions-dismissed-toggle")->label(), "Ausblenden");
  std::vector<std::string> rows;
  // Rows are gathered by name prefix in the order of the widget tree, so the comparison covers
  // their order and also fails on an extra row.
  for (QWidget* row : window().findChildren<QWidget*>())
    if (row->objectName().startsWith("term-suggestion-dismissed-"))
      rows.push_back(row->objectName().toStdString());
  EXPECT_EQ(rows, (std::vector<std::string>{"term-suggestion-dismissed-API", "term-suggestion-dismissed-b"}));
}

}  // namespace term_view_cases
}  // namespace qavro::people
