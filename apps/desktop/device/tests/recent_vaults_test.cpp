#include "desktop_device/recent_vaults.h"

#include <filesystem>

#include "desktop_device/local_device_store.h"
#include "device_files.h"
#include "device_test_support.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/iso8601.h"

namespace qavro::device {
namespace {

using namespace std::chrono_literals;
using vardle::Json;

const Instant kLastOpened{1'765'000'000'000'000us};

struct RecentFixture : test::DeviceFixture {
  RecentVaultStore recent = store.recentVaults();

  RecentVault vault(int n, std::chrono::seconds age = 0s) {
    return RecentVault::create("Tresor " + std::to_string(n), kLastOpened - age,
                               "/home/anna/vault" + std::to_string(n),
                               "3f2b8c1e-9d4a-4b6e-8f00-1a2b3c4d5e" + std::to_string(10 + n % 90));
  }
  std::vector<std::string> paths() {
    std::vector<std::string> result;
    for (const auto& entry : recent.load())
      result.push_back(entry.path());
    return result;
  }
};

TEST(RecentVault, ParsesOnlyCompleteEntries) {
  const char* valid =
      R"({"path":"/v","vaultId":"x","displayName":"V","bookmark":null,"lastOpenedAt":"2026-01-02T03:04:05.678Z"})";
  EXPECT_TRUE(RecentVault::tryParse(files::parseJson(valid)));
  for (const char* json : {
           R"({"path":"/v","vaultId":"x","lastOpenedAt":"2026-01-02T03:04:05Z"})",
           R"({"path":"/v","vaultId":"x","displayName":"V","lastOpenedAt":"gestern"})",
           R"({"path":"/v","vaultId":"x","displayName":"V","bookmark":5,"lastOpenedAt":"2026-01-02"})",
           R"({"path":1,"vaultId":"x","displayName":"V","lastOpenedAt":"2026-01-02"})",
           R"(["/v"])",
       })
    EXPECT_FALSE(RecentVault::tryParse(files::parseJson(json))) << json;
}

TEST(RecentVault, CopyKeepsUnknownKeysAndTheVaultId) {
  const auto entry = RecentVault::tryParse(files::parseJson(
      R"({"path":"/v","vaultId":"id","displayName":"V","lastOpenedAt":"2026-01-02T00:00:00Z","pinned":true})"));
  const RecentVault copy = entry->copyWith({"bm", "Neu", kLastOpened, "/w"});
  EXPECT_EQ(copy.toJson()["pinned"], Json(true));
  EXPECT_EQ(copy.vaultId(), "id");
  EXPECT_EQ(copy.bookmark(), "bm");
  EXPECT_EQ(copy.displayName(), "Neu");
  EXPECT_EQ(copy.path(), "/w");
  EXPECT_EQ(copy.lastOpenedAt(), kLastOpened);
  EXPECT_EQ(copy.toJson()["lastOpenedAt"].asString(), vardle::iso8601::writeUtc(kLastOpened));
}

TEST(RecentVaultStore, RememberMovesAKnownVaultToTheFront) {
  RecentFixture f;
  EXPECT_TRUE(f.recent.load().empty());
  f.recent.remember(f.vault(1, 20s));
  f.recent.remember(f.vault(2, 10s));
  RecentVault::Changes fresh;
  fresh.bookmark = "fresh";
  const auto again = f.vault(1).copyWith(fresh);
  const auto list = f.recent.remember(again);
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(f.paths(), (std::vector<std::string>{"/home/anna/vault1", "/home/anna/vault2"}));
  EXPECT_EQ(f.recent.load().front().bookmark(), "fresh");
}

TEST(RecentVaultStore, TheFileHoldsTwentyEntriesAtMost) {
  RecentFixture f;
  for (int n = 21; n >= 1; --n)
    f.recent.remember(f.vault(n, std::chrono::seconds(n)));
  const auto list = f.recent.remember(f.vault(0));
  EXPECT_EQ(list.size(), 21u);  // the returned list is not cut
  const auto loaded = f.recent.load();
  ASSERT_EQ(loaded.size(), 20u);
  EXPECT_EQ(loaded.back().path(), "/home/anna/vault19");
}

TEST(RecentVaultStore, LoadSortsNewestFirstAndKeepsFileOrderForTies) {
  RecentFixture f;
  f.recent.save({f.vault(1, 30s), f.vault(2, 0s), f.vault(3, 30s), f.vault(4, 10s)});
  EXPECT_EQ(f.paths(), (std::vector<std::string>{"/home/anna/vault2", "/home/anna/vault4",
                                                 "/home/anna/vault1", "/home/anna/vault3"}));
}

TEST(RecentVaultStore, ReplaceKeepsThePlaceAndDropsADuplicatePath) {
  RecentFixture f;
  f.recent.save({f.vault(1), f.vault(2), f.vault(3)});
  RecentVault::Changes relink;
  relink.path = "/home/anna/vault3";
  const auto moved = f.vault(1).copyWith(relink);
  const auto list = f.recent.replace(f.vault(1), moved);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].path(), "/home/anna/vault3");
  EXPECT_EQ(list[0].displayName(), "Tresor 1");
  EXPECT_EQ(list[1].path(), "/home/anna/vault2");
  EXPECT_EQ(f.recent.forget(moved).size(), 1u);
}

TEST(RecentVaultStore, DamagedOrForeignFilesAreSetAsideWithTheTime) {
  for (const char* text : {R"({"formatVersion":2,"entries":[]})", "{\"formatVersion\":1,", "[]",
                           R"({"formatVersion":1,"entries":{}})"}) {
    RecentFixture f;
    test::writeFile(f.recent.file(), text);
    EXPECT_TRUE(f.recent.load().empty()) << text;
    const std::string aside =
        f.recent.file() + ".unreadable-" + std::to_string(millisecondsSinceEpoch(f.time->wallNow()));
    EXPECT_EQ(test::readFile(aside), text);
    EXPECT_FALSE(test::present(f.recent.file()));
    f.recent.remember(f.vault(1));
    EXPECT_EQ(f.recent.load().size(), 1u);
  }
}

TEST(RecentVaultStore, InvalidEntriesDisappearAtTheNextSaveAndExtraKeysStay) {
  RecentFixture f;
  test::writeFile(f.recent.file(), R"({"formatVersion":1,"entries":[
    {"path":"/a","vaultId":"x","lastOpenedAt":"2026-01-01T00:00:00Z"},
    {"path":"/b","vaultId":"x","displayName":"B","lastOpenedAt":"kein Datum"},
    {"path":"/c","vaultId":"x","displayName":"C","lastOpenedAt":"2026-01-01T00:00:00Z","color":"blue"}]})");
  f.recent.remember(f.vault(1));
  const Json file = files::parseJson(test::readFile(f.recent.file()));
  ASSERT_EQ(file["entries"].size(), 2u);
  EXPECT_EQ(file["entries"][1]["color"].asString(), "blue");
}

TEST(RecentVaultStore, UnreadableFileFailsAndStays) {
  RecentFixture f;
  std::filesystem::create_directories(f.recent.file());
  EXPECT_THROW(f.recent.load(), vardle::FileSystemError);
  EXPECT_TRUE(std::filesystem::is_directory(f.recent.file()));
}

TEST(IsoTime, WritesMillisecondsAndMicrosecondsOnlyWhenSet) {
  EXPECT_EQ(vardle::iso8601::writeUtc(Instant{0us}), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(vardle::iso8601::writeUtc(kLastOpened + 1500us), "2025-12-06T05:46:40.001500Z");
  for (const Instant at : {kLastOpened, kLastOpened + 123456us, Instant{-1us}})
    EXPECT_EQ(vardle::iso8601::readLenientInstant(vardle::iso8601::writeUtc(at)), at);
}

TEST(IsoTime, ReadsCommonFormsAndRefusesTheRest) {
  const Instant day{std::chrono::sys_days{std::chrono::year{2026} / 1 / 2}};
  struct Case {
    const char* text;
    std::optional<Instant> expected;
  };
  const Case cases[] = {
      {"2026-01-02", day},
      {"2026-01-02T03:04", day + 3h + 4min},
      {"2026-01-02 03:04:05.5", day + 3h + 4min + 5s + 500ms},
      {"2026-01-02T03:04:05.123456789Z", day + 3h + 4min + 5s + 123456us},
      {"2026-01-02T03:04:05+02:00", day + 1h + 4min + 5s},
      {"2026-01-02T03:04:05-0130", day + 4h + 34min + 5s},
      {"2026-02-30", std::nullopt},
      {"2026-01-02T24:00", std::nullopt},
      {"2026-01-02T03:04:05.", std::nullopt},
      {"2026-01-02Z junk", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vardle::iso8601::readLenientInstant(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace qavro::device
