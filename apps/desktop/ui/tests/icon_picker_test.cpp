/*
 * Tests the icon catalogue and the dialog that picks from it. The catalogue is an ordered list of
 * names, searchIconCatalog filters it, and iconForId turns a stored id into an icon. The dialog
 * tests type into the search field, move the selection with keys and compare the choice with the
 * same search run directly. A choice comes back through a callback as "m:" plus the catalogue
 * name, which is the form iconForId accepts.
 */
#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "desktop_ui/dialog.h"
#include "desktop_ui/icon_picker.h"
#include "desktop_ui/painted_rows.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui_testing/harness.h"

namespace qavro::ui {
namespace {

using Names = std::vector<std::string_view>;

TEST(IconCatalog, SpelledOutDigitNamesComeFirstThenTheAlphabet) {
  const auto names = iconCatalog();
  // Fatal, because the iterators below reach 57 names into the list.
  ASSERT_GE(names.size(), 2233u);
  EXPECT_EQ(Names(names.begin(), names.begin() + 5),
            (Names{"ten_k", "ten_mp", "eleven_mp", "onetwothree", "twelve_mp"}));
  EXPECT_EQ(names.back(), "zoom_out_map");
  // The first 57 names keep an order of their own. Sorting is expected from there on, so a name
  // added to the rest must go in its alphabetical place.
  EXPECT_TRUE(std::is_sorted(names.begin() + 57, names.end()));
  // A catalogue name can differ from the glyph's name in the font, and this lookup gives the
  // latter.
  EXPECT_EQ(catalogGlyphName("onetwothree"), "123");
}

// The catalogue keeps every name; these the outlined font has no glyph for
// (the grid shows a fallback glyph in their place).
TEST(IconCatalog, NamesWithoutAnOutlinedGlyphAreKnown) {
  Names missing;
  for (const std::string_view name : iconCatalog()) {
    // The name is translated to the font's own first. Without that, onetwothree would count as
    // missing although the font has its glyph under 123.
    if (!icons::hasGlyph(IconStyle::outlined, catalogGlyphName(name).value_or(name))) missing.push_back(name);
  }
  // The lists are compared entry by entry in catalogue order. A name that gains a glyph fails the
  // test just as one that loses it does, and an addition here must stand in its sorted place.
  const Names known{"add_call",
                    "assignment_add",
                    "assistant_navigation",
                    "barcode_reader",
                    "battery_20",
                    "battery_30",
                    "battery_50",
                    "battery_60",
                    "battery_80",
                    "battery_90",
                    "battery_charging_20",
                    "battery_charging_30",
                    "battery_charging_50",
                    "battery_charging_60",
                    "battery_charging_80",
                    "battery_charging_90",
                    "block_flipped",
                    "cloudy_snowing",
                    "conveyor_belt",
                    "dew_point",
                    "drive_file_move_outline",
                    "edit_document",
                    "edit_square",
                    "file_upload_off",
                    "filter_list_alt",
                    "fire_hydrant",
                    "foggy",
                    "forklift",
                    "format_list_bulleted_add",
                    "front_loader",
                    "goat",
                    "home_filled",
                    "keyboard_command",
                    "keyboard_option",
                    "location_pin",
                    "movie_edit",
                    "no_meals_ouline",
                    "outgoing_mail",
                    "pallet",
                    "pie_chart_outlined",
                    "rebase_edit",
                    "shelves",
                    "signal_cellular_1_bar",
                    "signal_cellular_2_bar",
                    "signal_cellular_3_bar",
                    "signal_cellular_connected_no_internet_1_bar",
                    "signal_cellular_connected_no_internet_2_bar",
                    "signal_cellular_connected_no_internet_3_bar",
                    "signal_wifi_1_bar",
                    "signal_wifi_1_bar_lock",
                    "signal_wifi_2_bar",
                    "signal_wifi_2_bar_lock",
                    "signal_wifi_3_bar",
                    "signal_wifi_3_bar_lock",
                    "signal_wifi_connected_no_internet_0",
                    "signal_wifi_connected_no_internet_1",
                    "signal_wifi_connected_no_internet_2",
                    "signal_wifi_connected_no_internet_3",
                    "signal_wifi_statusbar_1_bar",
                    "signal_wifi_statusbar_2_bar",
                    "signal_wifi_statusbar_3_bar",
                    "signal_wifi_statusbar_connected_no_internet",
                    "signal_wifi_statusbar_connected_no_internet_1",
                    "signal_wifi_statusbar_connected_no_internet_2",
                    "signal_wifi_statusbar_connected_no_internet_3",
                    "signal_wifi_statusbar_not_connected",
                    "snowing",
                    "sunny",
                    "sunny_snowing",
                    "trolley",
                    "volume_down_alt",
                    "wb_twighlight",
                    "wifi_calling_1",
                    "wifi_calling_2",
                    "workspaces_filled",
                    "workspaces_outline"};
  EXPECT_EQ(missing, known);
  // Every one of them is still a catalogue entry with an icon id.
  for (const std::string_view name : known)
    EXPECT_TRUE(iconForId("m:" + std::string(name))) << name;
}

TEST(IconCatalog, SearchFindsNamesKeywordsAndBlanks) {
  // The query is a German keyword in another case than the names, and it stands for English name
  // parts such as home and house.
  const Names haus = searchIconCatalog("Haus");
  EXPECT_EQ(haus.front(), "add_home");
  EXPECT_NE(std::find(haus.begin(), haus.end(), "house_siding"), haus.end());
  EXPECT_NE(std::find(haus.begin(), haus.end(), "add_to_home_screen"), haus.end());
  // Each hit has to contain the query or one of the words it stands for, so an unrelated name
  // among the results fails.
  for (const std::string_view name : haus)
    EXPECT_TRUE(name.find("home") != name.npos || name.find("house") != name.npos ||
                name.find("haus") != name.npos)
        << name;
  EXPECT_EQ(searchIconCatalog("rocket"), (Names{"rocket", "rocket_launch"}));
  // The outer blanks are dropped and the inner one matches an underscore: all three hits contain
  // arrow_down.
  EXPECT_EQ(searchIconCatalog(" arrow down "),
            (Names{"arrow_downward", "keyboard_arrow_down", "keyboard_double_arrow_down"}));
  // The query may be longer than the keyword: aufgaben still finds what is filed under aufgabe.
  // The last check goes the other way, with the single letter h as the beginning of longer
  // keywords.
  const Names tasks = searchIconCatalog("aufgaben");
  EXPECT_NE(std::find(tasks.begin(), tasks.end(), "checklist"), tasks.end()) << "the keyword aufgabe";
  // A query of nothing but blanks counts as empty, and an empty query gives the whole catalogue
  // rather than no hits.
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
  // Ids without a prefix come from a small set of their own and may lead to a glyph of another
  // name or style, as topic does. Catalogue names need the prefix "m:", so rocket alone gives
  // nothing, and an unknown name after the prefix gives nothing either.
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
    // Fatal, because the lines below read both icons. Once the two agree on having a value,
    // testing one of them is enough.
    ASSERT_EQ(icon.has_value(), c.icon.has_value()) << c.id;
    if (icon) {
      EXPECT_EQ(icon->name, c.icon->name) << c.id;
      EXPECT_EQ(icon->style, c.icon->style) << c.id;
    }
  }
}

// Opens the picker over the test window and records how it ended. closed_ is needed beside
// result_, because a picker closed without a choice and one still open both leave result_ empty.
class IconPickerTest : public testing::UiTest {
 protected:
  IconPickerTest() { showWindow(); }
  void openPicker(const QString& current) {
    // Cleared on each call, so that a test opening a second picker cannot read the outcome of the
    // first.
    result_.reset();
    closed_ = false;
    showIconCatalogPicker(&window(), current, [this](std::optional<QString> chosen) {
      result_ = chosen;
      closed_ = true;
    });
    // The dialog gets a chance to appear before its search field is looked up by name.
    flush();
    search_ = window().findChild<MTextField*>("icon-catalog-search");
    ASSERT_NE(search_, nullptr);
  }
  QLineEdit* editor() { return qobject_cast<QLineEdit*>(search_->editor()); }
  // The label and the grid are looked up afresh on each call, since a second picker brings widgets
  // of its own.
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
  // Typing puts the selection on the first hit. A row holds ten cells, so down, down and up lead
  // from 0 to 10, 20 and back to 10, and Return chooses found[10]. The focus stays in the search
  // field throughout.
  QTest::keyClick(editor(), Qt::Key_Down);
  QTest::keyClick(editor(), Qt::Key_Down);
  QTest::keyClick(editor(), Qt::Key_Up);
  QTest::keyClick(editor(), Qt::Key_Return);
  ASSERT_TRUE(closed_);
  ASSERT_TRUE(result_.has_value());
  EXPECT_EQ(*result_, "m:" + QString::fromUtf8(found[10].data(), static_cast<qsizetype>(found[10].size())));
  settle();
}

// The cells are painted by one grid widget and are not widgets themselves, so they are reached
// through the grid's accessible children and through their row keys.
TEST_F(IconPickerTest, EveryCellIsAnAccessibleNodeKeyedByItsName) {
  openPicker("m:rocket");
  QTest::keyClicks(editor(), "rocket");
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(grid());
  ASSERT_NE(node, nullptr);
  // Fatal, because child(0) and child(1) are used below.
  ASSERT_EQ(node->childCount(), 2);
  EXPECT_EQ(paintedRowWithKey(grid(), "icon-catalog-rocket"), 0);
  EXPECT_EQ(paintedRowWithKey(grid(), "icon-catalog-rocket_launch"), 1);
  QAccessibleInterface* launch = node->child(1);
  // Underscores are read out as blanks, while the key and the result keep the name as it is.
  EXPECT_EQ(launch->text(QAccessible::Name), "rocket launch");
  EXPECT_EQ(launch->role(), QAccessible::Button);
  EXPECT_TRUE(node->child(0)->state().selected) << "the selection and the current icon";
  EXPECT_FALSE(launch->state().selected);
  // Pressing a cell through accessibility ends the same way as choosing with Return: the picker
  // closes and reports the icon.
  launch->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  flush();
  ASSERT_TRUE(closed_);
  EXPECT_EQ(result_, QString("m:rocket_launch"));
}

TEST_F(IconPickerTest, ClampsAtTheEndsAndDoesNothingWithoutResults) {
  openPicker(QString());
  QTest::keyClicks(editor(), "rocket");
  // There are just two hits and the step down is ten cells, so index 0 + 10 is brought back to the
  // last one, 1.
  QTest::keyClick(editor(), Qt::Key_Down);
  QTest::keyClick(editor(), Qt::Key_Return);
  ASSERT_TRUE(result_.has_value());
  EXPECT_EQ(*result_, QStringLiteral("m:rocket_launch")) << "down on the last row: the last result";
  // The first dialog has to be gone before the next opens, because openPicker finds the search
  // field by a name that both dialogs use.
  settle();

  openPicker(QString());
  QTest::keyClicks(editor(), "qqqxyz");
  EXPECT_EQ(countLine(), QStringLiteral("0 Symbole"));
  EXPECT_TRUE(window().findChild<QLabel*>("icon-catalog-empty")->isVisible());
  // With no hit there is nothing to move to or choose, so Return must leave the dialog open. That
  // is checked before Escape, which closes it.
  QTest::keyClick(editor(), Qt::Key_Down);
  QTest::keyClick(editor(), Qt::Key_Return);
  EXPECT_FALSE(closed_);
  QTest::keyClick(editor(), Qt::Key_Escape);
  flush();
  // Escape still runs the callback, with an empty value. closed_ shows that it ran, and result_
  // that nothing was chosen.
  EXPECT_TRUE(closed_);
  EXPECT_FALSE(result_.has_value()) << "Escape closes without an icon";
}

}  // namespace
}  // namespace qavro::ui
