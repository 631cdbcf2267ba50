// The document area's layout decision and the editor-reuse decision, as
// tables of cases.

#include "desktop_document_area/area_layout.h"

#include <gtest/gtest.h>

#include <string>

namespace qavro::document_area {
namespace {

// The inputs from words: "doc" a document is open, "ask" the list was asked
// for in the narrow layout, "inspector" and "second" open panels.
AreaInputs inputs(double width, const std::string& words, double listPreference = 274,
                  std::optional<double> listDrag = std::nullopt) {
  AreaInputs in;
  in.width = width;
  in.documentOpen = words.find("doc") != std::string::npos;
  in.narrowShowsList = words.find("ask") != std::string::npos;
  in.inspectorOpen = words.find("inspector") != std::string::npos;
  in.secondOpen = words.find("second") != std::string::npos;
  in.listPreference = listPreference;
  in.listDrag = listDrag;
  return in;
}

// The layout in words: the form, the list with its width, the middle and the
// panels beside the editor.
std::string describe(const AreaLayout& layout) {
  std::string out = layout.narrow ? "narrow" : "wide";
  if (layout.showList) out += " list:" + std::to_string(static_cast<int>(layout.listWidth));
  out += layout.middle == Middle::editor ? " editor" : " inspector";
  if (layout.showSecond) out += " | second";
  if (layout.showInspector) out += " | inspector";
  return out;
}

TEST(AreaLayout, DecisionTable) {
  struct Case {
    AreaInputs in;
    std::string expected;
  };
  const Case cases[] = {
      {inputs(759.5, ""), "narrow list:274 editor"},         // 759.5 is narrow; no document shows the list
      {inputs(760, ""), "wide list:274 editor"},             // 760 is wide
      {inputs(900, "", 460), "wide list:405 editor"},        // 0.45 x 900
      {inputs(1400, "", 460, 333), "wide list:333 editor"},  // a drag wins over the preference
      {inputs(700, "doc"), "narrow editor"},
      {inputs(700, "doc ask"), "narrow list:274 editor"},
      {inputs(700, ""), "narrow list:274 editor"},  // without a document the flag does not matter
      {inputs(1400, "doc inspector second"), "wide editor | second | inspector"},
      {inputs(700, "doc ask inspector second"), "narrow inspector"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(describe(decideLayout(c.in)), c.expected) << c.in.width;
}

TEST(AreaLayout, EachPanelIsClampedOnItsOwn) {
  const AreaLayout out = decideLayout({.width = 1000,
                                       .inspectorDrag = 520,
                                       .secondDrag = 300,
                                       .listPreference = 200,
                                       .secondPreference = 640});
  EXPECT_DOUBLE_EQ(out.listWidth, 200);
  EXPECT_DOUBLE_EQ(out.inspectorWidth, 450);
  EXPECT_DOUBLE_EQ(out.secondWidth, 300);
}

TEST(AreaLayout, EditorReuseDecision) {
  struct Case {
    bool statusOnly;  // only status-only requests since the last build
    bool documentsShown;
    bool reuse;
  };
  const Case cases[] = {
      {true, true, true},    // a status-only refresh keeps the editor's widgets
      {false, true, false},  // a structural request in the same turn wins
      {false, false, true},  // another section covers the area
      {true, false, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(takeEditorReuse(home::Refresh{.reuseEditor = c.statusOnly}, c.documentsShown), c.reuse)
        << c.statusOnly << c.documentsShown;
}

}  // namespace
}  // namespace qavro::document_area
