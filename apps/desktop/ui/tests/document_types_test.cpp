/*
 * Checks how a document's type id becomes a label and an icon, and which key events a list acts
 * on. Built-in, custom and unknown ids go through the same two lookup functions, which take the
 * custom types as an argument. The key test builds its events directly, so no window is needed.
 */
#include "desktop_ui/document_types.h"

#include <gtest/gtest.h>

#include <QKeyEvent>

namespace qavro::ui {
namespace {

// The second type carries an icon id that no icon answers to, which leads the icon test into its
// fallback.
const CustomDocumentTypes kCustom{{"t-protocol", "Protokoll", "note", "gavel", std::nullopt},
                                  {"t-odd", "Sonderfall", "note", "no-such-icon", std::nullopt}};

TEST(DocumentTypes, LabelsTakeTheFirstRuleThatApplies) {
  struct Case {
    std::optional<std::string> id;
    QString label;
  };
  // An id found nowhere is shown as it stands (xyz), while no id at all gives Notiz.
  for (const Case& c :
       {Case{"meeting", "Meeting"}, Case{"decision", "Entscheidung"}, Case{"person", "Person"},
        Case{"t-protocol", "Protokoll"}, Case{"xyz", "xyz"}, Case{std::nullopt, "Notiz"}})
    EXPECT_EQ(documentTypeLabel(c.id, kCustom), c.label) << c.id.value_or("none");
}

TEST(DocumentTypes, IconsComeFromTheTypeOrItsCustomIconIdElseTheDocumentPage) {
  EXPECT_EQ(documentTypeIcon("meeting").name, "event_note");
  EXPECT_EQ(documentTypeIcon("t-protocol", kCustom).name, "gavel");
  EXPECT_EQ(documentTypeIcon("t-odd", kCustom).name, "description") << "an unknown icon id";
  EXPECT_EQ(documentTypeIcon("note").name, "description");
  EXPECT_EQ(typeIconById(std::nullopt).name, "description");
  // The resulting name must have a code point, so an id mapped to a misspelt icon name fails here.
  for (const char* id : {"book", "event", "gavel", "lightbulb", "flag", "checklist", "chat"})
    EXPECT_TRUE(icons::codepoint(typeIconById(std::string(id)).name.toStdString())) << id;
}

TEST(DocumentTypes, ListsActOnFirstPressesAndOnHeldArrowsOnly) {
  struct Case {
    QEvent::Type type;
    int key;
    bool repeat;
    bool acts;
  };
  // A held Return must not open an entry repeatedly, while held Up and Down keep moving. Held Left
  // is ignored, and so is the release of an arrow.
  for (const Case& c :
       {Case{QEvent::KeyPress, Qt::Key_Return, false, true},
        Case{QEvent::KeyPress, Qt::Key_Return, true, false}, Case{QEvent::KeyPress, Qt::Key_Down, true, true},
        Case{QEvent::KeyPress, Qt::Key_Up, true, true}, Case{QEvent::KeyPress, Qt::Key_Left, true, false},
        Case{QEvent::KeyRelease, Qt::Key_Down, false, false}}) {
    const QKeyEvent event(c.type, c.key, Qt::NoModifier, QString(), c.repeat);
    EXPECT_EQ(listKey(event), c.acts) << c.key << " repeat " << c.repeat;
  }
}

}  // namespace
}  // namespace qavro::ui
