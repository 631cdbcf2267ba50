// The kit in Qt's terms: signals, enabled state, Qt's palette and Qt's own
// German texts.

#include <QAccessible>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/texts.h"
#include "desktop_ui_testing/harness.h"

namespace qavro::ui {
namespace {

class QtTermsTest : public testing::UiTest {};

// One mouse click and one Return make two activations. Disabling must then block the mouse, the
// keyboard and the click() call alike, while the right button still gets through. Focus policy
// follows the enabled state both ways.
TEST_F(QtTermsTest, ButtonsSignalAndDisableThroughQt) {
  auto* layout = new QVBoxLayout(&window());
  auto* button = new MButton(MButtonKind::primary, "Los");
  layout->addWidget(button);
  showWindow();
  QSignalSpy clicked(button, &QAbstractButton::clicked);
  QSignalSpy secondary(button, &MPressable::secondaryTapped);
  click(button);
  key(button, Qt::Key_Return);
  EXPECT_EQ(clicked.count(), 2);
  button->setEnabled(false);
  click(button);
  key(button, Qt::Key_Space);
  button->click();
  click(button, Qt::RightButton);
  EXPECT_EQ(clicked.count(), 2) << "disabled: no activation";
  EXPECT_EQ(secondary.count(), 1) << "the secondary click still arrives";
  EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
  button->setEnabled(true);
  EXPECT_EQ(button->focusPolicy(), Qt::TabFocus);
  EXPECT_EQ(button->property("radius").toInt(), 6);
}

TEST_F(QtTermsTest, DialogSpeaksGermanAndFinishesLikeQDialog) {
  showWindow();
  // The builder receives the route that will show the dialog, so the dialog can be constructed
  // with it.
  DialogRoute* route =
      showMDialog(&window(), [](DialogRoute& r) { return new MDialog({.title = "Titel"}, r); });
  flush();
  EXPECT_EQ(route->accessibleName(), QStringLiteral("Schließen"));
  EXPECT_EQ(route->dialog()->header()->closeButton()->accessibleName(), QStringLiteral("Schließen"));
  QSignalSpy finished(route, &DialogRoute::finished);
  EXPECT_TRUE(route->accept(QStringLiteral("ja")));
  // The first accept() settles the outcome: a later reject() returns false, sends no second signal
  // and leaves "ja" as the result.
  EXPECT_FALSE(route->reject()) << "closes once";
  ASSERT_EQ(finished.count(), 1);
  EXPECT_EQ(finished.front().front().value<QVariant>().toString(), QStringLiteral("ja"));
}

TEST_F(QtTermsTest, PlainQtWidgetsTakeTheTokensPalette) {
  // Created before the switch to dark, so the new palette must reach a widget that already exists.
  auto* edit = new QLineEdit(&window());
  useAppearance({.dark = true});
  const MTokens tokens = MTokens::of(&window());
  EXPECT_EQ(edit->palette().color(QPalette::Base), tokens.field());
  EXPECT_EQ(edit->palette().color(QPalette::Text), tokens.text());
  EXPECT_EQ(edit->palette().color(QPalette::Highlight), tokens.accent());
  useAppearance({});
  // The tokens are fetched anew, because those held above describe the dark appearance.
  EXPECT_EQ(edit->palette().color(QPalette::Base), MTokens::of(&window()).field());
}

TEST_F(QtTermsTest, QtsOwnTextsAreGerman) {
  ASSERT_TRUE(installQtTranslations(l10n::AppLanguage::de));
  EXPECT_EQ(QCoreApplication::translate("QLineEdit", "&Undo"), QStringLiteral("&Rückgängig"));
  // English comes second: getting the source text back shows that the German translation no longer
  // answers.
  ASSERT_TRUE(installQtTranslations(l10n::AppLanguage::en));
  EXPECT_EQ(QCoreApplication::translate("QLineEdit", "&Undo"), QStringLiteral("&Undo"));
}

}  // namespace
}  // namespace qavro::ui
