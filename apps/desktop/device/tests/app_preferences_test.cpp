/*
 * Checks how preferences are read, written, compared and stored, and how the controller publishes
 * and saves them. The reading tests feed small JSON texts and look at one field each, while the
 * file tests use a scratch directory. The controller tests hold background work back until
 * runAll(), so the state in memory and the file on disk can be checked separately.
 */
#include "desktop_device/app_preferences.h"

#include <filesystem>

#include "desktop_device/preferences_controller.h"
#include "device_files.h"
#include "device_test_support.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json_text.h"

namespace qavro::device {
namespace {

using vardle::Json;
using Values = AppPreferences::Values;

AppPreferences read(const std::string& text) { return AppPreferences::fromJson(files::parseJson(text)); }

TEST(AppPreferencesReading, EachFieldFallsBackOnItsOwn) {
  struct Case {
    const char* json;
    std::function<bool(const Values&)> holds;
  };
  const Values d;
  // The cases cover three kinds of bad input. A value outside a fixed set gives the default, so a
  // text scale of 1.2 becomes 1.0 and not the nearby 1.15. A number outside a range is clamped, so
  // a list width of 100 becomes 200. A wrong type gives the default, so the text "300" becomes
  // 274. The last two cases show that a false documentStructure counts only from format version 2
  // on.
  const std::vector<Case> cases = {
      {R"({"themeMode":"dark"})", [](const Values& v) { return v.themeMode == ThemeMode::dark; }},
      {R"({"themeMode":"Dark"})", [](const Values& v) { return v.themeMode == ThemeMode::system; }},
      {R"({"textScale":1.2})", [](const Values& v) { return v.textScale == 1.0; }},
      {R"({"textScale":1.15})", [](const Values& v) { return v.textScale == 1.15; }},
      {R"({"textScale":1})", [](const Values& v) { return v.textScale == 1.0; }},
      {R"({"editorScale":"1.3"})", [](const Values& v) { return v.editorScale == 1.0; }},
      {R"({"reduceMotion":1})", [](const Values& v) { return !v.reduceMotion; }},
      {R"({"reduceMotion":true})", [](const Values& v) { return v.reduceMotion; }},
      {R"({"language":"en"})", [](const Values& v) { return v.language == AppLanguage::en; }},
      {R"({"expandAliases":"no"})", [](const Values& v) { return v.expandAliases; }},
      {R"({})", [](const Values& v) { return v.expandAliases; }},
      {R"({"expandAliases":false})", [](const Values& v) { return !v.expandAliases; }},
      {R"({"similaritySearch":false})", [](const Values& v) { return !v.similaritySearch; }},
      {R"({"listWidth":100})", [](const Values& v) { return v.listWidth == 200.0; }},
      {R"({"listWidth":"300"})", [](const Values& v) { return v.listWidth == 274.0; }},
      {R"({"inspectorWidth":9999.5})", [](const Values& v) { return v.inspectorWidth == 520.0; }},
      {R"({"secondViewWidth":300})", [](const Values& v) { return v.secondViewWidth == 300.0; }},
      {R"({"historyRetentionDays":45})", [](const Values& v) { return v.historyRetentionDays == 30; }},
      {R"({"historyRetentionDays":0})", [](const Values& v) { return v.historyRetentionDays == 0; }},
      {R"({"reviewedWeek":5})", [](const Values& v) { return !v.reviewedWeek; }},
      {R"({"reviewedWeek":"2026-W50"})", [](const Values& v) { return v.reviewedWeek == "2026-W50"; }},
      {R"({"documentSort":"title","collectionSort":"nope"})",
       [](const Values& v) {
         // The bad collection sort must not drag down the valid document sort beside it.
         return v.documentSort == DocumentSort::title && v.collectionSort == CollectionSort::structure;
       }},
      {R"({"dateStyle":"iso"})", [](const Values& v) { return v.dateStyle == DateStyle::iso; }},
      {R"({"structureOpen":{"a":["x",1,"y"],"b":"plain"}})",
       [](const Values& v) {
         // Filtering works at both levels: the number 1 is dropped from the list of "a", and "b"
         // is dropped because it is no list.
         return v.structureOpen == StringListMap{{"a", {"x", "y"}}};
       }},
      {R"({"recentPlaces":["a"]})", [](const Values& v) { return v.recentPlaces.empty(); }},
      {R"({"taskViews":{"open":{"status":"open","limit":5},"bad":[1]}})",
       [](const Values& v) {
         // The view "open" survives without its non-text limit, while "bad" goes as a whole
         // because it is no object.
         return v.taskViews == TaskViewMap{{"open", {{"status", "open"}}}};
       }},
      {R"({"formatVersion":1,"documentStructure":false})",
       [](const Values& v) { return v.documentStructure; }},
      {R"({"formatVersion":2,"documentStructure":false})",
       [](const Values& v) { return !v.documentStructure; }},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(c.holds(read(c.json).values())) << c.json;
  // Valid JSON that is not an object yields the initial preferences and does not throw.
  EXPECT_EQ(read("[1,2]"), AppPreferences::debugInitial());
  EXPECT_EQ(read("null"), AppPreferences::debugInitial());
}

TEST(AppPreferencesWriting, FormatVersionFirstAndTheWeekOnlyWhenSet) {
  const Json plain = AppPreferences().toJson();
  EXPECT_EQ(plain.asObject().at(0).first, "formatVersion");
  EXPECT_EQ(plain["formatVersion"].asInt(), 2);
  // An unset week is left out and not written as null, which gives 27 entries here and 28 below,
  // where it is set.
  EXPECT_EQ(plain.asObject().size(), 27u);  // the version and 26 fields
  EXPECT_EQ(plain.find("reviewedWeek"), nullptr);

  // The changed fields cover an enum, numbers, a fraction, an optional, both map types and a flag,
  // so the round trip below exercises each kind of conversion.
  const AppPreferences changed = AppPreferences().copyWith([](Values& v) {
    v.themeMode = ThemeMode::light;
    v.textScale = 1.3;
    v.listWidth = 320.5;
    v.reviewedWeek = "2026-W51";
    v.structureOpen = {{"root", {"a", "b"}}};
    v.taskViews = {{"mine", {{"assignee", "me"}}}};
    v.historyRetentionDays = 90;
    v.similaritySearch = false;
  });
  EXPECT_EQ(changed.toJson().asObject().size(), 28u);
  EXPECT_EQ(AppPreferences::fromJson(changed.toJson()), changed);
}

TEST(AppPreferencesEquality, EveryFieldCountsSimilaritySearchIncluded) {
  const AppPreferences base;
  const AppPreferences off = base.copyWith([](Values& v) { v.similaritySearch = false; });
  EXPECT_NE(base, off);
  EXPECT_EQ(base, base.copyWith([](Values&) {}));
  // Only equal values are compared by hash; different values may share one, so that is not tested.
  EXPECT_EQ(base.hashValue(), AppPreferences().hashValue());
}

TEST(AppPreferencesFile, MissingMalformedAndUnreadable) {
  test::ScratchDirectory dir;
  const std::string file = dir / "app-preferences.json";
  EXPECT_EQ(AppPreferences::load(file), AppPreferences::debugInitial());
  // The text breaks off after the comma, so it cannot be parsed.
  test::writeFile(file, "{\"themeMode\": \"dark\",");
  EXPECT_EQ(AppPreferences::load(file), AppPreferences());
  // Loading must not write defaults over a damaged file, which would destroy what the user could
  // still recover.
  EXPECT_EQ(test::readFile(file), "{\"themeMode\": \"dark\",");  // left as it was
  std::filesystem::remove(file);
  // A directory in the file's place exists but cannot be read as a file. That has to surface as an
  // error and not pass for a missing file.
  std::filesystem::create_directory(file);
  EXPECT_THROW(AppPreferences::load(file), vardle::FileSystemError);
}

TEST(AppPreferencesFile, SaveWritesIndentedJsonThroughATemporaryFile) {
  test::ScratchDirectory dir;
  const std::string file = dir / "deep/app-preferences.json";
  // A stale temporary file must neither block the save nor remain after it.
  test::writeFile(file + ".tmp", "left over from a crash");
  const AppPreferences p = AppPreferences().copyWith([](Values& v) { v.language = AppLanguage::de; });
  p.save(file);
  EXPECT_EQ(AppPreferences::load(file), p);
  EXPECT_FALSE(test::present(file + ".tmp"));
  // The 22 characters reach exactly to the version number, which pins the two-space indent and the
  // version as first key.
  EXPECT_EQ(test::readFile(file).substr(0, 22), "{\n  \"formatVersion\": 2");
}

// The order of the members matters: the store is built from home, time and chain, and the
// controller from the store, so each must be declared after what it uses.
struct ControllerFixture {
  test::ScratchDirectory home;
  std::shared_ptr<vardle::worker::ManualClock> time = std::make_shared<vardle::worker::ManualClock>();
  std::shared_ptr<vardle::testkit::HeldWork> chain = std::make_shared<vardle::testkit::HeldWork>();
  LocalDeviceStore store{DeviceStoreSeams{{{"HOME", home.path()}}, time, chain}};
  PreferencesController controller{store};

  static AppPreferences withScale(double scale) {
    return AppPreferences().copyWith([&](Values& v) { v.textScale = scale; });
  }
};

TEST(PreferencesController, BurstOfUpdatesEndsWithTheLastValueOnDisk) {
  ControllerFixture f;
  std::vector<AsyncResult<void>> saves;
  for (const double scale : {0.9, 1.15, 1.3})
    saves.push_back(f.controller.update(ControllerFixture::withScale(scale)));
  EXPECT_EQ(f.controller.state(), ControllerFixture::withScale(1.3));  // published at once
  // Nothing is on disk yet, because the saves wait in the held chain until runAll().
  EXPECT_FALSE(test::present(f.store.preferencesFile()));
  f.chain->runAll();
  // The saves of the values that were overtaken must complete without an error too, not just the
  // last one.
  for (const auto& save : saves)
    EXPECT_NO_THROW(save.get());
  EXPECT_EQ(AppPreferences::load(f.store.preferencesFile()), ControllerFixture::withScale(1.3));
}

TEST(PreferencesController, AFailedSaveReachesItsCallerAndLaterSavesStillRun) {
  ControllerFixture f;
  const std::string file = f.store.preferencesFile();
  std::filesystem::create_directory(file + ".tmp");  // blocks the temporary file
  // The entry inside keeps the directory from being removed as an empty one, so the temporary file
  // cannot take its place.
  std::filesystem::create_directory(file + ".tmp/x");
  auto failed = f.controller.update(ControllerFixture::withScale(0.9));
  f.chain->runAll();
  EXPECT_THROW(failed.get(), vardle::FileSystemError);
  EXPECT_FALSE(test::present(file));
  // A failed save does not roll back what was published; memory and disk differ until a later save
  // succeeds.
  EXPECT_EQ(f.controller.state(), ControllerFixture::withScale(0.9));  // memory keeps the new value

  std::filesystem::remove_all(file + ".tmp");
  // The earlier failure must not stop the chain, or no later change would reach the disk.
  auto later = f.controller.update(ControllerFixture::withScale(1.15));
  f.chain->runAll();
  EXPECT_NO_THROW(later.get());
  // load() reads the file again, so this proves the value was written and not just remembered.
  EXPECT_EQ(f.controller.load(), ControllerFixture::withScale(1.15));
}

TEST(PreferencesController, WatchersHearOnlyRealChanges) {
  ControllerFixture f;
  int heard = 0;
  f.controller.watch([&](const AppPreferences&) { ++heard; });
  // Equal to the state the controller starts with, so no watcher is called.
  f.controller.update(AppPreferences());
  EXPECT_EQ(heard, 0);
  f.controller.update(AppPreferences().copyWith([](Values& v) { v.similaritySearch = false; }));
  // The watcher is called during update(), before the held save has run.
  EXPECT_EQ(heard, 1);
  f.chain->runAll();
  // Loading publishes as well, but the file holds the value already in memory, so the count stays
  // at 1.
  f.controller.load();  // the same value again
  EXPECT_EQ(heard, 1);
}

}  // namespace
}  // namespace qavro::device
