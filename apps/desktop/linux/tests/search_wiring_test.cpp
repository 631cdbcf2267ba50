#include <QApplication>
#include <QLabel>

#include "desktop_document_area/info_panel.h"
#include "desktop_host/search_wiring.h"
#include "desktop_i18n/l10n.h"
#include "desktop_search/search_index_state.h"
#include "desktop_ui_testing/harness.h"
#include "fixture_index.h"

namespace qavro::host {
namespace {

using search::search_index_state::searchIndexProvider;
using search::search_index_state::searchIndexSwappingProvider;

class InspectorBacklinksTest : public search::fixture::FixtureIndexSuite {
 protected:
  InspectorBacklinksTest() {
    // The texts below are the German ones, whatever an earlier test chose.
    l10n::setCurrentLanguage(l10n::AppLanguage::de);
    document_area::InspectorHooks hooks;
    hooks.backlinks = inspectorBacklinks(container, [this] { ++changes; });
    inspector = std::make_unique<document_area::Inspector>(std::move(hooks));
    inspector->resize(320, 480);
    inspector->show();
  }
  ~InspectorBacklinksTest() override {
    inspector.reset();
    container.dispose();
  }

  void present() {
    inspector->present("links", search::fixture::kTarget, false);
    QApplication::processEvents();
  }
  QString bodyText() const {
    for (QLabel* label : inspector->findChildren<QLabel*>())
      if (label->objectName().isEmpty() && label->isVisible() && !label->text().isEmpty() &&
          label->text() != "Rückverweise")
        return label->text();
    return {};
  }
  bool rowShown(const std::string& referenceId) const {
    QWidget* row = inspector->findChild<QWidget*>(QString::fromStdString("backlink-" + referenceId));
    return row && row->isVisible();
  }

  state::Container container;
  std::unique_ptr<document_area::Inspector> inspector;
  int changes = 0;
};

TEST_F(InspectorBacklinksTest, ShowsTheBacklinksOfARealIndexOnceOneIsPublished) {
  present();
  EXPECT_EQ(bodyText(), "Suchindex nicht verfügbar.");
  EXPECT_FALSE(rowShown(search::fixture::kEmbedBlock));

  container.notifier(searchIndexProvider).set(fixture().open());
  EXPECT_GT(changes, 0);  // the window is asked to rebuild
  present();
  EXPECT_TRUE(rowShown(search::fixture::kEmbedBlock));
  EXPECT_TRUE(rowShown(search::fixture::fixtureId(302)));
  EXPECT_EQ(bodyText(), "");

  // While the file is swapped there is no index to read; the new one's rows follow.
  container.notifier(searchIndexSwappingProvider).set(true);
  container.notifier(searchIndexProvider).set(nullptr);
  present();
  EXPECT_EQ(bodyText(), "Suchindex nicht verfügbar.");
  container.notifier(searchIndexProvider).set(fixture().open());
  container.notifier(searchIndexSwappingProvider).set(false);
  present();
  EXPECT_TRUE(rowShown(search::fixture::kEmbedBlock));

  // A document nobody links to.
  inspector->present("links", search::fixture::kUnlinkedMention, false);
  QApplication::processEvents();
  EXPECT_EQ(bodyText(), "Noch keine Rückverweise.");
}

TEST_F(InspectorBacklinksTest, AClosedIndexShowsTheReadFailure) {
  const search::SharedSearchIndex index = fixture().open();
  index->close();
  container.notifier(searchIndexProvider).set(index);
  present();
  EXPECT_EQ(bodyText(), "Rückverweise konnten nicht gelesen werden.");
}

}  // namespace
}  // namespace qavro::host
