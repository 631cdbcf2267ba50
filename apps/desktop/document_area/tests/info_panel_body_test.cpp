/*
 * Checks when the inspector keeps the body widget it shows and when it asks the hook for a new
 * one. The hooks capture counters and a stamp by reference, so a test changes the stamp between
 * calls to present() and reads off how many builds or refreshes followed.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include "desktop_document_area/info_panel.h"

namespace qavro::document_area {
namespace {

// The details and outline bodies come from the hooks; they are built again
// only when the tab, the document or the body's stamp changes.
TEST(InspectorBodyStamp, RebuildsTheBodyOnlyWhenItsStampChanges) {
  // The captured locals are declared before the inspector, so they outlive the hooks that refer to
  // them.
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
  // The label is no RefreshableBody, so a new stamp can only be followed by building it again.
  EXPECT_EQ(builds, 2);
  inspector.present("outline", std::string("doc"), false);
  inspector.present("outline", std::string("other"), false);
  // The stamp stays "b" here: one build for the new tab and one for the new document bring 2 to 4.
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
  // With no stamp to compare, the same tab and document count as unchanged, so three calls give
  // one build.
  EXPECT_EQ(builds, 1);
}

// A body that follows its document in place: a new stamp asks it first and
// builds it again only when it declines; another tab builds a new one.
class CountingBody final : public RefreshableBody {
 public:
  // Both references point at the test's locals: the test can change the answer after the body is
  // built, and the count runs on across several bodies.
  CountingBody(bool& accepts, int& refreshes, QWidget* parent)
      : RefreshableBody(parent), accepts_(accepts), refreshes_(refreshes) {}
  bool refresh() override {
    ++refreshes_;
    return accepts_;
  }

 private:
  bool& accepts_;
  int& refreshes_;
};

TEST(InspectorBodyStamp, ARefreshableBodyFollowsANewStampInPlace) {
  int builds = 0, refreshes = 0;
  bool accepts = true;
  std::string stamp = "a";
  InspectorHooks hooks;
  hooks.body = [&](const std::string&, const std::string&, QWidget* parent) -> QWidget* {
    ++builds;
    return new CountingBody(accepts, refreshes, parent);
  };
  hooks.bodyStamp = [&stamp](const std::string&, const std::string&) { return stamp; };
  Inspector inspector(std::move(hooks));
  inspector.present("details", std::string("doc"), false);
  inspector.present("details", std::string("doc"), false);
  EXPECT_EQ(refreshes, 0) << "the same stamp asks nothing";
  stamp = "b";
  inspector.present("details", std::string("doc"), false);
  // The body accepted stamp "b", so the widget from the first build stays.
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(refreshes, 1);
  accepts = false;
  stamp = "c";
  inspector.present("details", std::string("doc"), false);
  // The refusal counts as a refresh too, so refreshes is now 2, the value the last check expects
  // to find unchanged.
  EXPECT_EQ(builds, 2) << "a body that declines is built again";
  accepts = true;
  inspector.present("details", std::string("other"), false);
  inspector.present("outline", std::string("other"), false);
  EXPECT_EQ(builds, 4);
  EXPECT_EQ(refreshes, 2) << "another document or tab never asks the old body";
}

}  // namespace
}  // namespace qavro::document_area
