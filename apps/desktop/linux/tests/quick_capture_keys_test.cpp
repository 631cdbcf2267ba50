// The global quick-capture keys as values: which bindings exist, what
// "saveShortcuts" accepts, and the stored file read forgivingly and written
// whole.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "desktop_host/quick_capture_keys.h"
#include "vardle_domain/json_reader.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_testkit/faulty_file_system.h"

namespace qavro::host {
namespace {

using vardle::Json;
namespace qc = quick_capture;

// Key and modifiers are long long so that a row can carry values past the accepted range, such as
// -5 or 0x20000000, to the parser without narrowing. The default label stays the same whatever the
// key, so rows that use it differ in key and mask alone.
Json quickKey(long long key, long long modifiers, std::string label = "Strg+Alt+T") {
  return Json::object(
      {{"key", Json(key)}, {"modifiers", Json(modifiers)}, {"label", Json(std::move(label))}});
}

// "enabled" comes in as Json instead of bool so that a case can pass the number 1 in its place.
// The three kinds sit under "bindings" here, whereas the stored file holds them directly beside
// "enabled".
Json quickSave(Json task, Json appointment, Json document, Json enabled = Json(true)) {
  return Json::object({{"enabled", std::move(enabled)},
                       {"bindings", Json::object({{"task", std::move(task)},
                                                  {"appointment", std::move(appointment)},
                                                  {"document", std::move(document)}})}});
}

// Gives an empty string when the file cannot be opened, so a caller that compares two reads needs
// a further check that there was content.
std::string quickFileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(QuickCaptureKeys, ABindingNeedsACommandModifierAKeysymInRangeAndAShortLabel) {
  struct Case {
    const char* name;
    Json value;
    bool accepted;
  };
  // Masks are X modifier bits: Shift 1, Lock 2, Control 4, Alt 8, Num Lock 16, Super 64; 12 is
  // therefore Control and Alt. Shift does not count as a command modifier on its own, and one
  // foreign bit spoils a mask that holds Control, as 4 | 2 = 6 shows. The keysym rows sit on both
  // sides of the limits: 0 and 0x20000000 are refused, 0x1FFFFFFF is the last one accepted.
  const Case cases[] = {
      {"control and alt", quickKey('t', 12), true},
      {"super alone", quickKey('t', 64), true},
      {"shift alone", quickKey('t', 1), false},
      {"no modifier", quickKey('t', 0), false},
      {"with Lock", quickKey('t', 4 | 2), false},
      {"with Num Lock", quickKey('t', 4 | 16), false},
      {"a bit outside the four", quickKey('t', 4 | 128), false},
      {"keysym 0", quickKey(0, 4), false},
      {"highest keysym", quickKey(0x1FFFFFFF, 4), true},
      {"keysym past X", quickKey(0x20000000, 4), false},
      {"negative keysym", quickKey(-5, 4), false},
      {"label of 10,000 characters", quickKey('t', 4, std::string(10000, 'x')), false},
      {"label not text", Json::object({{"key", Json(116)}, {"modifiers", Json(4)}, {"label", Json(3)}}),
       false},
      {"key as text", Json::object({{"key", Json("t")}, {"modifiers", Json(4)}, {"label", Json("T")}}),
       false},
      {"not a map", Json("Strg+T"), false},
  };
  // EXPECT with the row's name lets the remaining rows run after a failure and tells which one
  // failed.
  for (const Case& one : cases)
    EXPECT_EQ(qc::bindingFromJson(one.value).has_value(), one.accepted) << one.name;
}

TEST(QuickCaptureKeys, DefaultsAreControlShiftAltWithTENAndTheirWireFormHoldsAllThree) {
  const qc::Bindings defaults = qc::defaultBindings();
  ASSERT_EQ(defaults.size(), 3u);
  // 13 is 1 + 4 + 8: Shift, Control and Alt.
  EXPECT_EQ(defaults.at(qc::Kind::task), (settings::HotKey{'t', 13, "Strg+Alt+Umschalt+T"}));
  EXPECT_EQ(defaults.at(qc::Kind::appointment).keysym, std::uint32_t('e'));
  EXPECT_EQ(defaults.at(qc::Kind::document).label, "Strg+Alt+Umschalt+N");
  // Compared as dumped text, so the order of the members counts as well as their values; 116 is
  // the code of 't'.
  EXPECT_EQ(qc::wireBindings(defaults)["task"].dump(),
            R"({"key":116,"modifiers":13,"label":"Strg+Alt+Umschalt+T"})");
  // The ids start at 1, so 0 and 4 are the nearest values outside and must give no kind. The same
  // numbers serve as ids of the key grabs.
  EXPECT_EQ(qc::kindFromId(2), qc::Kind::appointment);
  EXPECT_FALSE(qc::kindFromId(0));
  EXPECT_FALSE(qc::kindFromId(4));
}

TEST(QuickCaptureKeys, SaveArgumentsWithDuplicatesMissingKindsOrWrongTypesAreRefused) {
  const Json t = quickKey('t', 12), e = quickKey('e', 12), n = quickKey('n', 12);
  struct Case {
    const char* name;
    Json argument;
    bool accepted;
  };
  // Two bindings clash when key and mask are both equal; the label does not count. 't' with 12
  // under another label is refused beside t, while 't' with 13 passes because the mask differs.
  // One bad or absent binding refuses the whole argument, unlike the stored file, where a bad
  // entry falls back alone.
  const Case cases[] = {
      {"three distinct", quickSave(t, e, n), true},
      {"switched off", quickSave(t, e, n, Json(false)), true},
      {"same combination, other label", quickSave(t, e, quickKey('t', 12, "other")), false},
      {"same key, other mask", quickSave(t, e, quickKey('t', 13)), true},
      {"document missing",
       Json::object({{"enabled", Json(true)}, {"bindings", Json::object({{"task", t}, {"appointment", e}})}}),
       false},
      {"enabled not boolean", quickSave(t, e, n, Json(1)), false},
      {"bindings not a map", Json::object({{"enabled", Json(true)}, {"bindings", Json::array({t, e, n})}}),
       false},
      {"not a map", Json("save"), false},
      {"a Lock mask", quickSave(t, e, quickKey('n', 12 | 2)), false},
  };
  for (const Case& one : cases)
    EXPECT_EQ(qc::settingsFromSave(one.argument).has_value(), one.accepted) << one.name;
}

TEST(QuickCaptureKeys, TheStoredFileIsReadEntryByEntryAndWrittenWhole) {
  QTemporaryDir folder;
  const std::string path = folder.filePath("quick-capture.json").toStdString();
  auto& files = *vardle::FileSystem::posix();

  // A file that does not exist is no error: it reads as switched off with the default keys.
  const qc::Settings missing = qc::loadSettings(files, path);
  EXPECT_FALSE(missing.enabled);
  EXPECT_EQ(missing.bindings, qc::defaultBindings());

  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the next line reads it.
  std::ofstream(path) << "not json {";
  EXPECT_EQ(qc::loadSettings(files, path).bindings, qc::defaultBindings());

  // A damaged appointment entry falls back alone; "enabled" of another type is off.
  std::ofstream(path, std::ios::trunc) << Json::object({{"enabled", Json("yes")},
                                                        {"task", quickKey('k', 64, "Super+K")},
                                                        {"appointment", quickKey(0x20000000, 4)}})
                                              .dump();
  const qc::Settings damaged = qc::loadSettings(files, path);
  EXPECT_FALSE(damaged.enabled);
  EXPECT_EQ(damaged.bindings.at(qc::Kind::task), (settings::HotKey{'k', 64, "Super+K"}));
  EXPECT_EQ(damaged.bindings.at(qc::Kind::appointment), qc::defaultBindings().at(qc::Kind::appointment));

  // Starts from the repaired settings, so the store writes the fallback for the appointment in
  // place of the damaged entry.
  qc::Settings stored = damaged;
  stored.enabled = true;
  qc::storeSettings(files, path, stored);
  const Json written = vardle::json_reader::parse(quickFileText(path));
  EXPECT_EQ(written["enabled"], Json(true));
  EXPECT_EQ(written["task"]["label"].asString(), "Super+K");
  const qc::Settings reread = qc::loadSettings(files, path);
  EXPECT_TRUE(reread.enabled);
  EXPECT_EQ(reread.bindings, stored.bindings);
  // The new text goes to a sibling ".tmp" that is renamed over the target; after a successful
  // store no sibling may remain.
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path + ".tmp")));
}

TEST(QuickCaptureKeys, AFailedWriteLeavesTheStoredFileAsItWas) {
  QTemporaryDir folder;
  auto files = std::make_shared<vardle::testkit::FaultyFileSystem>(folder.path().toStdString());
  const std::string path = folder.filePath("quick-capture.json").toStdString();
  qc::Settings first{true, qc::defaultBindings()};
  qc::storeSettings(*files, path, first);
  const std::string before = quickFileText(path);
  // Armed only after the first store, whose own rename has to succeed so that there is an old file
  // to protect. ENOSPC is the error of a full disk.
  files->failCall(vardle::testkit::FaultyFileSystem::Call::rename, 1, ENOSPC);
  // Differs from the first settings in "enabled" alone, so the last check can tell which of the
  // two the file holds.
  qc::Settings second{false, qc::defaultBindings()};
  // The failure has to reach the caller as an exception; its type is left open.
  EXPECT_ANY_THROW(qc::storeSettings(*files, path, second));
  EXPECT_EQ(quickFileText(path), before);
  EXPECT_TRUE(qc::loadSettings(*files, path).enabled);
}

}  // namespace
}  // namespace qavro::host
