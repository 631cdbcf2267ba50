/*
 * Drives a DocumentListView with keys, clicks, drops, menu choices and state changes over a small
 * generated vault, and checks the rows it shows and the callbacks it fires. The test class
 * publishes vault contents through a state container, builds views whose callbacks write short
 * strings into vectors, and queues posted work and sorts in `loop`. Queued work stands still until
 * drain() runs it on the test's own thread, which makes the asynchronous paths repeatable. A test
 * with a view therefore goes in a fixed order: open() the contents, makeView(), change state or
 * send input, drain() where work may be queued, then compare rows, selection or recorded strings.
 */
#include "desktop_document_list/document_list_view.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <deque>

#include "desktop_document_list/lazy_row_list.h"
#include "desktop_structure/week_review.h"
#include "desktop_ui/menu.h"
#include "desktop_ui_testing/harness.h"
#include "generated_vault.h"

namespace qavro::document_list {
namespace {

namespace ds = document_structure;
using test::GeneratedVault;

// A vault with a pinned project P1, a project P2 inside P1, a topic T, a
// closed project Done, documents filed under them (one nested under another)
// and one unfiled document.
struct Fixture {
  GeneratedVault vault;
  std::string p1, p2, t, done, alpha, beta, child, loose;

  // The order matters because later calls use the ids returned by earlier ones: P1 before P2, both
  // P2 and T before the documents filed in them, and Beta before its child.
  Fixture() {
    p1 = vault.entity({.kind = "project", .name = "Haus", .pinned = true});
    p2 = vault.entity({.kind = "project", .name = "Garten", .parent = p1});
    // The due date lies years before the 2024 clock of the list, so this topic is overdue and has
    // a health text, while P1 has no due date and none.
    t = vault.entity({.kind = "topic", .name = "Lesen", .due = "2020-01-01"});
    done = vault.entity({.kind = "project", .name = "Umzug", .status = "done"});
    alpha = vault.document({.title = "Alpha", .projects = {p2}});
    beta = vault.document({.title = "Beta", .projects = {p2}, .topics = {t}});
    child = vault.document({.title = "Kind", .projects = {p2}, .parent = beta});
    loose = vault.document({.title = "Lose"});
  }
};

class DocumentListViewTest : public ui::testing::UiTest {
 protected:
  // Swaps in a session that carries nothing but a path and the contents. The three collaborators
  // are null, so a test must stay with behaviour that reads contents and does not need them.
  void open(const std::shared_ptr<const state::VaultContents>& contents) {
    container.notifier(state::vault_session::vaultSessionProvider)
        .set(std::make_shared<state::VaultSession>("/vault", nullptr, nullptr, nullptr, contents));
  }

  // Builds a shown view with recording callbacks. `adjust` runs after the default services are
  // filled in and before the view is constructed, so it can replace any of them. Calling this
  // twice in a test gives two views over the same container.
  DocumentListView* makeView(ListPreferences preferences = {},
                             const std::function<void(ListServices&)>& adjust = {}) {
    ListCallbacks callbacks;
    callbacks.onOpen = [this](const std::string& id) { opened.push_back(id); };
    callbacks.onAssign = [this](const std::string& id) { assigned.push_back(id); };
    // Storing the week and opening the review write to the same vector, so a test can check their
    // order as well as that both happened.
    callbacks.onWeekReviewed = [this](const std::string& week) { reviewSteps.push_back("stored " + week); };
    callbacks.onOpenReview = [this] { reviewSteps.push_back("opened"); };
    callbacks.actions = inertActions([this](const std::string& name) { used.push_back(name); });
    // Has to follow the inertActions() assignment, which replaces the whole actions object and
    // would wipe this handler out. The same holds for moveEntity below.
    callbacks.actions.fileDocument = [this](const std::string& d, const std::string& target,
                                            const MaybeId& source, bool keep) {
      // Packs one call into a string: document 7 moved from owner 3 to target 5 gives "7>5<3", and
      // a document without an owner that is kept where it was gives "7>5<- keep".
      filed.push_back(d + ">" + target + "<" + source.value_or("-") + (keep ? " keep" : ""));
      return Done::completed(true);
    };
    callbacks.actions.moveEntity = [this](const std::string& id, const MaybeId& parent) {
      // A missing parent means the top level, so moving entity 4 there is recorded as "4^top".
      filed.push_back(id + "^" + parent.value_or("top"));
      return Done::completed(true);
    };
    ListServices services;
    services.now = test::fixedNow;
    services.post = [this](std::function<void()> next) { loop.push_back(std::move(next)); };
    // The sort is queued like posted work, so the view stays in its "sort pending" state until
    // drain(). The step captures by copy because the parameters are gone by the time it runs.
    services.sortInWorker = [this](tree_sort::FlatOrder::SharedRows rows, std::vector<std::string> keys,
                                   bool descending, tree_sort::FlatOrder::SortDone done) {
      loop.push_back([=] { done(tree_sort::sortTreeSiblings(*rows, keys, descending)); });
    };
    if (adjust) adjust(services);
    auto* view = new DocumentListView(container, callbacks, services, preferences, &window());
    view->setGeometry(0, 0, 320, 600);
    showWindow();
    // Kept as a QPointer because the window is the view's parent: if Qt deletes the view first,
    // the pointer turns null and the delete in TearDown() does nothing.
    views.emplace_back(view);
    return view;
  }

  // The views go before the container they read.
  void TearDown() override {
    for (auto& view : views)
      delete view.data();
  }

  // Runs queued steps in order until none is left, including those that a step adds while it runs,
  // such as a sort requested by a posted refresh. A step that queued itself again without end
  // would hang here. The flush comes last, so the widgets catch up with the final state.
  void drain() {
    while (!loop.empty()) {
      auto step = std::move(loop.front());
      // Taken off the queue before it runs, so a step that drained the queue itself would not meet
      // itself again.
      loop.pop_front();
      step();
    }
    flush();
  }

  std::vector<std::string> rowText(const DocumentListView& view) {
    std::vector<std::string> lines;
    for (const auto& row : view.rows())
      lines.push_back(ds::toString(row));
    return lines;
  }

  // Replaces the whole set of open row keys instead of adding to it, so a key that is left out is
  // closed. The keys are row paths, not ids: a parent has to be listed too for its children to
  // show.
  void expand(std::set<std::string> keys) {
    container.notifier(state::navigation_state::navigationProvider)
        .update([&](const state::NavigationState& nav) { return nav.copyWith({.structureExpanded = keys}); });
  }

  state::Container container;
  std::vector<QPointer<DocumentListView>> views;
  std::deque<std::function<void()>> loop;
  std::vector<std::string> reviewSteps;
  std::vector<std::string> opened, used, filed, assigned;
};

TEST_F(DocumentListViewTest, ShowsTheStructureOfAGeneratedVaultAndReusesRowsWhileNothingChanged) {
  Fixture f;
  open(f.vault.contents());
  auto* view = makeView();
  // A row key is the path from the section down to the row. P1 is also pinned and so has a second
  // key under "s:pinned", with its own open state.
  const std::string p1 = "s:projects/p:" + f.p1;
  const std::string p2 = p1 + "/p:" + f.p2;
  expand({p1, p2, p2 + "/d:" + f.beta});
  // P1 appears twice, closed under pinned and open under projects. The count at a project covers
  // documents filed directly in it: P2 has 3 (Alpha, Beta, Kind), while P1 has none and shows no
  // number. The projects section counts 3 because nested P2 and closed Done are included. The task
  // inbox has its own row and is not part of the unfiled count.
  EXPECT_EQ(rowText(*view), (std::vector<std::string>{
                                "document:" + f.vault.inboxId(),
                                "section:pinned [-] (1)",
                                "  project:" + f.p1 + " [+]",
                                "section:projects [-] (3)",
                                "  project:" + f.p1 + " [-]",
                                "    project:" + f.p2 + " [-] (3)",
                                "      document:" + f.alpha,
                                "      document:" + f.beta + " [-]",
                                "        document:" + f.child,
                                "  done:projects [+] (1)",
                                "section:topics [-] (1)",
                                "  topic:" + f.t + " [+] (1)",
                                "section:unfiled [-] (1)",
                                "  document:" + f.loose,
                            }));
  const Rows* before = &view->rows();
  view->refresh();
  EXPECT_EQ(&view->rows(), before) << "the same inputs give the very same rows";
  // Every visible row has its element, keyed by the row key.
  EXPECT_NE(byKey(QString::fromStdString("structure-" + p1)), nullptr);
  EXPECT_EQ(view->healthText(f.t), "Fällig seit 2020-01-01");
  EXPECT_TRUE(view->healthText(f.p1).isEmpty());
  // The spoken name does state a zero, and the three documents in nested P2 are not added to it.
  EXPECT_EQ(byKey(QString::fromStdString("structure-" + p1))->accessibleName(), "Haus · 0 Dokumente");
  EXPECT_EQ(byKey("structure-s:projects")->accessibleName(), "Projekte · 3");
}

TEST_F(DocumentListViewTest, KeysMoveTheCursorOpenRowsAndOpenDocuments) {
  Fixture f;
  open(f.vault.contents());
  auto* view = makeView();
  view->focusList();
  flush();
  auto* list = view->list();
  const auto cursorKey = [&] { return view->selection().cursor().value_or(""); };
  EXPECT_EQ(cursorKey(), "taskInbox/d:" + f.vault.inboxId()) << "focus puts the cursor on the first row";
  // Two steps are needed because the section header is a cursor stop of its own: inbox, pinned
  // header, P1.
  key(list, Qt::Key_Down);
  key(list, Qt::Key_Down);
  EXPECT_EQ(cursorKey(), "s:pinned/p:" + f.p1);
  key(list, Qt::Key_Right);  // opens P1, the cursor stays
  EXPECT_TRUE(container.read(state::navigation_state::navigationProvider)
                  .structureExpanded.contains("s:pinned/p:" + f.p1));
  EXPECT_EQ(cursorKey(), "s:pinned/p:" + f.p1);
  key(list, Qt::Key_Right);  // to its first child
  EXPECT_EQ(cursorKey(), "s:pinned/p:" + f.p1 + "/p:" + f.p2);
  key(list, Qt::Key_Left);  // a closed row: to its owner
  EXPECT_EQ(cursorKey(), "s:pinned/p:" + f.p1);
  key(list, Qt::Key_N, Qt::ControlModifier);
  EXPECT_EQ(used, (std::vector<std::string>{"newNote"}));
  // End lands on the unfiled document, the last row, as the unfiled section is open without any
  // expansion.
  key(list, Qt::Key_End);
  key(list, Qt::Key_Return);
  EXPECT_EQ(opened, (std::vector<std::string>{f.loose}));
  // The second argument marks the list as busy. The size check below stays at 1 because the
  // earlier Enter has already recorded one document.
  view->present(std::nullopt, true);
  key(list, Qt::Key_Return);
  EXPECT_EQ(opened.size(), 1u) << "busy: Enter opens nothing";
}

TEST_F(DocumentListViewTest, ModifierClicksSelectRangesFromTheAnchor) {
  Fixture f;
  open(f.vault.contents());
  auto* view = makeView();
  // Beta is left closed on purpose of the range below: its child is then not a visible row and
  // must not turn up in the selection.
  expand({"s:projects/p:" + f.p1, "s:projects/p:" + f.p1 + "/p:" + f.p2});
  drain();
  const QString base =
      "structure-s:projects/p:" + QString::fromStdString(f.p1) + "/p:" + QString::fromStdString(f.p2);
  // The assertion inside returns from the lambda and not from the test, which is also why the
  // lambda has to return void.
  auto clickRow = [&](const QString& key, Qt::KeyboardModifiers modifiers) {
    QWidget* row = byKey(key);
    ASSERT_NE(row, nullptr) << key.toStdString();
    QTest::mouseClick(row, Qt::LeftButton, modifiers, QPoint(row->width() - 80, row->height() / 2));
  };
  // This click sets the anchor at Alpha, and the Shift click then selects from there to the
  // clicked row, across three sections.
  clickRow(base + "/d:" + QString::fromStdString(f.alpha), Qt::ControlModifier);
  clickRow("structure-s:unfiled/d:" + QString::fromStdString(f.loose), Qt::ShiftModifier);
  auto content = ds::selectionOf(view->rows(), view->selection());
  // Alpha, Beta (P2), the closed group's row is skipped, Lesen, Lose; sections are never selected.
  std::vector<std::string> documents;
  for (const auto& [id, owner] : content.documents)
    documents.push_back(id);
  EXPECT_EQ(documents, (std::vector<std::string>{f.alpha, f.beta, f.loose}));
  EXPECT_EQ(content.entities, (std::vector<std::string>{f.t}));
  EXPECT_TRUE(byKey("structure-selection")->isVisible());
  EXPECT_TRUE(opened.empty()) << "a modifier click selects instead of opening";
  key(view->list(), Qt::Key_Escape);
  EXPECT_TRUE(view->selection().empty());
}

TEST_F(DocumentListViewTest, RevealOpensTheRowsAboveAndScrollsToTheRow) {
  Fixture f;
  open(f.vault.contents());
  auto* view = makeView();
  // Both sections start collapsed so the test can tell them apart: the reveal has to open the one
  // that holds the document and leave the other as it was.
  container.notifier(state::navigation_state::navigationProvider)
      .update([](const state::NavigationState& nav) {
        return nav.copyWith({.structureCollapsedSections = std::set<std::string>{"s:projects", "s:unfiled"}});
      });
  view->present(f.child, false);
  drain();
  // Read after drain(), since updates replace the navigation state with a changed copy.
  const auto& nav = container.read(state::navigation_state::navigationProvider);
  const std::string p2Key = "s:projects/p:" + f.p1 + "/p:" + f.p2;
  EXPECT_TRUE(nav.structureExpanded.contains("s:projects/p:" + f.p1));
  EXPECT_TRUE(nav.structureExpanded.contains(p2Key));
  EXPECT_TRUE(nav.structureExpanded.contains(p2Key + "/d:" + f.beta));
  EXPECT_FALSE(nav.structureCollapsedSections.contains("s:projects"));
  EXPECT_TRUE(nav.structureCollapsedSections.contains("s:unfiled"));
  // The child could also be reached through the pinned row of P1; the expected path is the one
  // under the projects section.
  EXPECT_EQ(view->selection().cursor(), p2Key + "/d:" + f.beta + "/d:" + f.child);
  // Asks the list for the widget it has built, not for row data, so the reveal has to reach the
  // screen and not just the state.
  EXPECT_NE(view->list()->builtWidget(
                QString::fromStdString("structure-" + p2Key + "/d:" + f.beta + "/d:" + f.child)),
            nullptr);
}

TEST_F(DocumentListViewTest, DropsFileDocumentsAndMoveEntitiesByTheAcceptRules) {
  Fixture f;
  open(f.vault.contents());
  auto* view = makeView();
  const std::string p1Key = "s:projects/p:" + f.p1;
  // The owner comes from the drag and not from the vault, where Alpha is filed in P2. The drag
  // names P1, which is also the target.
  EXPECT_FALSE(view->drop(p1Key, ds::DocumentDrag{f.alpha, f.p1}, false)) << "same owner";
  EXPECT_TRUE(view->drop("s:topics/t:" + f.t, ds::DocumentDrag{f.alpha, f.p2}, false));
  EXPECT_TRUE(view->drop("s:topics/t:" + f.t, ds::DocumentDrag{f.loose, std::nullopt}, true));
  EXPECT_FALSE(view->drop("s:projects", ds::DocumentDrag{f.loose, std::nullopt}, false))
      << "documents never on sections";
  EXPECT_FALSE(view->drop(p1Key, ds::EntityDrag{f.p2}, false)) << "already its parent";
  EXPECT_TRUE(view->drop("s:topics", ds::EntityDrag{f.p2}, false)) << "nested: to the top level";
  EXPECT_FALSE(view->drop("s:projects", ds::EntityDrag{f.p1}, false)) << "already at the top level";
  // Three accepted drops leave exactly three records, so the refused ones reached no handler. The
  // handlers just record, so the vault is unchanged and P2 is still nested in P1 throughout.
  EXPECT_EQ(filed, (std::vector<std::string>{f.alpha + ">" + f.t + "<" + f.p2,
                                             f.loose + ">" + f.t + "<- keep", f.p2 + "^top"}));
  view->present(std::nullopt, true);
  EXPECT_FALSE(view->drop("s:topics/t:" + f.t, ds::DocumentDrag{f.beta, f.p2}, false)) << "busy";
}

// The tree's unfiled documents and the flat list's standard order follow the
// order the documents were written in; the title sort orders by title.
TEST_F(DocumentListViewTest, UnfiledDocumentsShowInTheOrderTheyWereWritten) {
  GeneratedVault vault;
  std::vector<std::string> written;
  // The titles are deliberately out of alphabetical order, so a list sorted by title cannot pass
  // for one in written order.
  for (const char* title :
       {"Mitte", "Zebra", "Anfang", "Kiwi", "Birne", "Dattel", "Quitte", "Feige", "Eiche"})
    written.push_back(vault.document({.title = title}));
  open(vault.contents());
  // Drops ids this test did not write, such as the task inbox, and keeps the remaining ones in the
  // order shown.
  auto shownIn = [&](const std::vector<std::string>& ids) {
    std::vector<std::string> shown;
    for (const std::string& id : ids)
      if (std::find(written.begin(), written.end(), id) != written.end()) shown.push_back(id);
    return shown;
  };
  auto* tree = makeView();
  drain();
  std::vector<std::string> unfiled;
  for (const auto& row : tree->rows())
    if (row.kind == ds::StructureKind::document && row.ownerKey == "s:unfiled") unfiled.push_back(row.id);
  EXPECT_EQ(unfiled, written);
  auto flatIds = [](const DocumentListView& view) {
    std::vector<std::string> ids;
    for (const auto& row : view.flatRows())
      ids.push_back(row.documentId);
    return ids;
  };
  auto* standard = makeView({.documentStructure = false, .documentSort = DocumentSort::standard});
  drain();
  EXPECT_EQ(shownIn(flatIds(*standard)), written);
  auto* byTitle = makeView({.documentStructure = false, .documentSort = DocumentSort::title});
  drain();
  std::vector<std::string> titled = shownIn(flatIds(*byTitle));
  // Stops the test on a wrong count, because front() and back() are undefined on an empty vector.
  ASSERT_EQ(titled.size(), written.size());
  EXPECT_EQ(titled.front(), written[2]);  // Anfang
  EXPECT_EQ(titled.back(), written[1]);   // Zebra
}

TEST_F(DocumentListViewTest, FlatListSortsInTheWorkerAndTheInboxFilterShowsUnfiledDocuments) {
  Fixture f;
  open(f.vault.contents());
  auto* view = makeView({.documentStructure = false, .documentSort = DocumentSort::title});
  EXPECT_FALSE(view->structureMode());
  drain();
  std::vector<std::string> order;
  for (const auto& row : view->flatRows())
    order.push_back(row.documentId);
  // Titles: Alpha, Beta (with Kind below it), Lose and the task inbox.
  auto at = [&](const std::string& id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
  EXPECT_LT(at(f.alpha), at(f.beta));
  EXPECT_EQ(at(f.child), at(f.beta) + 1) << "a child stays below its parent";
  EXPECT_LT(at(f.beta), at(f.loose));
  EXPECT_NE(byKey("document-row-" + QString::fromStdString(f.alpha)), nullptr);
  click(byKey("document-inbox-filter"));
  drain();
  // The filter leaves the one document without a project or topic. The task inbox is not listed,
  // although it appears in the unfiltered flat list.
  ASSERT_EQ(view->flatRows().size(), 1u);
  EXPECT_EQ(view->flatRows().front().documentId, f.loose);
  EXPECT_TRUE(byKey("inbox-triage")->isVisible());
  click(byKey("inbox-assign-" + QString::fromStdString(f.loose)));
  EXPECT_EQ(assigned, (std::vector<std::string>{f.loose}));
}

TEST_F(DocumentListViewTest, ViewMenuOffersTheSortModesOnlyForTheFlatList) {
  auto keysOf = [](const ui::MMenuEntries& entries) {
    std::vector<std::string> keys;
    for (const auto& entry : entries) {
      // Menu entries are a variant, and those that are not items carry no key to compare, so they
      // are skipped.
      if (const auto* item = std::get_if<ui::MMenuItem>(&entry)) keys.push_back(item->key.toStdString());
    }
    return keys;
  };
  EXPECT_EQ(
      keysOf(viewMenuEntries({}, false, false, false)),
      (std::vector<std::string>{"structure-review", "document-structure-toggle", "document-structure-sort"}));
  EXPECT_EQ(keysOf(viewMenuEntries({}, true, true, false)),
            (std::vector<std::string>{"structure-review", "document-sort-standard", "document-sort-updated",
                                      "document-sort-title", "document-sort-type"}));
  auto entries = viewMenuEntries({.documentSort = DocumentSort::type}, true, true, true);
  const auto& review = std::get<ui::MMenuItem>(entries.front());
  EXPECT_EQ(review.label, "Wochenrückblick · steht an");
  EXPECT_FALSE(review.enabled);
  EXPECT_TRUE(std::get<ui::MMenuItem>(entries.back()).checked);
}

// Whether some pixel of `widget` is within a few steps of `colour`.
bool shows(const QImage& image, QColor colour) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor seen = image.pixelColor(x, y);
      // Twelve steps per channel leave room for rounding and colour conversion. For a red of 46
      // that accepts 34 to 58, and all three channels must match in the same pixel. An empty image
      // has no pixels and gives false.
      if (std::abs(seen.red() - colour.red()) <= 12 && std::abs(seen.green() - colour.green()) <= 12 &&
          std::abs(seen.blue() - colour.blue()) <= 12)
        return true;
    }
  }
  return false;
}

TEST_F(DocumentListViewTest, EntityRowsShowTheirOwnIconInTheirTintAndADraggedRowFades) {
  GeneratedVault vault;
  const std::string green =
      vault.entity({.kind = "project", .name = "Grün", .color = "green", .icon = "star"});
  const std::string plain = vault.entity({.kind = "topic", .name = "Schlicht"});
  open(vault.contents());
  auto* view = makeView();
  (void)view;
  const QColor tint(0x2E9D6A);
  QWidget* greenRow = byKey(QString::fromStdString("structure-s:projects/p:" + green));
  QWidget* plainRow = byKey(QString::fromStdString("structure-s:topics/t:" + plain));
  ASSERT_TRUE(greenRow && plainRow);
  EXPECT_TRUE(shows(greenRow->grab().toImage(), tint));
  // The uncoloured row is the control: it shows that the tint comes from the entity's own colour
  // and not from something common to both rows.
  EXPECT_FALSE(shows(plainRow->grab().toImage(), tint));

  // While the row is dragged it is drawn at 45 % opacity: its icon loses the
  // full tint and shows the blend with the list's background.
  QImage during;
  // Takes one picture of the row at its first paint after the filter is installed. It works from
  // inside the paint event because the faded state lasts just as long as the drag, which is over
  // when sendEvent() returns.
  struct Grabber final : QObject {
    QImage* into;
    bool busy = false;
    explicit Grabber(QImage* into) : into(into) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
      // grab() paints the widget and so comes back into this filter while the image is still null;
      // `busy` stops that recursion. Once the image is set, later paints leave it alone.
      if (event->type() == QEvent::Paint && !busy && into->isNull()) {
        busy = true;
        *into = static_cast<QWidget*>(watched)->grab().toImage();
        busy = false;
      }
      return false;
    }
  } grabber(&during);
  const QPoint from(40, greenRow->height() / 2);
  QMouseEvent press(QEvent::MouseButtonPress, from, greenRow->mapToGlobal(from), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(greenRow, &press);
  greenRow->installEventFilter(&grabber);
  // Qt's usual drag threshold plus five pixels, so the move counts as a drag and not as a shaky
  // click.
  const QPoint to = from + QPoint(QApplication::startDragDistance() + 5, 0);
  QMouseEvent move(QEvent::MouseMove, to, greenRow->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(greenRow, &move);
  greenRow->removeEventFilter(&grabber);
  ASSERT_FALSE(during.isNull()) << "the row repaints as the drag starts";
  EXPECT_FALSE(shows(during, tint));
  // A pixel at the top right corner, away from icon and text, stands for the background in the
  // blend.
  const QColor background = during.pixelColor(during.width() - 2, 1);
  // On a white background the red channel would be 0.45 * 46 + 0.55 * 255, about 161. That is far
  // more than twelve steps from 46, so the faded icon cannot be mistaken for the full tint.
  const QColor blend = QColor::fromRgbF(0.45 * tint.redF() + 0.55 * background.redF(),
                                        0.45 * tint.greenF() + 0.55 * background.greenF(),
                                        0.45 * tint.blueF() + 0.55 * background.blueF());
  EXPECT_TRUE(shows(during, blend));
  flush();
  EXPECT_TRUE(shows(greenRow->grab().toImage(), tint)) << "drawn in full again after the drag";
}

TEST_F(DocumentListViewTest, TheWeeklyReviewIsDueAtTheWeekEndUntilOpened) {
  Fixture f;
  open(f.vault.contents());
  // At one hour ahead of UTC, Monday 26 February 2024 begins at 23:00 UTC on Sunday the 25th. That
  // is why the week keys below end in T23:00 and carry the day before.
  const i18n::FixedOffsetZone zone(std::chrono::hours(1));
  const auto withReview = [&zone](ListServices& services) {
    services.reviewDue = [&zone](const i18n::DateTime& now, const std::optional<std::string>& reviewed) {
      return week_review::reviewDue(now, zone, reviewed);
    };
    services.reviewWeekKey = [&zone](const i18n::DateTime& now) {
      return week_review::reviewWeekKey(now, zone);
    };
  };
  // The list's clock reads Saturday 2 March 2024.
  auto* view = makeView({}, withReview);
  EXPECT_TRUE(byKey("review-due")->isVisible());
  EXPECT_EQ(byKey("document-view-menu")->toolTip(), "Ansichtsoptionen · Wochenrückblick steht an");
  // This is the key of the week that holds 2 March, so the review counts as done. The key seven
  // days earlier, set next, makes it due again.
  view->setPreferences({.reviewedWeek = "2024-02-25T23:00:00.000Z"});
  EXPECT_FALSE(byKey("review-due")->isVisible());
  view->setPreferences({.reviewedWeek = "2024-02-18T23:00:00.000Z"});
  EXPECT_TRUE(byKey("review-due")->isVisible()) << "last week's key";
  // Choosing the entry stores this week's key, then opens the review.
  Q_EMIT byKey<ui::MMenuButton>("document-view-menu")->selected(QVariant(QString("review")));
  EXPECT_EQ(reviewSteps, (std::vector<std::string>{"stored 2024-02-25T23:00:00.000Z", "opened"}));
}

}  // namespace
}  // namespace qavro::document_list
