#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "desktop_ui/dialog.h"
#include "desktop_ui/icon_picker.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui_testing/harness.h"

namespace qavro::ui {
namespace {

using Names = std::vector<std::string_view>;

TEST(IconCatalog, SpelledOutDigitNamesComeFirstThenTheAlphabet) {
  const auto names = iconCatalog();
  ASSERT_GE(names.size(), 2233u);
  EXPECT_EQ(Names(names.begin(), names.begin() + 5),
            (Names{"ten_k", "ten_mp", "eleven_mp", "onetwothree", "twelve_mp"}));
  EXPECT_EQ(names.back(), "zoom_out_map");
  EXPECT_TRUE(std::is_sorted(names.begin() + 57, names.end()));
  EXPECT_EQ(catalogGlyphName("onetwothree"), "123");
}

TEST(IconCatalog, SearchFindsNamesKeywordsAndBlanks) {
  const Names haus = searchIconCatalog("Haus");
  EXPECT_EQ(haus.front(), "add_home");
  EXPECT_NE(std::find(haus.begin(), haus.end(), "house_siding"), haus.end());
  EXPECT_NE(std::find(haus.begin(), haus.end(), "add_to_home_screen"), haus.end());
  for (const std::string_view name : haus)
    EXPECT_TRUE(name.find("home") != name.npos || name.find("house") != name.npos ||
                name.find("haus") != name.npos)
        << name;
  EXPECT_EQ(searchIconCatalog("rocket"), (Names{"rocket", "rocket_launch"}));
  EXPECT_EQ(searchIconCatalog(" arrow down "),
            (Names{"arrow_downward", "keyboard_arrow_down", "keyboard_double_arrow_down"}));
  const Names tasks = searchIconCatalog("aufgaben");
  EXPECT_NE(std::find(tasks.begin(), tasks.end(), "checklist"), tasks.end()) << "the keyword aufgabe";
  EXPECT_EQ(searchIconCatalog("   ").size(), iconCatalog().size());
  EXPECT_EQ(searchIconCatalog("").size(), iconCatalog().size());
  EXPECT_TRUE(searchIconCatalog("qqqxyz").empty());
  EXPECT_GT(searchIconCatalog("h").size(), 400u) << "the prefix of six keywords";
}

TEST(IconCatalog, IconForIdTable) {
  struct Case {
    std::string_view id;
    std::optional<MIcon> icon;
  };
  const Case cases[] = {
      {"folder", MIcon::outlined("folder")},
      {"topic", MIcon::rounded("grid_view")},
      {"people", MIcon::outlined("groups")},
      {"m:rocket", MIcon::outlined("rocket")},
      {"m:onetwothree", MIcon::outlined("123")},
      {"m:no_such_icon", std::nullopt},
      {"rocket", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto icon = iconForId(c.id);
    ASSERT_EQ(icon.has_value(), c.icon.has_value()) << c.id;
    if (icon) {
      EXPECT_EQ(icon->name, c.icon->name) << c.id;
      EXPECT_EQ(icon->style, c.icon->style) << c.id;
    }
  }
}

class IconPickerTest : public testing::UiTest {
 protected:
  IconPickerTest() { showWindow(); }
  void openPicker(const QString& current) {
    result_.reset();
    closed_ = false;
    showIconCatalogPicker(&window(), current, [this](std::optional<QString> chosen) {
      result_ = chosen;
      closed_ = true;
    });
    flush();
    search_ = window().findChild<MTextField*>("icon-catalog-search");
    ASSERT_NE(search_, nullptr);
  }
  QLineEdit* editor() { return qobject_cast<QLineEdit*>(search_->editor()); }
  QString countLine() { return window().findChild<QLabel*>("icon-catalog-count")->text(); }
  QWidget* grid() { return window().findChild<QWidget*>("icon-catalog-grid"); }

  MTextField* search_ = nullptr;
  std::optional<QString> result_;
  bool closed_ = false;
};

TEST_F(IconPickerTest, ArrowsMoveByARowAndEnterChooses) {
  openPicker("m:rocket");
  EXPECT_TRUE(editor()->hasFocus()) << "the search field has the focus";
  EXPECT_EQ(countLine(), QString("%1 Symbole").arg(iconCatalog().size()));
  QTest::keyClicks(editor(), "arrow");
  const auto found = searchIconCatalog("arrow");
  EXPECT_EQ(countLine(), QString("%1 Symbole").arg(found.size()));
  QTest::keyClick(editor(), Qt::Key_Down);
  QTest::keyClick(editor(), Qt::Key_Down);
  QTest::keyClick(editor(), Qt::Key_Up);
  QTest::keyClick(editor(), Qt::Key_Return);
  ASSERT_TRUE(closed_);
  ASSERT_TRUE(result_.has_value());
  EXPECT_EQ(*result_, "m:" + QString::fromUtf8(found[10].data(), static_cast<qsizetype>(found[10].size())));
  settle();
}

TEST_F(IconPickerTest, ClampsAtTheEndsAndDoesNothingWithoutResults) {
  openPicker(QString());
  QTest::keyClicks(editor(), "rocket");
  QTest::keyClick(editor(), Qt::Key_Down);
  QTest::keyClick(editor(), Qt::Key_Return);
  ASSERT_TRUE(result_.has_value());
  EXPECT_EQ(*result_, QStringLiteral("m:rocket_launch")) << "down on the last row: the last result";
  settle();

  openPicker(QString());
  QTest::keyClicks(editor(), "qqqxyz");
  EXPECT_EQ(countLine(), QStringLiteral("0 Symbole"));
  EXPECT_TRUE(window().findChild<QLabel*>("icon-catalog-empty")->isVisible());
  QTest::keyClick(editor(), Qt::Key_Down);
  QTest::keyClick(editor(), Qt::Key_Return);
  EXPECT_FALSE(closed_);
  QTest::keyClick(editor(), Qt::Key_Escape);
  flush();
  EXPECT_TRUE(closed_);
  EXPECT_FALSE(result_.has_value()) << "Escape closes without an icon";
}

}  // namespace
}  // namespace qavro::ui
