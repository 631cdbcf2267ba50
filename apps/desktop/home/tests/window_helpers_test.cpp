// The window's small helpers: base types, flowing-text fragments, verified
// image reads and the focus wrapper.

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include "desktop_home/focus_on_show.h"
#include "desktop_home/window_helpers.h"
#include "desktop_ui_testing/harness.h"
#include "vardle_domain/digest.h"
#include "vardle_storage/assets/vault_asset.h"

namespace qavro::home {
namespace {

using vardle::Json;
using vardle::JsonObject;

TEST(BaseTypeOf, BuiltInsAreTheirOwnCustomTypesTheirBaseAnythingElseANote) {
  const ui::CustomDocumentTypes custom{{.id = "protokoll", .name = "Protokoll", .baseType = "meeting"}};
  struct Case {
    std::optional<std::string> type;
    const char* base;
  };
  // A custom type resolves through its `baseType`, so "protokoll" gives "meeting". An unknown name
  // and a missing type both fall back to "note".
  for (const Case& c : {Case{"note", "note"}, Case{"knowledge", "knowledge"}, Case{"meeting", "meeting"},
                        Case{"decision", "decision"}, Case{"protokoll", "meeting"}, Case{"xyz", "note"},
                        Case{std::nullopt, "note"}})
    EXPECT_EQ(baseTypeOf(c.type, custom), c.base) << c.type.value_or("none");
}

// Builds one block in its JSON form. Children are given as ids, not as nested blocks; the caller
// puts each block into a flat map under its own id. A heading gets level 1, other types get empty
// attributes.
Json block(const std::string& id, const std::string& type, std::vector<std::string> children = {},
           JsonObject extensions = {}) {
  JsonObject map;
  map.set("id", Json(id));
  map.set("type", Json(type));
  map.set("attrs", type == "heading" ? Json(JsonObject{{"level", Json(1)}}) : Json(JsonObject{}));
  JsonObject run;
  run.set("text", Json("Text " + id));
  map.set("runs", Json(vardle::JsonArray{Json(run)}));
  vardle::JsonArray kids;
  for (const auto& child : children)
    kids.push_back(Json(child));
  map.set("children", Json(std::move(kids)));
  map.set("extensions", Json(std::move(extensions)));
  return Json(std::move(map));
}

TEST(PortableTextFragment, TextTreesBecomeFragmentsAnythingElseNone) {
  JsonObject tree;
  // Only "p" is passed as a root; "t" is reached through the children of "p". The fragment lists
  // the parent first, at depth 0, then the child at depth 1.
  tree.set("p", block("p", "paragraph", {"t"}));
  tree.set("t", block("t", "task"));
  const auto fragment = portableTextFragment({"p"}, tree);
  ASSERT_TRUE(fragment.has_value());
  ASSERT_EQ(fragment->blocks().size(), 2u);
  EXPECT_EQ(fragment->blocks()[0].depth(), 0);
  EXPECT_EQ(fragment->blocks()[1].depth(), 1);
  EXPECT_EQ(fragment->blocks()[1].sourceId(), "t");

  JsonObject withTable = tree;
  // The root stays a paragraph and only its child becomes a table, so the refusal shows that the
  // whole tree is checked, not just the roots.
  withTable.set("t", block("t", "table"));
  JsonObject extended;
  extended.set("h", block("h", "heading", {}, JsonObject{{"x", Json(1)}}));
  JsonObject cycle;
  // The block names itself as its child; following children without noticing the repeat would
  // never end.
  cycle.set("a", block("a", "paragraph", {"a"}));
  EXPECT_FALSE(portableTextFragment({"p"}, withTable)) << "a table anywhere";
  EXPECT_FALSE(portableTextFragment({"h"}, extended)) << "extensions";
  EXPECT_FALSE(portableTextFragment({"a"}, cycle)) << "a block named twice";
  EXPECT_FALSE(portableTextFragment({"missing"}, tree));
  EXPECT_FALSE(portableTextFragment({}, tree)) << "empty";
}

TEST(ReadVerifiedImageAsset, ReadsOnlyTheVerifiedBytesUnderTheCap) {
  QTemporaryDir vault;
  QTemporaryDir sources;
  const std::string folder = vault.path().toStdString();
  const std::string source = sources.filePath("a.png").toStdString();
  {
    QFile file(QString::fromStdString(source));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Six bytes, which is the length the "ready" case expects. The file closes at the end of this
    // block, so the bytes are written out before the import reads them.
    file.write("pixels");
  }
  vardle::FileSystem& files = *vardle::FileSystem::posix();
  const auto asset = vardle::vault_asset::importVaultAsset(files, folder, source);
  const std::string other = vardle::digest::sha256Hex("other");
  struct Case {
    std::string hash;
    std::int64_t length;
    const char* status;
  };
  // A wrong length for a stored asset is "invalid", while a well-formed hash with nothing stored
  // under it is "missing". Text that is not a hash is "invalid" too. The last case expects a
  // length above the cap, but the asset has six bytes, so it is "invalid" and not "too_large".
  for (const Case& c :
       {Case{asset.hash, 6, "ready"}, Case{asset.hash, 5, "invalid"}, Case{other, 5, "missing"},
        Case{"../../etc/passwd", 6, "invalid"}, Case{asset.hash, kLargestImageAsset + 1, "invalid"}}) {
    const VerifiedAsset read = readVerifiedImageAsset(files, folder, c.hash, c.length);
    EXPECT_EQ(read.status, c.status) << c.hash << " " << c.length;
    // Bytes come back exactly when the status is "ready", so no refused read hands out content.
    EXPECT_EQ(read.bytes.has_value(), read.status == "ready");
  }
  EXPECT_EQ(readVerifiedImageAsset(files, folder, asset.hash, 6).bytes, "pixels");

  // An asset of the expected length above the cap is refused as too large.
  const std::string large = sources.filePath("large.png").toStdString();
  {
    QFile file(QString::fromStdString(large));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // One byte over the cap. The read below passes the hash and length from the import, so the
    // size alone is left as a reason to refuse.
    file.write(QByteArray(static_cast<qsizetype>(kLargestImageAsset + 1), 'x'));
  }
  const auto big = vardle::vault_asset::importVaultAsset(files, folder, large);
  EXPECT_EQ(readVerifiedImageAsset(files, folder, big.hash, big.length).status, "too_large");
}

class FocusOnShowTest : public ui::testing::UiTest {};

TEST_F(FocusOnShowTest, TakesTheFocusAfterItIsShownAndHandsKeysToItsHandler) {
  std::vector<int> keys;
  showWindow();
  auto* wrapper = new FocusOnShow(
      [&](QKeyEvent& event) {
        keys.push_back(event.key());
        return event.key() == Qt::Key_A;
      },
      new QLabel("Neue Kombination"), &window());
  // Qt does not show a child added to a window that is already visible, so it is shown explicitly.
  wrapper->show();
  // Sampled before the flush, since the focus arrives only once pending events are processed.
  const bool atOnce = window().focusWidget() == wrapper;
  flush();
  EXPECT_FALSE(atOnce) << "not in the frame that shows it";
  EXPECT_EQ(window().focusWidget(), wrapper);
  // The handler answers true for A and false for B, but it records the key before answering, so
  // both must appear in the list.
  QTest::keyClick(wrapper, Qt::Key_A);
  QTest::keyClick(wrapper, Qt::Key_B);
  EXPECT_EQ(keys, (std::vector<int>{Qt::Key_A, Qt::Key_B}));
}

}  // namespace
}  // namespace qavro::home
