#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include "desktop_document_area/info_panel.h"

namespace qavro::document_area {
namespace {

// The details and outline bodies come from the hooks; they are built again
// only when the tab, the document or the body's stamp changes.
TEST(InspectorBodyStamp, RebuildsTheBodyOnlyWhenItsStampChanges) {
  int builds = 0;
  std::string stamp = "a";
  InspectorHooks hooks;
  hooks.body = [&builds](const std::string& tab, const std::string& documentId, QWidget* parent) -> QWidget* {
    ++builds;
    return new QLabel(QString::fromStdString(tab + " " + documentId), parent);
  };
  hooks.bodyStamp = [&stamp](const std::string&, const std::string&) { return stamp; };
  Inspector inspector(std::move(hooks));
  inspector.present("details", std::string("doc"), false);
  inspector.present("details", std::string("doc"), false);
  EXPECT_EQ(builds, 1);
  stamp = "b";
  inspector.present("details", std::string("doc"), false);
  EXPECT_EQ(builds, 2);
  inspector.present("outline", std::string("doc"), false);
  inspector.present("outline", std::string("other"), false);
  EXPECT_EQ(builds, 4);
}

TEST(InspectorBodyStamp, WithoutAStampHookTheBodyIsBuiltOncePerTabAndDocument) {
  int builds = 0;
  InspectorHooks hooks;
  hooks.body = [&builds](const std::string&, const std::string&, QWidget* parent) -> QWidget* {
    ++builds;
    return new QLabel("x", parent);
  };
  Inspector inspector(std::move(hooks));
  for (int i = 0; i < 3; ++i)
    inspector.present("details", std::string("doc"), false);
  EXPECT_EQ(builds, 1);
}

}  // namespace
}  // namespace qavro::document_area
