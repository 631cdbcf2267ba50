#include "cache/verified_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "filesystem_test_support.h"
#include "graph/dense_record.h"
#include "graph/lean_graph.h"
#include "graph_open_test_support.h"
#include "plain_binary_value.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/json_reader.h"
#include "vardle_domain/json_text.h"
#include "vardle_storage/cache/binary_value.h"
#include "vardle_storage/cache/cache_file.h"
#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/packs/revision_pack.h"
#include "vardle_testkit/faulty_file_system.h"
#include "vardle_testkit/forwarding_file_system.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/transaction_reads.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_testkit/writer_sources.h"
#include "writer_test_support.h"

namespace vardle {
namespace {

namespace fs = std::filesystem;
using storage_test::readText;
using storage_test::ScratchDirectory;
using storage_test::writeText;
using verified_cache::VerifiedCache;

constexpr char kVaultId[] = "0b5e4c1e-3c7a-4d57-9d43-6f2f3c1e8a10";

Json transaction(const std::string& id, const std::string& hash) {
  return Json::object({{"transactionId", Json(id)}, {"transactionHash", Json(hash)}});
}

// The bytes of a verified cache file holding the value that `text` spells in
// JSON, in the cache's binary codec; `text` itself as the payload when it is
// no JSON.
std::string cacheBytes(const std::string& text) {
  try {
    return cache_file::frame(verified_cache::kFileKind,
                             binary_value::encodeBinaryValue(json_reader::parse(text)));
  } catch (const std::exception&) {
    return cache_file::frame(verified_cache::kFileKind, text);
  }
}

// The value a cache file of `kind` holds.
Json savedValue(const std::string& path, const cache_file::Kind& kind = verified_cache::kFileKind) {
  const std::string bytes = readText(path);
  const std::optional<std::string_view> payload = cache_file::payloadOf(bytes, kind);
  EXPECT_TRUE(payload.has_value()) << path;
  if (!payload) return Json();
  return kind.name == verified_cache::kLeanKind.name ? VerifiedCache::leanShardValue(*payload)
                                                     : binary_value::decodeBinaryValue(*payload);
}

// A lean shard file holding `value` (the form savedValue gives).
std::string leanShardFileBytes(const Json& value) {
  return cache_file::frame(verified_cache::kLeanKind, VerifiedCache::leanShardPayload(value));
}

using storage_test::posix;

TEST(VerifiedCache, MatchesOnlyTheRecordedStatusAndHashes) {
  VerifiedCache cache("/cache", kVaultId);
  const FileStatus status{120, 1'800'000'000'000'001};
  cache.remember("/revisions/loose/r/a.json", status, transaction("a", "h1"));
  EXPECT_TRUE(cache.matches("/revisions/loose/r/a.json", status, transaction("a", "h1")));
  EXPECT_FALSE(
      cache.matches("/revisions/loose/r/a.json", {121, status.modifiedMicros}, transaction("a", "h1")));
  EXPECT_FALSE(
      cache.matches("/revisions/loose/r/a.json", {120, status.modifiedMicros + 1}, transaction("a", "h1")))
      << "a touched file is checked again";
  EXPECT_FALSE(cache.matches("/revisions/loose/r/a.json", status, transaction("a", "h2")))
      << "same size and time, other content";
  EXPECT_FALSE(cache.matches("/revisions/loose/r/b.json", status, transaction("a", "h1")));
  Json noHash = transaction("a", "h1");
  noHash.mutableObject().set("transactionHash", Json(7));
  EXPECT_FALSE(cache.matches("/revisions/loose/r/a.json", status, noHash));
}

TEST(VerifiedCache, ForgettingATransactionDropsItsWholePack) {
  VerifiedCache cache("/cache", kVaultId);
  const std::vector<Json> pack{transaction("a", "h1"), transaction("b", "h2")};
  cache.rememberPack("/revisions/packs/p.zip", {10, 20}, pack);
  cache.remember("/revisions/loose/r/c.json", {1, 2}, transaction("c", "h3"));
  EXPECT_TRUE(cache.matchesPack("/revisions/packs/p.zip", {10, 20}, pack));
  EXPECT_FALSE(cache.matchesPack("/revisions/packs/p.zip", {10, 20}, std::vector<Json>{pack[1], pack[0]}));
  cache.forgetTransaction("b");
  EXPECT_FALSE(cache.matchesPack("/revisions/packs/p.zip", {10, 20}, pack));
  EXPECT_TRUE(cache.matches("/revisions/loose/r/c.json", {1, 2}, transaction("c", "h3")));
}

TEST(VerifiedCache, SavesTheBinaryCodecInRecordOrderAndLoadsItBack) {
  ScratchDirectory scratch;
  const std::string folder = scratch.path() + "/device/graph-cache";
  VerifiedCache cache(folder, kVaultId,
                      std::make_shared<worker::ManualClock>(worker::Instant{std::chrono::microseconds{42}}));
  cache.save(posix());
  EXPECT_FALSE(fs::exists(cache.file())) << "an unchanged cache is not written";

  cache.remember("/revisions/loose/r/b.json", {5, 6}, transaction("b", "h2"));
  cache.rememberPack("/revisions/packs/p.zip", {7, 8}, std::vector<Json>{transaction("a", "h1")});
  cache.setOwnersFingerprint("f");
  cache.save(posix());
  EXPECT_EQ(json_text::compact(savedValue(folder + "/verified-transactions.bin")),
            std::string(R"({"formatVersion":2,"vaultId":")") + kVaultId +
                R"(","entries":{"/revisions/loose/r/b.json":{"size":5,"modified":6,"hashes":"h2",)"
                R"("transactions":["b"]},"/revisions/packs/p.zip":{"size":7,"modified":8,"hashes":"h1",)"
                R"("transactions":["a"]}},"ownersFingerprint":"f"})");
  EXPECT_FALSE(fs::exists(folder + "/verified-transactions.bin.42.tmp"));

  const std::shared_ptr<VerifiedCache> loaded = VerifiedCache::load(posix(), folder, kVaultId);
  EXPECT_EQ(loaded->size(), 2u);
  EXPECT_EQ(loaded->ownersFingerprint(), "f");
  EXPECT_FALSE(loaded->dirty());
  EXPECT_TRUE(loaded->matches("/revisions/loose/r/b.json", {5, 6}, transaction("b", "h2")));
}

// Every cache file that is not a sound one of this vault loads as an empty
// cache: its entries are never trusted.
TEST(VerifiedCache, UnusableFilesLoadAsAnEmptyCache) {
  const std::string entry =
      R"({"/revisions/loose/r/a.json":{"size":5,"modified":6,"hashes":"h1","transactions":["a"]}})";
  const std::string sound = std::string(R"({"formatVersion":2,"vaultId":")") + kVaultId + R"(","entries":)" +
                            entry + R"(,"ownersFingerprint":"f"})";
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases{
      {"empty file", ""},
      {"truncated", sound.substr(0, sound.size() / 2)},
      {"tampered bytes", std::string(sound).replace(3, 1, "\xff")},
      {"not JSON", "VDBV\x01garbage"},
      {"a list", "[" + sound + "]"},
      {"legacy format version",
       std::string(R"({"formatVersion":0,"vaultId":")") + kVaultId + R"(","entries":)" + entry + "}"},
      {"format version as text",
       std::string(R"({"formatVersion":"2","vaultId":")") + kVaultId + R"(","entries":)" + entry + "}"},
      {"foreign vault",
       R"({"formatVersion":2,"vaultId":"7d1c6b1e-0000-4000-8000-000000000000","entries":)" + entry + "}"},
      {"entries as a list",
       std::string(R"({"formatVersion":2,"vaultId":")") + kVaultId + R"(","entries":[]})"},
      {"owners fingerprint a number", std::string(R"({"formatVersion":2,"vaultId":")") + kVaultId +
                                          R"(","entries":)" + entry + R"(,"ownersFingerprint":3})"},
  };
  ScratchDirectory scratch;
  writeText(scratch.path() + "/sound/verified-transactions.bin", cacheBytes(sound));
  const auto control = VerifiedCache::load(posix(), scratch.path() + "/sound", kVaultId);
  ASSERT_EQ(control->size(), 1u) << "the sound file loads";
  EXPECT_EQ(control->takeUnusable(), std::nullopt);
  ASSERT_TRUE(control->matches("/revisions/loose/r/a.json", {5, 6}, transaction("a", "h1")));

  // Damage to the file itself, beside damage to what it holds.
  std::vector<std::pair<std::string, std::string>> files;
  for (const Case& c : cases)
    files.emplace_back(c.name, cacheBytes(c.bytes));
  const std::string framed = cacheBytes(sound);
  std::string flipped = framed;
  flipped[flipped.size() - 5] ^= 0x7f;
  files.emplace_back("a flipped payload byte", flipped);
  files.emplace_back("cut short", framed.substr(0, framed.size() - 1));
  files.emplace_back("an empty file", "");
  files.emplace_back("an unframed file of an earlier build",
                     binary_value::encodeBinaryValue(json_reader::parse(sound)));
  files.emplace_back("a foreign version",
                     cache_file::frame({verified_cache::kFileKind.name, 1},
                                       binary_value::encodeBinaryValue(json_reader::parse(sound))));
  files.emplace_back("another kind",
                     cache_file::frame(verified_cache::kLeanKind,
                                       binary_value::encodeBinaryValue(json_reader::parse(sound))));
  for (const auto& [name, bytes] : files) {
    const Case c{name.c_str(), bytes};
    const std::string folder = scratch.path() + "/" + c.name;
    writeText(folder + "/verified-transactions.bin", c.bytes);
    const auto cache = VerifiedCache::load(posix(), folder, kVaultId);
    const std::optional<std::string> reported = cache->takeUnusable();
    ASSERT_TRUE(reported.has_value()) << c.name << ": an unusable file is reported";
    EXPECT_EQ(reported->rfind("verified cache unusable: ", 0), 0u) << *reported;
    EXPECT_TRUE(cache->dirty()) << c.name << ": it is written anew at the next save";
    EXPECT_EQ(cache->size(), 0u) << c.name;
    EXPECT_EQ(cache->ownersFingerprint(), std::nullopt) << c.name;
    EXPECT_FALSE(cache->matches("/revisions/loose/r/a.json", {5, 6}, transaction("a", "h1"))) << c.name;
  }
  const auto missing = VerifiedCache::load(posix(), scratch.path() + "/missing", kVaultId);
  EXPECT_EQ(missing->size(), 0u);
  EXPECT_EQ(missing->takeUnusable(), std::nullopt) << "no file is no problem";
  fs::create_directories(scratch.path() + "/folder/verified-transactions.bin");
  EXPECT_EQ(VerifiedCache::load(posix(), scratch.path() + "/folder", kVaultId)->size(), 0u);
}

// The file grows with the vault: one past what the JSON reader took (128 MiB)
// loads whole, where the earlier form failed and was dropped without a word.
TEST(VerifiedCache, AFileOverTheOldReadLimitLoadsWhole) {
  ScratchDirectory scratch;
  const std::string hashes(std::size_t{128} * 1024 * 1024 + 1024, 'h');
  {
    VerifiedCache cache(scratch.path(), kVaultId);
    cache.remember("/revisions/loose/r/a.json", {5, 6}, transaction("a", hashes));
    cache.save(posix());
  }
  ASSERT_GT(fs::file_size(scratch.path() + "/verified-transactions.bin"), std::uintmax_t{128} * 1024 * 1024);
  const auto loaded = VerifiedCache::load(posix(), scratch.path(), kVaultId);
  EXPECT_EQ(loaded->takeUnusable(), std::nullopt);
  ASSERT_EQ(loaded->size(), 1u);
  const std::optional<std::string_view> vouched = loaded->vouchedHashes("/revisions/loose/r/a.json", {5, 6});
  ASSERT_TRUE(vouched.has_value());
  EXPECT_EQ(vouched->size(), hashes.size());
}

// A loaded cache answers from the file's bytes until it first changes; it
// must answer exactly as the same cache with its entries decoded whole (as
// every change makes them), and write the same file. Entries of every shape
// a file may hold: sound, with members of other kinds or missing, no map at
// all, and keys and member names stored twice (made by renaming a text of
// the encoded table to another one's).
// The cache as a plain model: the file's value decoded whole, its entries
// (the maps among them) a value that changes as the cache's operations say.
class PlainCache {
 public:
  explicit PlainCache(const std::string& payload) {
    // Renamed in place: the frame around it carries the checksum.
    const Json value = binary_value::decodeCheckedBinaryValue(payload);
    for (const auto& [key, entry] : value["entries"].asObject())
      if (entry.isObject()) entries_.set(key, entry);
    if (value["ownersFingerprint"].isString()) owners_ = value["ownersFingerprint"];
  }

  std::optional<VerifiedCache::Recorded> recorded(const std::string& key) const {
    const Json* entry = entries_.find(key);
    if (entry == nullptr || !(*entry)["size"].isInt() || !(*entry)["modified"].isInt() ||
        !(*entry)["hashes"].isString())
      return std::nullopt;
    return VerifiedCache::Recorded{{(*entry)["size"].asInt(), (*entry)["modified"].asInt()},
                                   (*entry)["hashes"].asString()};
  }
  void put(const std::string& key, const FileStatus& status, const std::vector<Json>& transactions) {
    std::string hashes;
    JsonArray ids;
    for (const Json& tx : transactions) {
      hashes += (hashes.empty() ? "" : ",") + tx["transactionHash"].asString();
      ids.push_back(tx["transactionId"]);
    }
    entries_.set(key, Json::object({{"size", Json(static_cast<long long>(status.size))},
                                    {"modified", Json(static_cast<long long>(status.modifiedMicros))},
                                    {"hashes", Json(hashes)},
                                    {"transactions", Json(std::move(ids))}}));
  }
  void forget(const std::string& id) {
    std::vector<std::string> doomed;
    for (const auto& [key, entry] : entries_)
      if (entry["transactions"].isArray())
        for (const Json& listed : entry["transactions"].asArray())
          if (listed == Json(id)) doomed.push_back(key);
    for (const std::string& key : doomed)
      entries_.erase(key);
  }
  void setOwners(const std::string& fingerprint) { owners_ = Json(fingerprint); }
  std::size_t size() const { return entries_.size(); }
  std::optional<std::string> ownersFingerprint() const {
    return owners_.isString() ? std::optional<std::string>(owners_.asString()) : std::nullopt;
  }
  std::string serialize() const {
    return binary_value::encodeBinaryValue(Json::object({{"formatVersion", Json(2)},
                                                         {"vaultId", Json(kVaultId)},
                                                         {"entries", Json(entries_)},
                                                         {"ownersFingerprint", owners_}}));
  }

 private:
  JsonObject entries_;
  Json owners_;
};

// A stored cache's payload of 30 entries under `keys` ("/k100" to "/k129"),
// some of them no maps, unsound or stored twice (a key renamed to an earlier
// one's, and "sizf" to "size"); entry i lists "t<i>", and every fifth entry
// a pack's "p<i>" and "t<i>". With `padBytes`, a sound entry "/pad" whose
// hashes are that many bytes comes first (its key last in `keys`).
std::string oddStoredPayload(testkit::Rng& rng, std::vector<std::string>& keys, std::size_t padBytes = 0) {
  JsonObject entries;
  if (padBytes > 0) {
    entries.set("/pad", Json::object({{"size", Json(1)},
                                      {"modified", Json(2)},
                                      {"hashes", Json(std::string(padBytes, 'x'))},
                                      {"transactions", Json::array({Json("pad")})}}));
  }
  for (int i = 0; i < 30; ++i) {
    // Keys of one length, so that renaming one text in place makes another.
    const std::string key = "/k" + std::to_string(100 + i);
    keys.push_back(key);
    const std::string t = "t" + std::to_string(i);
    Json entry =
        Json::object({{"size", Json(static_cast<long long>(rng.below(1000)))},
                      {"modified", Json(static_cast<long long>(rng.below(1000)))},
                      {"hashes", Json("h" + std::to_string(i))},
                      {"transactions", i % 5 == 0 ? Json::array({Json("p" + std::to_string(i)), Json(t)})
                                                  : Json::array({Json(t)})}});
    switch (rng.below(7)) {
      case 0:
        entry = Json(static_cast<long long>(i));
        break;
      case 1:
        entry.mutableObject().set("size", Json("5"));
        break;
      case 2:
        entry.mutableObject().erase("hashes");
        break;
      case 3:
        entry.mutableObject().set("modified", Json(2.5));
        break;
      case 4:
        entry.mutableObject().set("sizf", Json(static_cast<long long>(rng.below(1000))));
        break;
      default:
        break;
    }
    entries.set(key, std::move(entry));
  }
  std::string payload = binary_value::encodeBinaryValue(
      Json::object({{"formatVersion", Json(2)},
                    {"vaultId", Json(kVaultId)},
                    {"entries", Json(std::move(entries))},
                    {"ownersFingerprint", rng.chance(50) ? Json("f") : Json()}}));
  const auto rename = [&payload](const std::string& from, const std::string& to) {
    const std::size_t at = payload.find(from);
    if (at != std::string::npos) payload.replace(at, from.size(), to);
  };
  rename(keys[10 + rng.below(20)], keys[rng.below(10)]);
  rename("sizf", "size");
  if (padBytes > 0) keys.push_back("/pad");
  return payload;
}

// Runs `check` over `rounds` caches, each loaded from an odd stored payload
// (`oddStoredPayload`) in a folder of its own, with the plain model of that
// payload and its keys.
void forEachOddCache(std::uint64_t seed, int rounds,
                     const std::function<void(testkit::Rng&, VerifiedCache&, PlainCache&,
                                              std::vector<std::string>&, const std::string& folder)>& check) {
  testkit::Rng rng(seed);
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> keys;
    ScratchDirectory scratch;
    const std::string payload = oddStoredPayload(rng, keys);
    writeText(scratch.path() + "/verified-transactions.bin",
              cache_file::frame(verified_cache::kFileKind, payload));
    const auto cache = VerifiedCache::load(posix(), scratch.path(), kVaultId);
    PlainCache model(payload);
    check(rng, *cache, model, keys, scratch.path());
  }
}

// The cache answers every key as the model does.
void expectSameAnswers(const VerifiedCache& cache, const PlainCache& model,
                       const std::vector<std::string>& keys) {
  EXPECT_EQ(cache.size(), model.size());
  EXPECT_EQ(cache.ownersFingerprint(), model.ownersFingerprint());
  for (const std::string& key : keys) {
    const auto a = cache.recorded(key);
    const auto b = model.recorded(key);
    ASSERT_EQ(a.has_value(), b.has_value()) << key;
    if (!a) continue;
    EXPECT_EQ(a->status, b->status) << key;
    EXPECT_EQ(a->hashes, b->hashes) << key;
  }
}

TEST(VerifiedCache, EntriesReadInPlaceAnswerAsDecodedEntries) {
  forEachOddCache(20261218, 40,
                  [](testkit::Rng&, VerifiedCache& inPlace, PlainCache& decoded,
                     std::vector<std::string>& keys, const std::string&) {
                    EXPECT_EQ(inPlace.takeUnusable(), std::nullopt);
                    expectSameAnswers(inPlace, decoded, keys);
                    EXPECT_EQ(inPlace.serialize(), decoded.serialize());
                  });
}

// A cache file of several MiB (read into memory of its own) answers as the
// plain model of its payload; the same file with a byte changed, cut short
// or grown loads as an empty cache that says why, never as part of one.
TEST(VerifiedCache, LargeFilesAnswerAsDecodedEntriesAndDamagedOnesAsNone) {
  testkit::Rng rng(20261223);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> keys;
    ScratchDirectory scratch;
    const std::string payload = oddStoredPayload(rng, keys, (std::size_t{1} << 20) + rng.below(4u << 20));
    const std::string file = cache_file::frame(verified_cache::kFileKind, payload);
    const std::string path = scratch.path() + "/verified-transactions.bin";
    writeText(path, file);
    const auto cache = VerifiedCache::load(posix(), scratch.path(), kVaultId);
    EXPECT_EQ(cache->takeUnusable(), std::nullopt);
    const PlainCache model(payload);
    expectSameAnswers(*cache, model, keys);
    EXPECT_EQ(cache->serialize(), model.serialize());
    std::string damaged = file;
    switch (round % 3) {
      case 0:
        damaged[rng.below(damaged.size())] ^= static_cast<char>(1 + rng.below(255));
        break;
      case 1:
        damaged.resize(rng.below(damaged.size()));
        break;
      default:
        damaged.push_back('x');
        break;
    }
    writeText(path, damaged);
    const auto refused = VerifiedCache::load(posix(), scratch.path(), kVaultId);
    EXPECT_NE(refused->takeUnusable(), std::nullopt);
    EXPECT_EQ(refused->size(), 0u);
    for (const std::string& key : keys)
      EXPECT_EQ(refused->recorded(key), std::nullopt) << key;
  }
}

// One random change of the cache and the model alike: a key recorded anew
// (a loose file or a pack), a transaction forgotten, or the owners
// fingerprint set.
void changeBoth(testkit::Rng& rng, int step, const std::vector<std::string>& keys, VerifiedCache& cache,
                PlainCache& model) {
  const std::string& key = keys[rng.below(keys.size())];
  const FileStatus status{static_cast<std::int64_t>(rng.below(5)), static_cast<std::int64_t>(rng.below(5))};
  const std::string id = (rng.chance(20) ? "p" : "t") + std::to_string(rng.below(40));
  switch (rng.below(5)) {
    case 0:
    case 1: {
      const Json tx = transaction(id, "n" + std::to_string(step));
      cache.remember(key, status, tx);
      model.put(key, status, {tx});
      return;
    }
    case 2: {
      const std::vector<Json> pack{transaction("p" + std::to_string(step), "a"), transaction(id, "b")};
      cache.rememberPack(key, status, pack);
      model.put(key, status, pack);
      return;
    }
    case 3:
      cache.forgetTransaction(id);
      model.forget(id);
      return;
    default:
      if (rng.chance(30)) {
        cache.setOwnersFingerprint("g" + std::to_string(step));
        model.setOwners("g" + std::to_string(step));
      }
      return;
  }
}

// Random changes laid over stored entries (recorded anew, forgotten, a pack's
// entry, keys new to the file, keys forgotten and recorded again) answer and
// write what the plain model of the decoded file answers and writes, and the
// file written loads back to the same answers.
TEST(VerifiedCache, ChangesOverStoredEntriesAnswerAndWriteAsAPlainModel) {
  forEachOddCache(20261219, 60,
                  [](testkit::Rng& rng, VerifiedCache& cache, PlainCache& model,
                     std::vector<std::string>& keys, const std::string& folder) {
                    for (int i = 0; i < 10; ++i)
                      keys.push_back("/new" + std::to_string(i));
                    for (int step = 0; step < 25; ++step) {
                      changeBoth(rng, step, keys, cache, model);
                      expectSameAnswers(cache, model, keys);
                    }
                    const std::string written = cache.serialize();
                    ASSERT_EQ(written, model.serialize());
                    cache.save(posix());
                    const auto reloaded = VerifiedCache::load(posix(), folder, kVaultId);
                    EXPECT_EQ(reloaded->takeUnusable(), std::nullopt);
                    expectSameAnswers(*reloaded, model, keys);
                    EXPECT_EQ(reloaded->serialize(), written);
                  });
}

// Saves between random changes write only the journal over the file as it
// was loaded, and every save loads back, in a new cache, to what the plain
// model answers and writes.
TEST(VerifiedCacheJournal, SavesBetweenChangesLoadBackAsThePlainModelAndLeaveTheFileAlone) {
  forEachOddCache(20261220, 15,
                  [](testkit::Rng& rng, VerifiedCache& cache, PlainCache& model,
                     std::vector<std::string>& keys, const std::string& folder) {
                    for (int i = 0; i < 10; ++i)
                      keys.push_back("/new" + std::to_string(i));
                    const std::string file = readText(cache.file());
                    for (int step = 0; step < 30; ++step) {
                      changeBoth(rng, step, keys, cache, model);
                      if (!rng.chance(30)) continue;
                      cache.save(posix());
                      ASSERT_EQ(readText(cache.file()), file) << "a few changes leave the file as it is";
                      const auto reloaded = VerifiedCache::load(posix(), folder, kVaultId);
                      EXPECT_EQ(reloaded->takeUnusable(), std::nullopt);
                      expectSameAnswers(*reloaded, model, keys);
                      ASSERT_EQ(reloaded->serialize(), model.serialize());
                    }
                  });
}

// A journal continues only the file it was written over: beside another
// file (written by another process, or the file rewritten after a cut
// before the journal was deleted), damaged, cut short, of another vault or
// version, it adds nothing, and the next save writes a sound one.
TEST(VerifiedCacheJournal, AJournalOverAnotherFileOrDamagedAddsNothing) {
  ScratchDirectory scratch;
  const std::string folder = scratch.path() + "/cache";
  VerifiedCache first(folder, kVaultId);
  first.remember("/a", {1, 1}, transaction("a", "h1"));
  first.remember("/b", {2, 2}, transaction("b", "h2"));
  first.save(posix());
  const std::string base = readText(first.file());
  const auto loaded = VerifiedCache::load(posix(), folder, kVaultId);
  loaded->remember("/c", {3, 3}, transaction("c", "h3"));
  loaded->forgetTransaction("a");
  loaded->setOwnersFingerprint("g");
  loaded->save(posix());
  ASSERT_EQ(readText(first.file()), base);
  const std::string journal = readText(loaded->journalFile());
  const auto withJournal = VerifiedCache::load(posix(), folder, kVaultId);
  EXPECT_FALSE(withJournal->recorded("/a").has_value());
  EXPECT_TRUE(withJournal->matches("/c", {3, 3}, transaction("c", "h3")));
  EXPECT_EQ(withJournal->ownersFingerprint(), "g");

  // The same journal beside another file of the vault.
  VerifiedCache other(folder + "-other", kVaultId);
  other.remember("/a", {1, 1}, transaction("a", "h1"));
  other.save(posix());
  writeText(first.file(), readText(other.file()));
  const auto beside = VerifiedCache::load(posix(), folder, kVaultId);
  EXPECT_EQ(beside->size(), 1u);
  EXPECT_TRUE(beside->matches("/a", {1, 1}, transaction("a", "h1")));
  EXPECT_FALSE(beside->recorded("/c").has_value());
  EXPECT_EQ(beside->ownersFingerprint(), std::nullopt);

  writeText(first.file(), base);
  const Json value = savedValue(loaded->journalFile(), verified_cache::kJournalKind);
  const auto with = [&value](const char* member, Json changed) {
    Json copy = value;
    copy.mutableObject().set(member, std::move(changed));
    return cache_file::frame(verified_cache::kJournalKind, binary_value::encodeBinaryValue(copy));
  };
  std::string flipped = journal;
  flipped[flipped.size() - 3] ^= 0x5a;
  const std::vector<std::pair<std::string, std::string>> damaged{
      {"a flipped byte", flipped},
      {"cut short", journal.substr(0, journal.size() - 2)},
      {"empty", ""},
      {"another vault", with("vaultId", Json("7d1c6b1e-0000-4000-8000-000000000000"))},
      {"another format version", with("formatVersion", Json(2))},
      {"another base length", with("baseLength", Json(value["baseLength"].asInt() + 1))},
      {"a change that is no pair", with("changes", Json::array({Json("/c")}))},
      {"an entry that is no map", with("changes", Json::array({Json::array({Json("/c"), Json(3)})}))},
  };
  for (const auto& [name, bytes] : damaged) {
    SCOPED_TRACE(name);
    writeText(loaded->journalFile(), bytes);
    const auto cache = VerifiedCache::load(posix(), folder, kVaultId);
    EXPECT_EQ(cache->size(), 2u);
    EXPECT_TRUE(cache->matches("/a", {1, 1}, transaction("a", "h1")));
    EXPECT_FALSE(cache->recorded("/c").has_value());
    cache->remember("/d", {4, 4}, transaction("d", "h4"));
    cache->save(posix());
    const auto again = VerifiedCache::load(posix(), folder, kVaultId);
    EXPECT_EQ(again->size(), 3u);
    EXPECT_TRUE(again->matches("/d", {4, 4}, transaction("d", "h4")));
  }
}

// Past kJournalLimit changes the save writes the whole file again and
// deletes the journal; a save with nothing changed writes nothing.
TEST(VerifiedCacheJournal, ManyChangesRewriteTheFileAndEndTheJournal) {
  ScratchDirectory scratch;
  const std::string folder = scratch.path() + "/cache";
  VerifiedCache first(folder, kVaultId);
  first.remember("/a", {1, 1}, transaction("a", "h1"));
  first.save(posix());
  const auto cache = VerifiedCache::load(posix(), folder, kVaultId);
  cache->remember("/b", {2, 2}, transaction("b", "h2"));
  cache->save(posix());
  ASSERT_TRUE(fs::exists(cache->journalFile()));
  const auto written = fs::last_write_time(cache->journalFile());
  fs::last_write_time(cache->journalFile(), written - std::chrono::hours(1));
  cache->save(posix());
  EXPECT_EQ(fs::last_write_time(cache->journalFile()), written - std::chrono::hours(1))
      << "nothing changed since the last save";
  for (std::size_t i = 0; i < verified_cache::kJournalLimit; ++i)
    cache->remember("/many" + std::to_string(i), {5, 5}, transaction("m" + std::to_string(i), "h"));
  cache->save(posix());
  EXPECT_FALSE(fs::exists(cache->journalFile()));
  const auto reloaded = VerifiedCache::load(posix(), folder, kVaultId);
  EXPECT_EQ(reloaded->size(), verified_cache::kJournalLimit + 2);
  EXPECT_EQ(reloaded->serialize(), cache->serialize());
}

TEST(VerifiedCache, EntriesThatAreNotObjectsAreDropped) {
  ScratchDirectory scratch;
  writeText(
      scratch.path() + "/verified-transactions.bin",
      cacheBytes(std::string(R"({"formatVersion":2,"vaultId":")") + kVaultId +
                 R"(","entries":{"/x":3,"/a":{"size":5,"modified":6,"hashes":"h1","transactions":["a"]}},)"
                 R"("ownersFingerprint":null})"));
  const auto cache = VerifiedCache::load(posix(), scratch.path(), kVaultId);
  EXPECT_EQ(cache->size(), 1u);
  EXPECT_TRUE(cache->matches("/a", {5, 6}, transaction("a", "h1")));
}

// --- Lean shards ------------------------------------------------------------------

Json spillOf(const std::string& path) {
  return Json::object(
      {{"path", Json(path)}, {"txHash", Json("h1")}, {"size", Json(10)}, {"modified", Json(20)}});
}

// A lean transaction with two spilled snapshots of one file and a delta.
Json leanTransaction(const std::string& id, const std::string& hash, const Json& spill) {
  const auto spilled = [&spill] {
    return Json::object({{"kind", Json("snapshot")}, {"state", Json()}, {"spill", spill}});
  };
  const Json delta = Json::object({{"kind", Json("document_delta")}, {"ops", Json::array()}});
  return Json::object(
      {{"transactionId", Json(id)},
       {"transactionHash", Json(hash)},
       {"revisions", Json::array({Json::object({{"revisionHash", Json("r1")}, {"payload", spilled()}}),
                                  Json::object({{"revisionHash", Json("r2")}, {"payload", delta}}),
                                  Json::object({{"revisionHash", Json("r3")}, {"payload", spilled()}})})}});
}

TEST(VerifiedCacheLean, ShardOfAKeyDependsOnItsTextAlone) {
  EXPECT_EQ(VerifiedCache::leanShardOf(""), 0x811c9dc5u & 7);
  // FNV-1a over the single code unit 'a': (0x811c9dc5 ^ 0x61) * 16777619.
  EXPECT_EQ(VerifiedCache::leanShardOf("a"), ((0x811c9dc5u ^ 0x61u) * 16'777'619u) & 7);
  // Beyond ASCII the code units are UTF-16's: two for a character outside
  // the basic plane.
  const auto fnvOverUnits = [](std::u16string_view units) {
    std::uint32_t hash = 0x811c9dc5u;
    for (const char16_t unit : units)
      hash = (hash ^ unit) * 16'777'619u;
    return hash & 7;
  };
  for (int i = 0; i < 16; ++i) {
    const std::string number = std::to_string(i);
    const std::u16string units = u"/r/\u00e9\U0001F600" + std::u16string(number.begin(), number.end());
    EXPECT_EQ(VerifiedCache::leanShardOf("/r/\xc3\xa9\xf0\x9f\x98\x80" + number), fnvOverUnits(units)) << i;
  }
  std::vector<int> used(8, 0);
  for (int i = 0; i < 64; ++i)
    ++used[VerifiedCache::leanShardOf("/revisions/loose/r/" + std::to_string(i) + ".json")];
  EXPECT_EQ(std::count(used.begin(), used.end(), 0), 0) << "keys spread over all shards";
}

// A shard stores each entry's transaction as its record in the lean graph's
// in-memory form, named by the record form: read back, the shard is the
// value it was written from, member order and number kinds kept, and the
// records are the bytes an encoded transaction of the same value holds.
TEST(VerifiedCacheLean, AShardStoresEachTransactionAsItsRecordAndReadsBackTheSame) {
  const Json entry = Json::object({{"size", Json(5)},
                                   {"modified", Json(6)},
                                   {"hashes", Json("h1")},
                                   {"tx", leanTransaction("a", "h1", spillOf("/f"))}});
  Json tx = leanTransaction("b", "h2", spillOf("/g"));
  tx.mutableObject().set("note", Json(1.0));
  const Json other = Json::object({{"size", Json(-7)}, {"hashes", Json("h2")}, {"tx", tx}});
  const Json value =
      Json::object({{"formatVersion", Json(static_cast<long long>(verified_cache::kLeanFormatVersion))},
                    {"vaultId", Json(kVaultId)},
                    {"shard", Json(3)},
                    {"shards", Json(8)},
                    {"entries", Json::object({{"/a", entry}, {"/b", other}})}});
  const std::string payload = VerifiedCache::leanShardPayload(value);
  const Json back = VerifiedCache::leanShardValue(payload);
  EXPECT_EQ(back["entries"].dump(), value["entries"].dump());
  EXPECT_EQ(back["recordForm"], Json(dense_record::formId())) << "the record form is named";
  EXPECT_TRUE(back["entries"]["/b"]["tx"]["note"].isDouble());
  const EncodedTransaction encoded(entry["tx"]);
  const std::string record(encoded.bytes());
  EXPECT_NE(payload.find(record), std::string::npos) << "the record lies in the payload as encoded";
  EXPECT_EQ(VerifiedCache::parseLeanShard(payload, kVaultId, 3).size(), 2u);
}

// A shard's payload as the plain path lays it out: the value's members but
// its entries (the record form added unless named), then the entries, each
// transaction taken out of its entry and laid after the header as its
// record (in place of a member "record" the entry has, else after its
// members), the header written by the plain codec, the records joined.
std::string plainShardPayload(const Json& value) {
  std::string records;
  JsonObject entries;
  for (const auto& [key, entry] : value["entries"].asObject()) {
    const Json* tx = entry.isObject() ? entry.find("tx") : nullptr;
    if (tx == nullptr) {
      entries.set(key, entry);
      continue;
    }
    const std::string record = dense_record::encode(*tx);
    Json rest = entry;
    rest.mutableObject().erase("tx");
    rest.mutableObject().set("record", Json::array({Json(static_cast<long long>(records.size())),
                                                    Json(static_cast<long long>(record.size()))}));
    records += record;
    entries.set(key, std::move(rest));
  }
  JsonObject members;
  for (const auto& [key, member] : value.asObject())
    if (key != "entries") members.set(key, member);
  if (!members.contains("recordForm")) members.set("recordForm", Json(dense_record::formId()));
  members.set("entries", Json(std::move(entries)));
  return storage_test::PlainBinaryValue::of(Json(std::move(members))) + records;
}

Json shardValue(Json entries) {
  return Json::object({{"formatVersion", Json(static_cast<long long>(verified_cache::kLeanFormatVersion))},
                       {"vaultId", Json(kVaultId)},
                       {"shard", Json(3)},
                       {"shards", Json(8)},
                       {"entries", std::move(entries)}});
}

TEST(VerifiedCacheLean, ShardsAreLaidOutAsThePlainPathLaysThemOut) {
  const auto entry = [](const std::string& id, int size) {
    return Json::object({{"size", Json(size)},
                         {"modified", Json(1'700'000'000'123'456LL)},
                         {"hashes", Json("h" + id)},
                         {"tx", leanTransaction(id, "h" + id, spillOf("/f" + id))}});
  };
  Json recordFirst = Json::object({{"record", Json("stale")}, {"size", Json(1)}});
  recordFirst.mutableObject().set("tx", leanTransaction("r", "hr", spillOf("/r")));
  Json transactionFirst = Json::object({{"tx", leanTransaction("t", "ht", spillOf("/t"))}});
  transactionFirst.mutableObject().set("hashes", Json("ht"));
  transactionFirst.mutableObject().set("spill", spillOf("/t"));
  JsonObject many;
  for (int i = 0; i < 3000; ++i)
    many.set("/revisions/loose/" + std::string(i % 7 == 0 ? "r\xc3\xbc" : "r") + "/" + std::to_string(i) +
                 std::string(40, 'k') + ".json",
             entry(std::to_string(i), i));
  Json large = entry("large", 9);
  large.mutableObject().findMutable("tx")->mutableObject().set("note", Json(std::string(300 * 1024, 'n')));
  many.set("/large", large);
  Json named = shardValue(Json::object({{"/a", entry("a", 5)}}));
  named.mutableObject().set("recordForm", Json("another form"));
  JsonObject entriesFirst;
  entriesFirst.set("entries", Json::object({{"/a", entry("a", 5)}}));
  const Json bare = shardValue(Json::object());
  for (const auto& [key, member] : bare.asObject())
    if (key != "entries") entriesFirst.set(key, member);

  struct Case {
    const char* name;
    Json value;
  };
  const std::vector<Case> cases{
      {"no entries", shardValue(Json::object())},
      {"entries with and without transactions",
       shardValue(Json::object({{"/a", entry("a", 5)},
                                {"/b", Json::object({{"size", Json(-7)}, {"hashes", Json("hb")}})},
                                {"/c", Json(5)},
                                {"/d", recordFirst},
                                {"/e", transactionFirst},
                                {"/f", entry("f", 6)}}))},
      {"many entries, long and non-ASCII keys, a large record", shardValue(Json(std::move(many)))},
      {"a header naming its record form", named},
      {"a header naming its entries first", Json(std::move(entriesFirst))},
  };
  for (const Case& laid : cases) {
    SCOPED_TRACE(laid.name);
    EXPECT_TRUE(VerifiedCache::leanShardPayload(laid.value) == plainShardPayload(laid.value));
  }
}

// Every shard file and journal a cache writes, from trees and encoded
// records, over shard files and a journal it read, holds what it reads
// back laid out as the plain path lays it out.
TEST(VerifiedCacheLean, WrittenShardsHoldThePlainLayoutOfWhatTheyReadBack) {
  ScratchDirectory scratch;
  const std::string folder = scratch.path() + "/cache";
  const auto keyOf = [](int i) { return "/revisions/loose/r/" + std::to_string(i) + ".json"; };
  const auto remember = [&](VerifiedCache& cache, int i, const FileStatus& status, const std::string& hash) {
    cache.remember(keyOf(i), status, transaction("t" + std::to_string(i), hash));
    Json tx = leanTransaction("t" + std::to_string(i), hash, spillOf("/f" + std::to_string(i)));
    if (i % 50 == 0) tx.mutableObject().set("note", Json(std::string(100 * 1024, 'n')));
    if (i % 2 == 0)
      cache.rememberLean(keyOf(i), status, std::move(tx));
    else
      cache.rememberLean(keyOf(i), status, std::make_shared<const EncodedTransaction>(tx));
  };
  const auto expectPlainLayouts = [&](std::size_t files) {
    std::size_t found = 0;
    for (const auto& [name, bytes] : storage_test::filesWithBytesIn(folder)) {
      const bool journal = name == verified_cache::kLeanJournalFileName;
      if (!journal && name.rfind("lean-transactions-", 0) != 0) continue;
      SCOPED_TRACE(name);
      ++found;
      const std::optional<std::string_view> payload = cache_file::payloadOf(
          bytes, journal ? verified_cache::kLeanJournalKind : verified_cache::kLeanKind);
      ASSERT_TRUE(payload.has_value());
      EXPECT_TRUE(*payload == plainShardPayload(VerifiedCache::leanShardValue(*payload)));
    }
    EXPECT_EQ(found, files);
  };
  {
    VerifiedCache cache(folder, kVaultId);
    for (int i = 0; i < 400; ++i)
      remember(cache, i, {i, 1}, "old");
    cache.save(posix());
    cache.saveLean(posix());
  }
  expectPlainLayouts(verified_cache::kLeanShards);
  // A later start taught by `teach` saves what it was taught.
  const auto saveTaught = [&](const std::function<void(VerifiedCache&)>& teach) {
    const auto cache = VerifiedCache::load(posix(), folder, kVaultId);
    teach(*cache);
    cache->save(posix());
    cache->saveLean(posix());
  };
  saveTaught([&](VerifiedCache& cache) {
    remember(cache, 3, {3, 2}, "new");
    remember(cache, 400, {400, 1}, "new");
  });
  ASSERT_TRUE(fs::exists(folder + "/lean-journal.bin"));
  expectPlainLayouts(verified_cache::kLeanShards + 1);
  saveTaught([&](VerifiedCache& cache) {
    // Some entries handed out first: the shards are written over their files.
    for (int i = 0; i < 20; ++i)
      (void)cache.leanTransaction(keyOf(i), {i, 1}, posix());
    for (int i = 401; i < 401 + static_cast<int>(verified_cache::kLeanJournalLimit); ++i)
      remember(cache, i, {i, 1}, "new");
  });
  ASSERT_FALSE(fs::exists(folder + "/lean-journal.bin"));
  expectPlainLayouts(verified_cache::kLeanShards);
  const auto merged = VerifiedCache::load(posix(), folder, kVaultId);
  EXPECT_TRUE(merged->leanTransaction(keyOf(3), {3, 2}, posix()).has_value());
  EXPECT_TRUE(merged->leanTransaction(keyOf(100), {100, 1}, posix()).has_value());
  EXPECT_TRUE(merged->leanTransaction(keyOf(700), {700, 1}, posix()).has_value());
}

TEST(VerifiedCacheLean, ALeanEntryCountsOnlyWhileItsVerifiedEntryVouches) {
  ScratchDirectory scratch;
  const std::string folder = scratch.path() + "/cache";
  const FileStatus status{5, 6};
  const std::string key = "/revisions/loose/r/a.json";
  {
    VerifiedCache cache(folder, kVaultId);
    cache.rememberLean(key, status, leanTransaction("a", "h1", spillOf("/f")));
    EXPECT_EQ(cache.leanTransaction(key, status, posix()), std::nullopt) << "no verified entry";
    cache.remember(key, status, transaction("a", "h1"));
    cache.rememberLean(key, status, leanTransaction("a", "h2", spillOf("/f")));
    EXPECT_EQ(cache.leanTransaction(key, status, posix()), std::nullopt) << "other hashes";
    cache.rememberLean(key, status, leanTransaction("a", "h1", spillOf("/f")));
    ASSERT_NE(cache.leanTransaction(key, status, posix()), std::nullopt);
    cache.save(posix());
    cache.saveLean(posix());
  }
  const std::string shardFile =
      folder + "/lean-transactions-" + std::to_string(VerifiedCache::leanShardOf(key)) + ".bin";
  ASSERT_TRUE(fs::exists(shardFile));
  const auto loaded = VerifiedCache::load(posix(), folder, kVaultId);
  const std::optional<Json> tx = loaded->leanTransaction(key, status, posix());
  ASSERT_NE(tx, std::nullopt);
  EXPECT_EQ(*tx, leanTransaction("a", "h1", spillOf("/f")));
  EXPECT_TRUE((*tx)["revisions"][0]["payload"].sameRep((*tx)["revisions"][2]["payload"]))
      << "revisions that held only the reference share one payload";
  EXPECT_EQ(loaded->leanTransaction(key, {5, 7}, posix()), std::nullopt) << "a touched file";
  loaded->forgetTransaction("a");
  EXPECT_EQ(loaded->leanTransaction(key, status, posix()), std::nullopt)
      << "forgotten, though still in its shard";
}

// What an open learned, held for the next save: unknown to every lookup
// until taken in (by a save, by `learnHeld`, or by the memo handing the
// cache out), then known exactly as if taken in at once, and written as the
// same bytes. A cache dropped with lessons held leaves its folder as it was.
// Taken in, the lessons keep their order (files checked, then transactions
// forgotten, then lean forms beside a verified entry) and leave out files
// not settled before their horizon; lessons held earlier come first.
TEST(VerifiedCache, HeldLessonsAreTakenInWholeWhenTheCacheIsSavedOrHandedOut) {
  const FileStatus settled{5, 6};
  const FileStatus unsettled{5, 900};
  const auto lessons = [&] {
    VerifiedCache::Lessons taught;
    taught.horizon = 100;
    taught.checked.push_back({"/revisions/loose/r/a.json", settled, {transaction("a", "h1")}});
    taught.checked.push_back({"/revisions/loose/r/b.json", settled, {transaction("b", "h2")}});
    taught.checked.push_back({"/revisions/loose/r/c.json", unsettled, {transaction("c", "h3")}});
    taught.checked.push_back(
        {"/revisions/packs/p.zip", settled, {transaction("d", "h4"), transaction("e", "h5")}});
    taught.forgotten.push_back("b");
    taught.lean.push_back(
        {"/revisions/loose/r/a.json", settled, {leanTransaction("a", "h1", spillOf("/f"))}});
    taught.lean.push_back(
        {"/revisions/loose/r/b.json", settled, {leanTransaction("b", "h2", spillOf("/g"))}});
    taught.checked.push_back({"/revisions/loose/r/x.json", settled, {transaction("x", "h9")}});
    for (const char* id : {"x", "y"})
      taught.leanEncoded.push_back(
          {std::string("/revisions/loose/r/") + id + ".json", settled,
           std::make_shared<const EncodedTransaction>(leanTransaction(id, "h9", spillOf("/x")))});
    return taught;
  };
  const auto clock = std::make_shared<worker::ManualClock>(worker::Instant{std::chrono::microseconds{42}});
  const auto expectTaught = [&](VerifiedCache& cache, const std::string& how) {
    EXPECT_TRUE(cache.matches("/revisions/loose/r/a.json", settled, transaction("a", "h1"))) << how;
    EXPECT_FALSE(cache.matches("/revisions/loose/r/b.json", settled, transaction("b", "h2")))
        << how << ": forgotten after it was checked";
    EXPECT_FALSE(cache.matches("/revisions/loose/r/c.json", unsettled, transaction("c", "h3")))
        << how << ": not settled before the horizon";
    EXPECT_TRUE(cache.matchesPack("/revisions/packs/p.zip", settled,
                                  std::vector<Json>{transaction("d", "h4"), transaction("e", "h5")}))
        << how;
    EXPECT_NE(cache.leanTransaction("/revisions/loose/r/a.json", settled, posix()), std::nullopt) << how;
    EXPECT_EQ(cache.leanTransaction("/revisions/loose/r/b.json", settled, posix()), std::nullopt)
        << how << ": no verified entry beside it";
    EXPECT_EQ(cache.leanTransaction("/revisions/loose/r/x.json", settled, posix()),
              std::optional<Json>(leanTransaction("x", "h9", spillOf("/x"))))
        << how << ": kept encoded";
    EXPECT_EQ(cache.leanTransaction("/revisions/loose/r/y.json", settled, posix()), std::nullopt)
        << how << ": no verified entry beside it";
  };
  ScratchDirectory scratch;
  const auto filesOf = storage_test::filesWithBytesIn;
  const std::string atOnce = scratch.path() + "/at-once";
  {
    VerifiedCache cache(atOnce, kVaultId, clock);
    cache.learn(lessons());
    expectTaught(cache, "taken in at once");
    cache.save(posix());
    cache.saveLean(posix());
  }
  ASSERT_FALSE(filesOf(atOnce).empty());

  struct Case {
    const char* name;
    std::function<void(VerifiedCache&)> takeIn;
  };
  const std::vector<Case> cases{
      {"saved", [](VerifiedCache& cache) { cache.save(posix()); }},
      {"lean shards saved first", [](VerifiedCache& cache) { cache.saveLean(posix()); }},
      {"taken in", [](VerifiedCache& cache) { cache.learnHeld(); }},
      {"handed out by the memo",
       [](VerifiedCache& cache) {
         VaultGraphMemo memo;
         memo.keepVerifiedCache(cache.cacheDirectory(), kVaultId,
                                std::shared_ptr<VerifiedCache>(&cache, [](VerifiedCache*) {}));
         EXPECT_EQ(memo.heldVerifiedCache(cache.cacheDirectory(), kVaultId).get(), &cache);
       }},
  };
  for (const Case& taking : cases) {
    SCOPED_TRACE(taking.name);
    const std::string folder = scratch.path() + "/" + taking.name + "/cache";
    VerifiedCache cache(folder, kVaultId, clock);
    // Lessons held earlier come first: the later ones win for their keys.
    VerifiedCache::Lessons earlier;
    earlier.horizon = 100;
    earlier.checked.push_back({"/revisions/loose/r/a.json", settled, {transaction("a", "h0")}});
    cache.learnLater(std::move(earlier));
    cache.learnLater(lessons());
    EXPECT_TRUE(cache.holdsLessons());
    EXPECT_TRUE(cache.matches("/revisions/loose/r/a.json", settled, transaction("a", "h0")))
        << "the earlier lessons are taken in before the later ones are held";
    EXPECT_EQ(cache.size(), 1u) << "the later ones held, not known";
    EXPECT_FALSE(cache.matchesPack("/revisions/packs/p.zip", settled,
                                   std::vector<Json>{transaction("d", "h4"), transaction("e", "h5")}));
    taking.takeIn(cache);
    EXPECT_FALSE(cache.holdsLessons());
    expectTaught(cache, taking.name);
    cache.save(posix());
    cache.saveLean(posix());
    EXPECT_EQ(filesOf(folder), filesOf(atOnce)) << "the same files as lessons taken in at once";
  }

  const std::string dropped = scratch.path() + "/dropped";
  {
    VerifiedCache cache(dropped, kVaultId, clock);
    cache.learn(lessons());
    cache.save(posix());
    cache.saveLean(posix());
  }
  const auto before = filesOf(dropped);
  {
    const auto cache = VerifiedCache::load(posix(), dropped, kVaultId, clock);
    VerifiedCache::Lessons later;
    later.horizon = 100;
    later.checked.push_back({"/revisions/loose/r/n.json", settled, {transaction("n", "h7")}});
    later.forgotten.push_back("a");
    cache->learnLater(std::move(later));
  }
  EXPECT_EQ(filesOf(dropped), before) << "lessons held by a cache dropped unsaved reach no file";
}

// Lessons of a first open of a large vault: more checked files than a
// journal holds and more lean forms than the lean journal holds, with keys
// taught twice, unsettled files, packs, a transaction without a hash,
// forgotten transactions and lean forms without a verified entry beside
// them, some of them over keys a cache loaded from `base` already holds.
// With `encoded`, the plain loose files name an encoded record of their
// transaction, as a lean open's do, in place of its id and hash as a tree.
VerifiedCache::Lessons manyHeldLessons(bool encoded = false) {
  const FileStatus settled{7, 8};
  VerifiedCache::Lessons taught;
  taught.horizon = 100;
  const std::size_t files = verified_cache::kJournalLimit + 40;
  const auto key = [](std::size_t n) { return "/revisions/loose/r/t" + std::to_string(n) + ".json"; };
  const auto id = [](std::size_t n) { return "t" + std::to_string(n); };
  for (std::size_t n = 0; n < files; ++n) {
    const Json tx = transaction(id(n), "h" + std::to_string(n));
    if (encoded)
      taught.checked.push_back({key(n), settled, {}, std::make_shared<const EncodedTransaction>(tx)});
    else
      taught.checked.push_back({key(n), settled, {tx}});
  }
  taught.checked.push_back({key(3), settled, {transaction(id(3), "again3")}});
  taught.checked.push_back({key(5), FileStatus{7, 900}, {transaction(id(5), "unsettled5")}});
  taught.checked.push_back({key(files), FileStatus{7, 900}, {transaction(id(files), "unsettled")}});
  taught.checked.push_back({"/revisions/loose/r/nohash.json", settled, {transaction("nohash", "")}});
  taught.checked.back().transactions.front().mutableObject().set("transactionHash", Json(3));
  taught.checked.push_back(
      {"/revisions/packs/p.zip", settled, {transaction("pa", "hpa"), transaction("pb", "hpb")}});
  taught.checked.push_back({"/revisions/loose/r/old0.json", settled, {transaction("old0", "new0")}});
  taught.forgotten = {id(7), "pb", "old1"};
  for (std::size_t n = 0; n < verified_cache::kLeanJournalLimit + 30; ++n)
    taught.leanEncoded.push_back({key(n), settled,
                                  std::make_shared<const EncodedTransaction>(leanTransaction(
                                      id(n), n == 3 ? "again3" : "h" + std::to_string(n), spillOf("/s")))});
  taught.lean.push_back({key(files + 1), settled, {leanTransaction(id(files + 1), "none", spillOf("/s"))}});
  taught.lean.push_back({key(9), settled, {leanTransaction(id(9), "h9", spillOf("/j"))}});
  taught.lean.push_back(
      {"/revisions/loose/r/old0.json", settled, {leanTransaction("old0", "new0", spillOf("/o"))}});
  return taught;
}

// What the cache answers for every key the lessons or a base name; with
// `sampled`, for one in 16 of the plain files and every other key.
std::vector<std::string> answersOf(VerifiedCache& cache, const VerifiedCache::Lessons& lessons,
                                   bool sampled = false) {
  std::set<std::string> keys{"/revisions/loose/r/old0.json", "/revisions/loose/r/old1.json",
                             "/revisions/loose/r/old2.json"};
  for (const auto& file : lessons.checked)
    keys.insert(file.key);
  for (const auto& file : lessons.leanEncoded)
    keys.insert(file.key);
  std::vector<std::string> answers;
  std::size_t plain = 0;
  for (const std::string& key : keys) {
    const bool special = key.find("/r/t") == std::string::npos || key.size() <= 26;
    if (sampled && !special && plain++ % 16 != 0) continue;
    const std::optional<VerifiedCache::Recorded> recorded = cache.recorded(key);
    std::string answer = key + ": ";
    if (recorded) {
      answer += std::string(recorded->hashes) + "@" + std::to_string(recorded->status.modifiedMicros);
      const std::optional<Json> lean = cache.leanTransaction(key, recorded->status, posix());
      if (lean) answer += " lean " + json_text::compact(*lean);
    }
    answers.push_back(answer);
  }
  answers.push_back("size " + std::to_string(cache.size()));
  return answers;
}

// Two caches, and the caches loaded again from their folders, answer alike
// for every key of `lessons`.
void expectTheSameAnswers(VerifiedCache& one, const std::string& oneFolder, VerifiedCache& other,
                          const std::string& otherFolder, const VerifiedCache::Lessons& lessons,
                          const std::shared_ptr<worker::ManualClock>& clock) {
  EXPECT_EQ(answersOf(one, lessons), answersOf(other, lessons));
  EXPECT_EQ(answersOf(*VerifiedCache::load(posix(), oneFolder, kVaultId, clock), lessons),
            answersOf(*VerifiedCache::load(posix(), otherFolder, kVaultId, clock), lessons))
      << "loaded again";
}

// A cache folder left by an earlier start: entries (one of them listing a
// transaction the lessons forget) and a lean shard entry of each.
void writeBaseCache(const std::string& folder, const std::shared_ptr<worker::ManualClock>& clock) {
  VerifiedCache cache(folder, kVaultId, clock);
  VerifiedCache::Lessons earlier;
  earlier.horizon = 100;
  for (const char* id : {"old0", "old1", "old2"})
    earlier.checked.push_back({std::string("/revisions/loose/r/") + id + ".json",
                               FileStatus{7, 8},
                               {transaction(id, std::string("h") + id)}});
  for (const char* id : {"old0", "old1", "old2"})
    earlier.lean.push_back({std::string("/revisions/loose/r/") + id + ".json",
                            FileStatus{7, 8},
                            {leanTransaction(id, std::string("h") + id, spillOf("/b"))}});
  cache.learn(std::move(earlier));
  cache.save(posix());
  cache.saveLean(posix());
}

// Many lessons held and saved write the files that taking them in whole
// and saving writes (their transactions as trees), in whichever order the
// cache is saved and whether the checked files name encoded records or
// trees, and the cache answers as that one does afterwards; a save whose
// writes fail keeps what it was taught for the next save.
TEST(VerifiedCache, ManyHeldLessonsWriteWhatTakingThemInWholeWrites) {
  const auto clock = std::make_shared<worker::ManualClock>(worker::Instant{std::chrono::microseconds{42}});
  for (const bool withBase : {false, true}) {
    SCOPED_TRACE(withBase ? "over an earlier cache" : "first cache");
    ScratchDirectory scratch;
    const auto start = [&](const std::string& folder) {
      if (withBase) writeBaseCache(folder, clock);
      return VerifiedCache::load(posix(), folder, kVaultId, clock);
    };
    const std::string whole = scratch.path() + "/whole";
    const auto plain = start(whole);
    // Taken in whole, each file's transaction as a tree.
    plain->learn(manyHeldLessons());
    plain->save(posix());
    plain->saveLean(posix());
    const std::vector<std::string> expected = answersOf(*plain, manyHeldLessons());
    const auto expectedFiles = storage_test::filesWithBytesIn(whole);
    ASSERT_TRUE(expectedFiles.contains("lean-transactions-0.bin"));

    struct Case {
      const char* name;
      std::function<void(VerifiedCache&, const std::string& folder)> save;
    };
    const std::vector<Case> cases{
        {"saved",
         [](VerifiedCache& cache, const std::string&) {
           cache.save(posix());
           cache.saveLean(posix());
         }},
        {"lean shards saved first",
         [](VerifiedCache& cache, const std::string&) {
           cache.saveLean(posix());
           cache.save(posix());
         }},
        {"writes failing first",
         [](VerifiedCache& cache, const std::string& folder) {
           testkit::FaultyFileSystem failing(fs::path(folder).parent_path().string());
           failing.failCall(testkit::FaultyFileSystem::Call::write, 1, ENOSPC);
           failing.failCall(testkit::FaultyFileSystem::Call::write, 2, ENOSPC);
           cache.save(failing);
           cache.saveLean(failing);
           EXPECT_FALSE(cache.holdsLessons());
           cache.save(posix());
           cache.saveLean(posix());
         }},
        // The verified file goes first; a shard that cannot be written
        // after it keeps its lean forms for the next save of the shards.
        {"a shard failing after the file",
         [](VerifiedCache& cache, const std::string& folder) {
           testkit::FaultyFileSystem failing(fs::path(folder).parent_path().string());
           failing.failCall(testkit::FaultyFileSystem::Call::rename, 2, ENOSPC);
           cache.save(failing);
           EXPECT_FALSE(cache.holdsLessons());
           EXPECT_TRUE(fs::exists(fs::path(folder) / verified_cache::kFileName));
           EXPECT_FALSE(fs::exists(fs::path(folder) / "lean-transactions-0.bin"));
           cache.saveLean(posix());
         }},
    };
    // The verified file lays its value out as the codec's layout written
    // plainly does.
    const std::string verified = expectedFiles.at(std::string(verified_cache::kFileName));
    const std::string_view payload = *cache_file::payloadOf(verified, verified_cache::kFileKind);
    EXPECT_TRUE(payload == storage_test::PlainBinaryValue::of(binary_value::decodeBinaryValue(payload)));
    for (const bool encoded : {false, true})
      for (const Case& saving : cases) {
        SCOPED_TRACE(std::string(saving.name) + (encoded ? ", records" : ", trees"));
        const std::string folder = scratch.path() + "/" + saving.name + (encoded ? "-records" : "");
        const auto cache = start(folder);
        cache->learnLater(manyHeldLessons(encoded));
        saving.save(*cache, folder);
        EXPECT_FALSE(cache->holdsLessons());
        EXPECT_EQ(answersOf(*cache, manyHeldLessons()), expected) << "the cache that wrote";
        EXPECT_EQ(storage_test::filesWithBytesIn(folder), expectedFiles);
        const auto loaded = VerifiedCache::load(posix(), folder, kVaultId, clock);
        EXPECT_EQ(answersOf(*loaded, manyHeldLessons()), expected) << "loaded again";
      }
  }
}

// Lessons held and written whole lay the file out from where their texts
// lie: its bytes are those of the same lessons taken in whole and the cache
// composed into one buffer, for no lesson, one, many with long and
// non-ASCII keys, packs and an owners fingerprint, and lessons over an
// earlier file that add, replace and forget entries; the cache that wrote
// serializes to the payload it wrote and answers as the plain one, also
// after a further save.
TEST(VerifiedCache, HeldLessonsWrittenWholeGiveThePlainBytes) {
  const auto clock = std::make_shared<worker::ManualClock>(worker::Instant{std::chrono::microseconds{42}});
  const FileStatus settled{7, 8};
  const auto many = [&](bool encoded) {
    VerifiedCache::Lessons taught;
    taught.horizon = 100;
    for (std::size_t n = 0; n < verified_cache::kJournalLimit + 300; ++n) {
      const std::string key = "/revisions/loose/\xc3\xa9t\xc3\xa9-\xe2\x82\xac/" + std::string(n % 300, 'k') +
                              std::to_string(n) + "\xf0\x9f\x98\x80.json";
      const Json tx = transaction("t" + std::to_string(n), "h" + std::to_string(n % 900));
      if (encoded && n % 5 != 0)
        taught.checked.push_back({key, settled, {}, std::make_shared<const EncodedTransaction>(tx)});
      else
        taught.checked.push_back({key, settled, {tx}});
    }
    taught.checked.push_back(
        {"/revisions/packs/p.zip", settled, {transaction("pa", "hpa"), transaction("pb", "hpb")}});
    taught.checked.push_back({"/revisions/loose/r/old0.json", settled, {transaction("old0", "new0")}});
    taught.forgotten = {"t7", "old1"};
    return taught;
  };
  struct Case {
    const char* name;
    bool withBase;
    std::function<VerifiedCache::Lessons()> lessons;
    std::optional<std::string> owners;
  };
  const std::vector<Case> cases{
      {"none", false, [] { return VerifiedCache::Lessons{}; }, std::string("o")},
      {"one", false,
       [&] {
         VerifiedCache::Lessons one;
         one.horizon = 100;
         one.checked.push_back({"/revisions/loose/r/\xc3\xa9.json", settled, {transaction("e", "he")}});
         return one;
       },
       std::nullopt},
      {"many, trees", false, [&] { return many(false); }, std::string("owners \xe2\x82\xac")},
      {"many, records", false, [&] { return many(true); }, std::nullopt},
      {"many over an earlier file", true, [&] { return many(true); }, std::string("owners")},
  };
  for (const Case& taught : cases) {
    SCOPED_TRACE(taught.name);
    ScratchDirectory scratch;
    const auto start = [&](const std::string& folder) {
      if (taught.withBase) writeBaseCache(folder, clock);
      auto cache = VerifiedCache::load(posix(), folder, kVaultId, clock);
      if (taught.owners) cache->setOwnersFingerprint(*taught.owners);
      return cache;
    };
    const std::string plainFolder = scratch.path() + "/plain";
    const auto plain = start(plainFolder);
    plain->learn(taught.lessons());
    const std::string composed = plain->serialize();
    plain->save(posix());
    const std::string laidFolder = scratch.path() + "/laid";
    const auto laid = start(laidFolder);
    laid->learnLater(taught.lessons());
    laid->save(posix());
    const auto expected = storage_test::filesWithBytesIn(plainFolder);
    EXPECT_EQ(storage_test::filesWithBytesIn(laidFolder), expected);
    if (expected.contains(std::string(verified_cache::kFileName))) {
      const std::string& bytes = expected.at(std::string(verified_cache::kFileName));
      EXPECT_TRUE(*cache_file::payloadOf(bytes, verified_cache::kFileKind) == composed);
    }
    EXPECT_TRUE(laid->serialize() == composed) << "the cache that wrote holds what it wrote";
    const VerifiedCache::Lessons asked = taught.lessons();
    for (const auto& file : asked.checked) {
      const auto mine = laid->recorded(file.key);
      const auto theirs = plain->recorded(file.key);
      ASSERT_EQ(mine.has_value(), theirs.has_value()) << file.key;
      if (mine) {
        EXPECT_EQ(mine->hashes, theirs->hashes) << file.key;
      }
    }
    EXPECT_EQ(laid->size(), plain->size());
    // A further change saved over what was written.
    for (const auto& cache : {plain, laid}) {
      cache->setOwnersFingerprint("later");
      cache->rememberPack("/revisions/loose/r/later.json", settled,
                          std::vector<Json>{transaction("l", "hl")});
      cache->save(posix());
    }
    EXPECT_EQ(storage_test::filesWithBytesIn(laidFolder), storage_test::filesWithBytesIn(plainFolder));
  }
}

// Random lessons held and saved write the files that the same lessons taken
// in whole and saved write (untidy ones of many keys: the same entries),
// and the caches, and the caches loaded again, answer alike: keys taught once or
// several times in any order, files settled or not, packs, encoded records
// beside trees, forgotten transactions, lean forms that their verified entry
// vouches for or not (many of them repeating a few keys, which fit the
// journal beside shard files that every shard has), on a first cache or over
// an earlier one.
TEST(VerifiedCache, RandomHeldLessonsWriteWhatTakingThemInWholeWrites) {
  const auto clock = std::make_shared<worker::ManualClock>(worker::Instant{std::chrono::microseconds{42}});
  const auto key = [](std::size_t n) { return "/revisions/loose/r/t" + std::to_string(n) + ".json"; };
  const auto id = [](std::size_t n) { return "t" + std::to_string(n); };
  // An earlier start's cache with an entry and a lean form in every shard.
  const auto writeFullBase = [&](const std::string& folder) {
    VerifiedCache cache(folder, kVaultId, clock);
    VerifiedCache::Lessons earlier;
    earlier.horizon = 100;
    for (std::size_t n = 0; n < 64; ++n) {
      earlier.checked.push_back({key(n), FileStatus{7, 8}, {transaction(id(n), "b" + std::to_string(n))}});
      earlier.lean.push_back(
          {key(n), FileStatus{7, 8}, {leanTransaction(id(n), "b" + std::to_string(n), spillOf("/b"))}});
    }
    cache.learn(std::move(earlier));
    cache.save(posix());
    cache.saveLean(posix());
  };
  for (std::uint32_t seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    const auto chance = [&random](int percent) {
      return std::uniform_int_distribution<int>(0, 99)(random) < percent;
    };
    // Untidy runs repeat keys and leave files unsettled; tidy ones on a
    // first cache teach each key once, in order, as a first open does.
    const bool untidy = seed % 2 == 0;
    const bool withBase = seed % 3 != 0;
    const bool fewKeys = seed % 4 == 1;
    const std::size_t keys = fewKeys ? 400 : 4000;
    const std::size_t checked = chance(30) ? 300 : verified_cache::kJournalLimit + 200;
    // A few keys' many lean forms fit the journal once each key counts once.
    const std::size_t lean = fewKeys || chance(50) ? verified_cache::kLeanJournalLimit + 100 : 200;
    const auto pick = [&] { return std::uniform_int_distribution<std::size_t>(0, keys - 1)(random); };
    VerifiedCache::Lessons taught;
    taught.horizon = 100;
    std::map<std::size_t, std::string> hashes;
    for (std::size_t count = 0; count < checked; ++count) {
      const std::size_t n = untidy && chance(10) ? pick() : (count * 7919) % keys;
      const std::string hash = "h" + std::to_string(n) + (chance(5) ? "-again" : "");
      hashes[n] = hash;
      const FileStatus status{7, untidy && chance(5) ? 900 : 8};
      const Json tx = transaction(id(n), hash);
      if (chance(3))
        taught.checked.push_back({"/revisions/packs/p" + std::to_string(n) + ".zip",
                                  status,
                                  {tx, transaction(id(n) + "b", "hb")}});
      else if (chance(50))
        taught.checked.push_back({key(n), status, {}, std::make_shared<const EncodedTransaction>(tx)});
      else
        taught.checked.push_back({key(n), status, {tx}});
    }
    for (int count = 0; count < 4; ++count)
      taught.forgotten.push_back(id((count * 7919) % keys));
    for (std::size_t count = 0; count < lean; ++count) {
      const std::size_t n = pick();
      const auto found = hashes.find(n);
      const std::string hash = found != hashes.end() && chance(90) ? found->second : "other";
      const Json tx = leanTransaction(id(n), hash, spillOf("/s" + std::to_string(n % 5)));
      if (chance(70))
        taught.leanEncoded.push_back(
            {key(n), FileStatus{7, 8}, std::make_shared<const EncodedTransaction>(tx)});
      else
        taught.lean.push_back({key(n), FileStatus{7, 8}, {tx}});
    }
    ScratchDirectory scratch;
    const auto start = [&](const std::string& folder) {
      if (withBase) writeFullBase(folder);
      return VerifiedCache::load(posix(), folder, kVaultId, clock);
    };
    const auto copied = [&taught] {
      VerifiedCache::Lessons copy = taught;
      return copy;
    };
    const std::string plainFolder = scratch.path() + "/plain";
    const auto plain = start(plainFolder);
    plain->learn(copied());
    plain->save(posix());
    plain->saveLean(posix());
    const std::string heldFolder = scratch.path() + "/held";
    const auto held = start(heldFolder);
    held->learnLater(copied());
    held->save(posix());
    held->saveLean(posix());
    EXPECT_FALSE(held->holdsLessons());
    // Untidy lessons of many keys may lay the verified entries out in
    // another order than taking them in whole does; what they answer is
    // the same.
    if (!untidy || fewKeys) {
      EXPECT_TRUE(storage_test::filesWithBytesIn(heldFolder) == storage_test::filesWithBytesIn(plainFolder));
    }
    expectTheSameAnswers(*held, heldFolder, *plain, plainFolder, taught, clock);
  }
}

// Checked files that teach their record as their lean form too write the
// same files and give the same answers as the same lessons with a lean
// lesson of their own for each, ahead of the others, however they are taken
// in: random runs with files whose lean form is another record, or none.
TEST(VerifiedCache, LeanFormsTaughtByCheckedFilesWriteWhatLessonsOfTheirOwnWrite) {
  const auto clock = std::make_shared<worker::ManualClock>(worker::Instant{std::chrono::microseconds{42}});
  const auto key = [](std::size_t n) { return "/revisions/loose/r/t" + std::to_string(n) + ".json"; };
  const auto id = [](std::size_t n) { return "t" + std::to_string(n); };
  struct Taking {
    const char* name;
    std::function<void(VerifiedCache&, VerifiedCache::Lessons)> takeIn;
  };
  const std::vector<Taking> takings{
      {"at once",
       [](VerifiedCache& cache, VerifiedCache::Lessons lessons) {
         cache.learn(std::move(lessons));
         cache.save(posix());
         cache.saveLean(posix());
       }},
      {"held, saved",
       [](VerifiedCache& cache, VerifiedCache::Lessons lessons) {
         cache.learnLater(std::move(lessons));
         cache.save(posix());
         cache.saveLean(posix());
       }},
      {"held, lean shards saved first",
       [](VerifiedCache& cache, VerifiedCache::Lessons lessons) {
         cache.learnLater(std::move(lessons));
         cache.saveLean(posix());
         cache.save(posix());
       }},
      {"held, taken in",
       [](VerifiedCache& cache, VerifiedCache::Lessons lessons) {
         cache.learnLater(std::move(lessons));
         cache.learnHeld();
         cache.save(posix());
         cache.saveLean(posix());
       }},
  };
  for (std::uint32_t seed = 1; seed <= 16; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    const auto chance = [&random](int percent) {
      return std::uniform_int_distribution<int>(0, 99)(random) < percent;
    };
    const bool untidy = seed % 2 == 0;
    const bool withBase = seed % 3 == 0;
    const std::size_t keys = seed % 4 == 1 ? 400 : 3000;
    const std::size_t checked = chance(30) ? 300 : verified_cache::kJournalLimit + 200;
    const auto pick = [&] { return std::uniform_int_distribution<std::size_t>(0, keys - 1)(random); };
    VerifiedCache::Lessons derived;
    derived.horizon = 100;
    for (std::size_t count = 0; count < checked; ++count) {
      const std::size_t n = untidy && chance(10) ? pick() : (count * 7919) % keys;
      const FileStatus status{7, untidy && chance(5) ? 900 : 8};
      const std::string hash = "h" + std::to_string(n) + (chance(5) ? "-again" : "");
      if (chance(5)) {
        derived.checked.push_back({"/revisions/packs/p" + std::to_string(n) + ".zip",
                                   status,
                                   {transaction(id(n), hash), transaction(id(n) + "b", "hb")}});
      } else if (chance(10)) {
        derived.checked.push_back({key(n), status, {transaction(id(n), hash)}});
      } else {
        derived.checked.push_back({key(n),
                                   status,
                                   {},
                                   std::make_shared<const EncodedTransaction>(
                                       leanTransaction(id(n), hash, spillOf("/s" + std::to_string(n % 5))))});
        // Some files go without a lean form.
        derived.checked.back().lean = chance(90);
      }
    }
    if (chance(30)) derived.forgotten = {id((3 * 7919) % keys), "nobody"};
    // Lean forms of their own come after those the checked files teach:
    // files read without being checked, and other records of files taught.
    const std::size_t own = chance(50) ? 40 : verified_cache::kLeanJournalLimit + 20;
    for (std::size_t count = 0; count < own; ++count) {
      const std::size_t n = pick();
      derived.leanEncoded.push_back(
          {key(n), FileStatus{7, 8},
           std::make_shared<const EncodedTransaction>(
               leanTransaction(id(n), chance(50) ? "h" + std::to_string(n) : "other", spillOf("/o")))});
    }
    VerifiedCache::Lessons separate = derived;
    separate.leanEncoded.clear();
    for (VerifiedCache::Lessons::File& file : separate.checked)
      if (std::exchange(file.lean, false))
        separate.leanEncoded.push_back({file.key, file.status, file.encoded});
    separate.leanEncoded.insert(separate.leanEncoded.end(), derived.leanEncoded.begin(),
                                derived.leanEncoded.end());
    ASSERT_GT(separate.leanEncoded.size(), derived.leanEncoded.size());

    for (const Taking& taking : takings) {
      SCOPED_TRACE(taking.name);
      ScratchDirectory scratch;
      const auto run = [&](const std::string& folder, VerifiedCache::Lessons lessons) {
        if (withBase) writeBaseCache(folder, clock);
        const auto cache = VerifiedCache::load(posix(), folder, kVaultId, clock);
        taking.takeIn(*cache, std::move(lessons));
        EXPECT_FALSE(cache->holdsLessons());
        return cache;
      };
      const std::string derivedFolder = scratch.path() + "/derived";
      const std::string separateFolder = scratch.path() + "/separate";
      const auto fromDerived = run(derivedFolder, derived);
      const auto fromSeparate = run(separateFolder, separate);
      EXPECT_TRUE(storage_test::filesWithBytesIn(derivedFolder) ==
                  storage_test::filesWithBytesIn(separateFolder));
      expectTheSameAnswers(*fromDerived, derivedFolder, *fromSeparate, separateFolder, separate, clock);
    }
  }
}

// A power cut at any step of writing many held lessons (trees or encoded
// records) leaves a cache that answers for each key what it was taught or
// what it held before, never anything else.
TEST(VerifiedCache, ManyHeldLessonsCutAtEveryStepAnswerAsBeforeOrAsTaught) {
  const auto clock = std::make_shared<worker::ManualClock>(worker::Instant{std::chrono::microseconds{42}});
  for (const bool withBase : {false, true}) {
    SCOPED_TRACE(withBase ? "over an earlier cache" : "first cache");
    ScratchDirectory scratch;
    const std::string before = scratch.path() + "/before";
    if (withBase) writeBaseCache(before, clock);
    const std::vector<std::string> old =
        answersOf(*VerifiedCache::load(posix(), before, kVaultId, clock), manyHeldLessons(), true);
    const std::string whole = scratch.path() + "/whole";
    if (withBase) writeBaseCache(whole, clock);
    const auto plain = VerifiedCache::load(posix(), whole, kVaultId, clock);
    plain->learn(manyHeldLessons());
    plain->save(posix());
    plain->saveLean(posix());
    const std::vector<std::string> taught = answersOf(*plain, manyHeldLessons(), true);
    for (const bool encoded : {false, true}) {
      SCOPED_TRACE(encoded ? "records" : "trees");
      bool completed = false;
      for (int cut = 0; !completed; ++cut) {
        SCOPED_TRACE(cut);
        const std::string folder = scratch.path() + "/cut" + std::to_string(cut) + "/cache";
        if (withBase) writeBaseCache(folder, clock);
        {
          const auto cache = VerifiedCache::load(posix(), folder, kVaultId, clock);
          cache->learnLater(manyHeldLessons(encoded));
          testkit::FaultyFileSystem faulty(scratch.path());
          faulty.cutPowerAfter(cut);
          try {
            cache->save(faulty);
            cache->saveLean(faulty);
          } catch (const testkit::PowerCut&) {
          }
          completed = !faulty.powerCut();
          if (!completed) faulty.restoreAfterPowerCut();
        }
        const std::vector<std::string> answers =
            answersOf(*VerifiedCache::load(posix(), folder, kVaultId, clock), manyHeldLessons(), true);
        ASSERT_EQ(answers.size(), taught.size());
        for (std::size_t index = 0; index + 1 < answers.size(); ++index) {
          const std::string& answer = answers[index];
          // A key's entry and its lean form come from different files, so
          // either may be the old one.
          const auto verifiedPart = [](const std::string& text) {
            return text.substr(0, text.find(" lean "));
          };
          const bool known = answer == taught[index] || answer == old[index] ||
                             answer == verifiedPart(taught[index]) || answer == verifiedPart(old[index]);
          EXPECT_TRUE(known) << answer << "\ntaught: " << taught[index] << "\nbefore: " << old[index];
        }
        if (completed) {
          EXPECT_EQ(answers, taught);
        }
        fs::remove_all(scratch.path() + "/cut" + std::to_string(cut));
      }
    }
  }
}

// A record taken from a shard views the shard's bytes while the shard holds
// at most twice its share of the files the open said it lists, and is a
// copy of its own otherwise (also while the open said nothing); either way
// it is the record stored, and it stays so when the shard files are
// rewritten, cut or removed afterwards.
TEST(VerifiedCacheLean, RecordsViewTheirShardOnlyWhileTheOpenAsksForMostOfIt) {
  ScratchDirectory scratch;
  const std::string folder = scratch.path() + "/cache";
  constexpr int kFiles = 64;
  const auto keyOf = [](int i) { return "/revisions/loose/r/" + std::to_string(i) + ".json"; };
  const auto statusOf = [](int i) { return FileStatus{100 + i, 7}; };
  const auto leanOf = [](int i) {
    return leanTransaction("t" + std::to_string(i), "h" + std::to_string(i),
                           spillOf("/f" + std::to_string(i)));
  };
  std::vector<std::size_t> inShard(verified_cache::kLeanShards, 0);
  {
    VerifiedCache cache(folder, kVaultId);
    for (int i = 0; i < kFiles; ++i) {
      cache.remember(keyOf(i), statusOf(i), transaction("t" + std::to_string(i), "h" + std::to_string(i)));
      cache.rememberLean(keyOf(i), statusOf(i), leanOf(i));
      ++inShard[VerifiedCache::leanShardOf(keyOf(i))];
    }
    cache.save(posix());
    cache.saveLean(posix());
  }
  struct Case {
    const char* name;
    std::size_t listed;
  };
  const std::vector<Case> cases{{"the open said nothing", 0},
                                {"a few files listed", 8},
                                {"half the files listed", kFiles / 2},
                                {"every file listed", kFiles}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string copy = scratch.path() + "/cache-" + std::to_string(c.listed);
    fs::copy(folder, copy, fs::copy_options::recursive);
    const auto loaded = VerifiedCache::load(posix(), copy, kVaultId);
    loaded->expectLeanLookups(c.listed);
    const std::size_t share = (c.listed + verified_cache::kLeanShards - 1) / verified_cache::kLeanShards;
    std::vector<RecordBytes> records;
    for (int i = 0; i < kFiles; ++i) {
      std::optional<VerifiedCache::LeanRecord> taken =
          loaded->leanRecord(keyOf(i), statusOf(i), posix(), VerifiedCache::LeanForm::outline);
      ASSERT_TRUE(taken.has_value()) << i;
      const bool views = inShard[VerifiedCache::leanShardOf(keyOf(i))] <= 2 * share;
      EXPECT_EQ(taken->dense.viewsSharedBuffer(), views) << i;
      EXPECT_TRUE(taken->dense.view() == EncodedTransaction(leanOf(i)).bytes()) << i;
      records.push_back(std::move(taken->dense));
    }
    // Every shard file overwritten, cut or gone while the records live.
    for (std::uint32_t shard = 0; shard < verified_cache::kLeanShards; ++shard) {
      const std::string file = copy + "/lean-transactions-" + std::to_string(shard) + ".bin";
      if (shard % 3 == 0) writeText(file, std::string(fs::file_size(file), 'x'));
      if (shard % 3 == 1) fs::resize_file(file, fs::file_size(file) / 2);
      if (shard % 3 == 2) fs::remove(file);
    }
    for (int i = 0; i < kFiles; ++i)
      EXPECT_TRUE(records[static_cast<std::size_t>(i)].view() == EncodedTransaction(leanOf(i)).bytes()) << i;
  }
}

// Once the shards have files, a few new lean entries go to the journal and
// leave the shards as they are; a new cache takes them from the journal
// before the shards, and from the shards when the journal is unusable; past
// kLeanJournalLimit entries the journal is folded into the shards and
// deleted, every entry still served.
TEST(VerifiedCacheLean, AFewNewEntriesGoToTheJournalUntilItIsFoldedIntoTheShards) {
  ScratchDirectory scratch;
  const std::string folder = scratch.path() + "/cache";
  const auto keyOf = [](int i) { return "/revisions/loose/r/" + std::to_string(i) + ".json"; };
  const auto txOf = [](int i, const std::string& hash) {
    return leanTransaction("t" + std::to_string(i), hash, spillOf("/f" + std::to_string(i)));
  };
  const auto remember = [&](VerifiedCache& cache, int i, const FileStatus& status, const std::string& hash) {
    cache.remember(keyOf(i), status, transaction("t" + std::to_string(i), hash));
    cache.rememberLean(keyOf(i), status, txOf(i, hash));
  };
  {
    VerifiedCache cache(folder, kVaultId);
    for (int i = 0; i < 40; ++i)
      remember(cache, i, {i, 1}, "old");
    cache.save(posix());
    cache.saveLean(posix());
  }
  std::map<std::string, std::string> shards;
  for (std::uint32_t n = 0; n < verified_cache::kLeanShards; ++n)
    shards[std::to_string(n)] = readText(folder + "/lean-transactions-" + std::to_string(n) + ".bin");
  ASSERT_FALSE(fs::exists(folder + "/lean-journal.bin")) << "shards without files are written whole";
  {
    const auto cache = VerifiedCache::load(posix(), folder, kVaultId);
    // A file changed, and one added.
    remember(*cache, 3, {3, 2}, "new");
    remember(*cache, 40, {40, 1}, "new");
    cache->save(posix());
    cache->saveLean(posix());
  }
  ASSERT_TRUE(fs::exists(folder + "/lean-journal.bin"));
  for (std::uint32_t n = 0; n < verified_cache::kLeanShards; ++n)
    EXPECT_EQ(readText(folder + "/lean-transactions-" + std::to_string(n) + ".bin"),
              shards[std::to_string(n)]);
  const auto expectServed = [&](VerifiedCache& cache, bool journalUsable) {
    EXPECT_EQ(cache.leanTransaction(keyOf(3), {3, 2}, posix()),
              journalUsable ? std::optional<Json>(txOf(3, "new")) : std::nullopt);
    EXPECT_EQ(cache.leanTransaction(keyOf(40), {40, 1}, posix()),
              journalUsable ? std::optional<Json>(txOf(40, "new")) : std::nullopt);
    EXPECT_EQ(cache.leanTransaction(keyOf(7), {7, 1}, posix()), txOf(7, "old"));
  };
  expectServed(*VerifiedCache::load(posix(), folder, kVaultId), true);

  const std::string journal = readText(folder + "/lean-journal.bin");
  std::string flipped = journal;
  flipped[flipped.size() - 4] ^= 0x33;
  for (const std::string& damaged : {flipped, journal.substr(0, journal.size() / 2), std::string()}) {
    writeText(folder + "/lean-journal.bin", damaged);
    const auto cache = VerifiedCache::load(posix(), folder, kVaultId);
    expectServed(*cache, false);
    const std::vector<std::string> notes = cache->takeLeanUnusable();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].rfind("lean journal unusable: ", 0), 0u) << notes[0];
  }
  writeText(folder + "/lean-journal.bin", journal);

  {
    const auto cache = VerifiedCache::load(posix(), folder, kVaultId);
    for (int i = 41; i < 41 + static_cast<int>(verified_cache::kLeanJournalLimit); ++i)
      remember(*cache, i, {i, 1}, "new");
    cache->save(posix());
    cache->saveLean(posix());
  }
  EXPECT_FALSE(fs::exists(folder + "/lean-journal.bin"));
  const auto merged = VerifiedCache::load(posix(), folder, kVaultId);
  expectServed(*merged, true);
  EXPECT_EQ(merged->leanTransaction(keyOf(300), {300, 1}, posix()), txOf(300, "new"));
  EXPECT_EQ(merged->takeLeanUnusable(), std::vector<std::string>());
}

TEST(VerifiedCacheLean, ShardsOfAnotherNumberVaultOrFormatContributeNothing) {
  const std::string key = "/k";
  const std::uint32_t shard = VerifiedCache::leanShardOf(key);
  const auto shardBytes = [&](std::int64_t version, const std::string& vaultId, std::int64_t number,
                              std::int64_t shards, const std::string& form = "") {
    const Json entry = Json::object({{"size", Json(5)},
                                     {"modified", Json(6)},
                                     {"hashes", Json("h1")},
                                     {"tx", leanTransaction("a", "h1", spillOf("/f"))}});
    Json value = Json::object({{"formatVersion", Json(static_cast<long long>(version))},
                               {"vaultId", Json(vaultId)},
                               {"shard", Json(static_cast<long long>(number))},
                               {"shards", Json(static_cast<long long>(shards))},
                               {"entries", Json::object({{key, entry}})}});
    if (!form.empty()) value.mutableObject().set("recordForm", Json(form));
    return VerifiedCache::leanShardPayload(value);
  };
  constexpr std::int64_t kVersion = verified_cache::kLeanFormatVersion;
  EXPECT_EQ(VerifiedCache::parseLeanShard(shardBytes(kVersion, kVaultId, shard, 8), kVaultId, shard).size(),
            1u);
  struct Case {
    const char* name;
    std::string bytes;
  };
  // A byte of the header, which carries its own checksum.
  std::string damaged = shardBytes(kVersion, kVaultId, shard, 8);
  damaged[20] ^= 0x40;
  std::string tree = binary_value::encodeBinaryValue(Json::object(
      {{"formatVersion", Json(4)},
       {"vaultId", Json(kVaultId)},
       {"shard", Json(static_cast<long long>(shard))},
       {"shards", Json(8)},
       {"entries", Json::object({{key, Json::object({{"size", Json(5)}, {"tx", Json::object()}})}})}}));
  for (const Case& c :
       {Case{"other shard number", shardBytes(kVersion, kVaultId, (shard + 3) % 8, 8)},
        Case{"earlier format", shardBytes(kVersion - 1, kVaultId, shard, 8)},
        Case{"the tree form of format 4", tree},
        Case{"another build's record form",
             shardBytes(kVersion, kVaultId, shard, 8, "dense-record/0/00000000")},
        Case{"foreign vault", shardBytes(kVersion, "7d1c6b1e-0000-4000-8000-000000000000", shard, 8)},
        Case{"other shard count", shardBytes(kVersion, kVaultId, shard, 16)}, Case{"damaged", damaged},
        Case{"truncated", shardBytes(kVersion, kVaultId, shard, 8).substr(0, 30)},
        Case{"JSON", std::string(R"({"formatVersion":5})")}})
    EXPECT_TRUE(VerifiedCache::parseLeanShard(c.bytes, kVaultId, shard).empty()) << c.name;
}

// A stored shard entry reads back as it was written, its record decoded in
// place of "record"; what does not fit that shape stays as stored, a member
// that is not a map is dropped, and an entry whose record cannot be read
// (outside the records, not a pair, bytes of no record) leaves the shard
// empty. Expected forms are written out in full, in member order.
TEST(VerifiedCacheLean, StoredEntriesReadBackWhole) {
  const std::string entry =
      R"({"size":5,"modified":6,"hashes":"h1","tx":{"transactionId":"a","transactionHash":"h1","revisions":[)"
      R"({"revisionHash":"r1","payload":{"kind":"snapshot","state":null,"spill":{"path":"/f"}}}]}})";
  struct Case {
    const char* name;
    std::string stored;    // the entries map as written, transactions as trees
    std::string records;   // bytes appended to the records
    std::string expected;  // the entries read back; empty for an empty shard
  };
  const std::vector<Case> cases{
      {"an entry", R"({"k":)" + entry + "}", "", R"({"k":)" + entry + "}"},
      {"transaction that is not a map", R"({"k":{"size":5,"tx":7}})", "", R"({"k":{"size":5,"tx":7}})"},
      {"no transaction", R"({"k":{"size":5}})", "", R"({"k":{"size":5}})"},
      {"members that are not maps", R"({"a":5,"k":)" + entry + R"(,"b":[1],"c":null})", "",
       R"({"k":)" + entry + "}"},
      {"a record outside the records", R"({"k":{"size":5,"record":[0,9]}})", "abc", ""},
      {"a record that is not a pair", R"({"k":{"size":5,"record":[0]}})", "abc", ""},
      {"a record of negative length", R"({"k":{"size":5,"record":[1,-1]}})", "abc", ""},
      {"bytes of no record", R"({"k":{"size":5,"record":[0,3]}})", "\x05\x7f\x01", ""},
  };
  const std::string key = "/k";
  const std::uint32_t shard = VerifiedCache::leanShardOf(key);
  for (const Case& c : cases) {
    const std::string payload =
        VerifiedCache::leanShardPayload(
            Json::object({{"formatVersion", Json(static_cast<long long>(verified_cache::kLeanFormatVersion))},
                          {"vaultId", Json(kVaultId)},
                          {"shard", Json(static_cast<long long>(shard))},
                          {"shards", Json(8)},
                          {"entries", json_reader::parse(c.stored)}})) +
        c.records;
    const JsonObject entries = VerifiedCache::parseLeanShard(payload, kVaultId, shard);
    if (c.expected.empty()) {
      EXPECT_TRUE(entries.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(Json(entries).dump(), json_reader::parse(c.expected).dump()) << c.name;
  }
}

// A shard's entries as the whole value decodes them (the header decoded as
// a tree, a repeated key keeping its later value at its first place, then
// each map's record decoded in place of "record"), the maps among them.
JsonObject wholeDecodedShardEntries(std::string_view payload) {
  std::uint32_t length = 0;
  for (int i = 3; i >= 0; --i)
    length = (length << 8) | static_cast<unsigned char>(payload[5 + static_cast<std::size_t>(i)]);
  const std::size_t headerLength = 13 + length;
  const Json value = binary_value::decodeCheckedBinaryValue(payload.substr(0, headerLength));
  const std::string_view records = payload.substr(headerLength);
  JsonObject entries;
  for (const auto& [key, entry] : value["entries"].asObject()) {
    if (!entry.isObject()) continue;
    Json whole = entry;
    if (const Json* place = entry.find("record")) {
      const auto at = static_cast<std::size_t>((*place)[std::size_t{0}].asInt());
      const auto size = static_cast<std::size_t>((*place)[std::size_t{1}].asInt());
      whole.mutableObject().erase("record");
      whole.mutableObject().set("tx", dense_record::decode(records.substr(at, size)));
    }
    entries.set(key, std::move(whole));
  }
  return entries;
}

// Entries read where they lie in a shard read back as the whole shard
// decoded: random shards with members that are no maps and keys stored
// twice (a key's text renamed to another's in the encoded table), the later
// value taking the first place.
TEST(VerifiedCacheLean, EntriesReadInPlaceAnswerAsTheWholeShardDecoded) {
  testkit::Rng rng(20261224);
  const std::uint32_t shard = 3;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    JsonObject entries;
    std::vector<std::string> keys;
    const int count = rng.between(1, 30);
    for (int i = 0; i < count; ++i) {
      // Keys of one length, so that renaming one text in place makes another.
      keys.push_back("/k" + std::to_string(100 + i));
      const std::string hash = "h" + std::to_string(i);
      entries.set(keys.back(), rng.chance(15) ? Json(static_cast<long long>(i))
                                              : Json::object({{"size", Json(static_cast<long long>(i))},
                                                              {"modified", Json(6)},
                                                              {"hashes", Json(hash)},
                                                              {"tx", leanTransaction("t" + std::to_string(i),
                                                                                     hash, spillOf("/f"))}}));
    }
    std::string payload = VerifiedCache::leanShardPayload(
        Json::object({{"formatVersion", Json(static_cast<long long>(verified_cache::kLeanFormatVersion))},
                      {"vaultId", Json(kVaultId)},
                      {"shard", Json(static_cast<long long>(shard))},
                      {"shards", Json(8)},
                      {"entries", Json(std::move(entries))}}));
    for (int renamed = static_cast<int>(rng.below(4)); renamed > 0; --renamed) {
      const std::string& from = keys[rng.below(keys.size())];
      const std::size_t at = payload.find(from);
      if (at != std::string::npos) payload.replace(at, from.size(), keys[rng.below(keys.size())]);
    }
    const JsonObject model = wholeDecodedShardEntries(payload);
    EXPECT_EQ(Json(VerifiedCache::parseLeanShard(payload, kVaultId, shard)).dump(), Json(model).dump());
  }
}

// Shards read ahead by several threads serve the lookups exactly as shards
// read on the first lookup do: the same transactions, each handed out once,
// the same misses and the same notes, against a cache folder with a damaged
// shard. A cache with no verified entries takes none of them.
TEST(VerifiedCacheLean, ShardsReadAheadServeAsShardsReadOnDemand) {
  ScratchDirectory scratch;
  const std::string folder = scratch.path() + "/cache";
  const FileStatus status{5, 6};
  std::vector<std::string> keys;
  {
    VerifiedCache cache(folder, kVaultId);
    for (int i = 0; i < 48; ++i) {
      const std::string key = "/revisions/loose/r/" + std::to_string(i) + ".json";
      const std::string id = "t" + std::to_string(i);
      const std::string hash = "h" + std::to_string(i);
      cache.remember(key, status, transaction(id, hash));
      cache.rememberLean(key, status, leanTransaction(id, hash, spillOf("/f" + std::to_string(i))));
      keys.push_back(key);
    }
    cache.save(posix());
    cache.saveLean(posix());
  }
  const std::uint32_t damagedShard = VerifiedCache::leanShardOf(keys[0]);
  const std::string damagedFile = folder + "/lean-transactions-" + std::to_string(damagedShard) + ".bin";
  std::string bytes = readText(damagedFile);
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
  writeText(damagedFile, bytes);

  // Every key twice (the second lookup misses), a touched one, one never stored.
  std::vector<std::pair<std::string, FileStatus>> lookups;
  for (int round = 0; round < 2; ++round)
    for (std::size_t i = 0; i < keys.size(); ++i)
      lookups.push_back({keys[(i * 7 + static_cast<std::size_t>(round)) % keys.size()], status});
  lookups.insert(lookups.begin() + 3, {keys[5], FileStatus{5, 7}});
  lookups.push_back({"/revisions/loose/r/absent.json", status});
  const auto answers = [&](VerifiedCache& cache) {
    std::vector<std::optional<Json>> given;
    for (const auto& [key, keyStatus] : lookups)
      given.push_back(cache.leanTransaction(key, keyStatus, posix()));
    return given;
  };

  const auto onDemand = VerifiedCache::load(posix(), folder, kVaultId);
  const std::vector<std::optional<Json>> expected = answers(*onDemand);
  const std::vector<std::string> expectedNotes = onDemand->takeLeanUnusable();
  ASSERT_EQ(expectedNotes.size(), 1u);
  const auto inUsableShards = std::count_if(keys.begin(), keys.end(), [&](const std::string& key) {
    return VerifiedCache::leanShardOf(key) != damagedShard;
  });
  EXPECT_EQ(std::count_if(expected.begin(), expected.end(), [](const auto& tx) { return tx.has_value(); }),
            inUsableShards)
      << "every key of a usable shard once";

  const auto ahead = VerifiedCache::load(posix(), folder, kVaultId);
  verified_cache::LeanShardsAhead reads(folder, kVaultId);
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
      threads.emplace_back([&reads] {
        while (reads.readNext(posix())) {
        }
      });
    for (std::thread& thread : threads)
      thread.join();
  }
  ahead->adoptLeanShards(reads);
  EXPECT_EQ(ahead->takeLeanUnusable(), expectedNotes);
  EXPECT_EQ(answers(*ahead), expected);

  VerifiedCache empty(folder, kVaultId);
  verified_cache::LeanShardsAhead unused(folder, kVaultId);
  while (unused.readNext(posix())) {
  }
  empty.adoptLeanShards(unused);
  EXPECT_TRUE(empty.takeLeanUnusable().empty()) << "no entry vouches, so no shard counts";
}

// An open asks for its files in the order their entries were stored; keys
// asked in any other order, skipped, asked twice, recorded anew, forgotten
// or never stored get the same answers: each stored transaction once, where
// its verified entry still vouches for it.
TEST(VerifiedCacheLean, KeysAskedInAnyOrderGetTheSameAnswers) {
  ScratchDirectory scratch;
  const std::string folder = scratch.path() + "/cache";
  const FileStatus status{5, 6};
  std::vector<std::string> keys;
  {
    VerifiedCache cache(folder, kVaultId);
    for (int i = 0; i < 40; ++i) {
      const std::string key = "/revisions/loose/r/" + std::to_string(i) + ".json";
      cache.remember(key, status, transaction("t" + std::to_string(i), "h" + std::to_string(i)));
      cache.rememberLean(key, status,
                         leanTransaction("t" + std::to_string(i), "h" + std::to_string(i),
                                         spillOf("/f" + std::to_string(i))));
      keys.push_back(key);
    }
    cache.save(posix());
    cache.saveLean(posix());
  }
  // What the answer for each key is, from what was stored and changed.
  const auto model = [&](std::size_t i, bool askedBefore) -> std::optional<std::string> {
    if (askedBefore || i % 9 == 4 || i % 11 == 7) return std::nullopt;
    return "h" + std::to_string(i);
  };
  testkit::Rng rng(20261220);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const auto cache = VerifiedCache::load(posix(), folder, kVaultId);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i % 9 == 4) cache->remember(keys[i], status, transaction("t" + std::to_string(i), "other"));
      if (i % 11 == 7) cache->forgetTransaction("t" + std::to_string(i));
    }
    // In stored order, backwards, or at random with repeats and keys never
    // stored among them.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < keys.size() + 10; ++i)
      order.push_back(round == 0 ? i : round == 1 ? keys.size() + 9 - i : rng.below(keys.size() + 10));
    std::vector<bool> asked(keys.size() + 10, false);
    for (const std::size_t i : order) {
      const std::string key =
          i < keys.size() ? keys[i] : "/revisions/loose/r/x" + std::to_string(i) + ".json";
      const std::optional<Json> tx = cache->leanTransaction(key, status, posix());
      const std::optional<std::string> expected = i < keys.size() ? model(i, asked[i]) : std::nullopt;
      asked[i] = true;
      ASSERT_EQ(tx.has_value(), expected.has_value()) << key;
      if (tx) {
        EXPECT_EQ((*tx)["transactionHash"].asString(), *expected) << key;
      }
    }
  }
}

// A shard's entries are built when asked for, so an entry that passes every
// check of the shard's bytes yet cannot be made whole (its shared spill
// reference stands beside a revision without a payload, which this cache
// never writes) is met only then: it misses, and so does every entry of its
// shard asked for afterwards, with one note; the entries handed out before
// it and those of other shards stay as they were. Shards read ahead give the
// same.
TEST(VerifiedCacheLean, AnEntryThatCannotBeMadeWholeEndsItsShardWhenAskedFor) {
  ScratchDirectory scratch;
  const std::string folder = scratch.path() + "/cache";
  const FileStatus status{5, 6};
  std::map<std::uint32_t, std::vector<std::string>> keysOfShard;
  {
    VerifiedCache cache(folder, kVaultId);
    for (int i = 0; i < 48; ++i) {
      const std::string key = "/revisions/loose/r/" + std::to_string(i) + ".json";
      const std::string hash = "h" + std::to_string(i);
      cache.remember(key, status, transaction("t" + std::to_string(i), hash));
      cache.rememberLean(key, status, leanTransaction("t" + std::to_string(i), hash, spillOf("/f")));
      keysOfShard[VerifiedCache::leanShardOf(key)].push_back(key);
    }
    cache.save(posix());
    cache.saveLean(posix());
  }
  const auto crowded = std::find_if(keysOfShard.begin(), keysOfShard.end(),
                                    [](const auto& shard) { return shard.second.size() >= 3; });
  ASSERT_NE(crowded, keysOfShard.end());
  const std::uint32_t shard = crowded->first;
  const std::vector<std::string>& keys = crowded->second;
  const std::string other = keysOfShard.begin()->first != shard ? keysOfShard.begin()->second.front()
                                                                : keysOfShard.rbegin()->second.front();
  const std::string file = folder + "/lean-transactions-" + std::to_string(shard) + ".bin";
  Json value = savedValue(file, verified_cache::kLeanKind);
  Json entries = value["entries"];
  Json broken = entries[keys[1]];
  broken.mutableObject().erase("tx");
  broken.mutableObject().set("record", Json::array({Json(1 << 30), Json(4)}));
  entries.mutableObject().set(keys[1], std::move(broken));
  value.mutableObject().set("entries", std::move(entries));
  writeText(file, leanShardFileBytes(value));
  EXPECT_TRUE(VerifiedCache::parseLeanShard(*cache_file::payloadOf(readText(file), verified_cache::kLeanKind),
                                            kVaultId, shard)
                  .empty())
      << "read whole, the shard gives nothing";

  const std::vector<std::string> expectedNotes{
      cache_file::unusableNote("lean shard " + std::to_string(shard), "an entry that cannot be made whole")};
  for (const bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "read ahead" : "read on demand");
    const auto cache = VerifiedCache::load(posix(), folder, kVaultId);
    if (ahead) {
      verified_cache::LeanShardsAhead reads(folder, kVaultId);
      while (reads.readNext(posix())) {
      }
      cache->adoptLeanShards(reads);
    }
    const std::optional<Json> first = cache->leanTransaction(keys[0], status, posix());
    ASSERT_NE(first, std::nullopt);
    EXPECT_EQ((*first)["transactionHash"], Json("h" + keys[0].substr(19, keys[0].size() - 24)));
    EXPECT_TRUE(cache->takeLeanUnusable().empty()) << "nothing wrong met yet";
    EXPECT_EQ(cache->leanTransaction(keys[1], status, posix()), std::nullopt);
    EXPECT_EQ(cache->takeLeanUnusable(), expectedNotes);
    for (std::size_t i = 2; i < keys.size(); ++i)
      EXPECT_EQ(cache->leanTransaction(keys[i], status, posix()), std::nullopt) << keys[i];
    EXPECT_NE(cache->leanTransaction(other, status, posix()), std::nullopt) << "another shard";
    EXPECT_TRUE(cache->takeLeanUnusable().empty()) << "noted once";
  }
}

// --- The cache in graph opens ------------------------------------------------------

void setModified(const std::string& path, std::int64_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// What readers of a graph see: every revision's state by hash, the issues
// and the unresolved revisions.
std::map<std::string, std::string> statesOf(const VaultGraph& graph) {
  std::map<std::string, std::string> states;
  for (const auto& [hash, state] : graph.states())
    states[hash] = canonical::jsonHash(state->state());
  lean_graph::releaseReadWindow();
  EXPECT_TRUE(graph.unresolved().empty());
  return states;
}

struct CachedVault {
  explicit CachedVault(const std::string& root, int commits = 3)
      : vault(root + "/vault"), cacheDirectory(root + "/cache") {
    for (int i = 0; i < commits; ++i) {
      const Json state = vault.newDocument(2);
      const Json tx = vault.commit({testkit::snapshotRevision(state, {}, vault.author())});
      files.push_back(vault.transactionPath(tx));
    }
  }
  // Files just written are trusted by their status as a later open in use
  // would trust them.
  std::shared_ptr<VaultGraph> open(std::shared_ptr<VaultGraphMemo> memo = nullptr) const {
    return storage_test::quietOpen(vault.directory(), std::move(memo), cacheDirectory,
                                   std::make_shared<testkit::SettledTimestamps>());
  }
  std::string cacheFile() const { return cacheDirectory + "/verified-transactions.bin"; }
  testkit::VaultFolder vault;
  std::string cacheDirectory;
  std::vector<std::string> files;
};

TEST(VerifiedCacheOpen, APlainOpenRecordsEveryFileAndTheOwnersFingerprint) {
  ScratchDirectory scratch;
  const CachedVault fixture(scratch.path());
  const std::shared_ptr<VaultGraph> graph = fixture.open();
  ASSERT_TRUE(graph->issues().empty());
  const Json saved = savedValue(fixture.cacheFile());
  EXPECT_EQ(saved["entries"].size(), 4u) << "genesis and three commits";
  const std::string key = fixture.vault.relativePath(fixture.files[0]);
  EXPECT_TRUE(saved["entries"].asObject().contains(key));
  EXPECT_EQ(saved["ownersFingerprint"], Json(vault_graph::fingerprintOf(graph->transactions())));
}

TEST(VerifiedCacheOpen, AMemoKeepsTheCacheUntilItIsFlushed) {
  ScratchDirectory scratch;
  const CachedVault fixture(scratch.path());
  auto memo = std::make_shared<VaultGraphMemo>();
  fixture.open(memo);
  EXPECT_FALSE(fs::exists(fixture.cacheFile()));
  memo->flushCache(*vardle::FileSystem::posix());
  EXPECT_TRUE(fs::exists(fixture.cacheFile()));
}

// A damaged cache file is no reason for a wrong graph: the open reads every
// file as a cold one does, says in its timing line that the cache was
// unusable, and writes a sound cache that the next open takes.
TEST(VerifiedCacheOpen, ADamagedFileIsReportedDroppedAndRebuilt) {
  ScratchDirectory scratch;
  const CachedVault fixture(scratch.path(), 6);
  const auto cold = storage_test::quietOpen(fixture.vault.directory());
  ASSERT_TRUE(fixture.open()->issues().empty());
  std::string bytes = readText(fixture.cacheFile());
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5a);
  writeText(fixture.cacheFile(), bytes);

  std::vector<std::string> lines;
  vault_graph::OpenOptions options = vardle::testkit::realOpenOptions();
  options.timing = true;
  options.timingSink = [&lines](const std::string& line) { lines.push_back(line); };
  options.cacheDirectory = fixture.cacheDirectory;
  options.fileSystem = std::make_shared<testkit::SettledTimestamps>();
  const auto reopened = vault_graph::open(fixture.vault.directory(), options);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("note=\"verified cache unusable: "), std::string::npos) << lines[0];
  EXPECT_EQ(statesOf(*reopened), statesOf(*cold));
  EXPECT_EQ(reopened->issues(), cold->issues());

  const auto rebuilt = VerifiedCache::load(posix(), fixture.cacheDirectory, fixture.vault.vaultId());
  EXPECT_EQ(rebuilt->takeUnusable(), std::nullopt);
  EXPECT_EQ(rebuilt->size(), 7u) << "genesis and six commits";
}

// A new process's open with the cache of an earlier one, after files were
// touched, damaged, removed and added, lays what it learned over the stored
// entries; its memo's write of the cache, cut by a power loss before any one
// of its steps, leaves a cache folder (old files, new ones, temporary files
// or none) that the next new process opens to exactly what a cold open
// gives, for a plain and a lean open alike, and so does a memo that kept
// only its verified caches for that write (the start's, whose graph went on
// without it), itself and through a later open of its own, also when it is
// the first write of the folder (a first start's). Once nothing is
// cut, the next open is told nothing was unusable and the cache vouches for
// every file.
TEST(VerifiedCacheOpen, ACacheWriteCutAtEveryStepLeavesACacheThatOpensAsAColdOpen) {
  struct Case {
    bool lean;
    bool keepsOnlyCaches;
    // No earlier process left a cache: the write is the first one.
    bool first;
  };
  for (const auto& [lean, keepsOnlyCaches, first] : std::vector<Case>{
           {false, false, false}, {true, false, false}, {true, true, false}, {true, true, true}}) {
    SCOPED_TRACE(std::string(lean ? "lean" : "plain") + (keepsOnlyCaches ? ", only caches kept" : "") +
                 (first ? ", first write" : ""));
    bool completed = false;
    for (int cut = 0; !completed; ++cut) {
      SCOPED_TRACE(cut);
      ScratchDirectory scratch;
      CachedVault fixture(scratch.path(), 6);
      const auto settled = std::make_shared<testkit::SettledTimestamps>();
      vault_graph::OpenOptions options = vardle::testkit::realOpenOptions();
      options.timing = false;
      options.cacheDirectory = fixture.cacheDirectory;
      options.fileSystem = settled;
      options.lean = lean;
      if (!first) {
        ASSERT_TRUE(vault_graph::open(fixture.vault.directory(), options)->issues().empty());
      }

      setModified(fixture.files[1], 1'700'000'000);
      std::string damaged = readText(fixture.files[2]);
      damaged[damaged.size() / 2] = '#';
      writeText(fixture.files[2], damaged);
      fs::remove(fixture.files[3]);
      const Json tx = fixture.vault.commit(
          {testkit::snapshotRevision(fixture.vault.newDocument(2), {}, fixture.vault.author())});
      const storage_test::OpenOutcome cold =
          storage_test::outcomeOfGraph(*storage_test::quietOpen(fixture.vault.directory()));

      options.memo = std::make_shared<VaultGraphMemo>();
      ASSERT_EQ(storage_test::outcomeOfGraph(*vault_graph::open(fixture.vault.directory(), options)), cold);
      const std::shared_ptr<VaultGraphMemo> writer = options.memo;
      if (keepsOnlyCaches) writer->keepOnlyVerifiedCaches();
      testkit::FaultyFileSystem faulty(scratch.path());
      faulty.cutPowerAfter(cut);
      try {
        writer->flushCache(faulty);
      } catch (const testkit::PowerCut&) {
      }
      completed = !faulty.powerCut();
      if (!completed) faulty.restoreAfterPowerCut();
      if (keepsOnlyCaches) {
        const auto throughWriter = vault_graph::open(fixture.vault.directory(), options);
        ASSERT_EQ(storage_test::outcomeOfGraph(*throughWriter), cold) << "through the memo that wrote";
      }

      std::vector<std::string> lines;
      options.memo = std::make_shared<VaultGraphMemo>();
      options.timing = true;
      options.timingSink = [&lines](const std::string& line) { lines.push_back(line); };
      const auto reopened = vault_graph::open(fixture.vault.directory(), options);
      ASSERT_EQ(storage_test::outcomeOfGraph(*reopened), cold);
      if (!completed) continue;
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].find("unusable"), std::string::npos) << lines[0];
      const auto cache = VerifiedCache::load(posix(), fixture.cacheDirectory, fixture.vault.vaultId());
      const auto vouched = [&](const std::string& file) {
        return cache->vouchedHashes(fixture.vault.relativePath(file), fileStatusOf(file, posix()))
            .has_value();
      };
      for (const std::string& file : {fixture.files[0], fixture.files[1], fixture.vault.transactionPath(tx)})
        EXPECT_TRUE(vouched(file)) << file;
      EXPECT_FALSE(vouched(fixture.files[2])) << "a damaged file is not vouched for";
    }
  }
}

// The cache vouches for a file by size, time and transaction hash: content
// changed behind its back with all three kept is not checked again. A file
// whose time moved is.
TEST(VerifiedCacheOpen, AVouchedFileIsNotCheckedAgainUntilItsStatusChanges) {
  ScratchDirectory scratch;
  const CachedVault fixture(scratch.path());
  const std::string& file = fixture.files[1];
  setModified(file, 1'700'000'000);
  ASSERT_TRUE(fixture.open()->issues().empty());

  // Same length, one letter of a state changed: every hash now disagrees
  // except the transaction hash, which is the cache's key.
  std::string bytes = readText(file);
  const std::size_t at = bytes.find("\"updatedAt\":\"20") + 16;
  ASSERT_LT(at, bytes.size());
  bytes[at] = bytes[at] == '7' ? '6' : '7';
  writeText(file, bytes);
  setModified(file, 1'700'000'000);

  EXPECT_TRUE(fixture.open()->issues().empty()) << "taken on the cache's word";
  EXPECT_EQ(storage_test::quietOpen(fixture.vault.directory())->issues(),
            std::vector<std::string>{"invalid_transaction"});
  setModified(file, 1'700'000'001);
  EXPECT_EQ(fixture.open()->issues(), std::vector<std::string>{"invalid_transaction"});
}

// Many vouched files are read by reading workers and taken while later ones
// are still being read. Files among them that must be read in full after
// all (one touched, one whose transaction hash changed at the same size and
// time) are read in their place, and the graph is the plain open's, its
// transactions in the same order, in a new process and with a memo alike.
TEST(VerifiedCacheOpen, ManyVouchedFilesAmongOthersOpenAsAPlainOpenDoes) {
  ScratchDirectory scratch;
  const storage_test::Processors machine(4);
  const CachedVault fixture(scratch.path(), 40);
  for (const std::string& file : fixture.files)
    setModified(file, 1'700'000'000);
  ASSERT_TRUE(fixture.open()->issues().empty());

  setModified(fixture.files[6], 1'700'000'001);
  std::string bytes = readText(fixture.files[23]);
  const std::size_t at = bytes.find("\"transactionHash\":\"") + 19;
  bytes[at] = bytes[at] == 'a' ? 'b' : 'a';
  writeText(fixture.files[23], bytes);
  setModified(fixture.files[23], 1'700'000'000);

  const std::shared_ptr<VaultGraph> plain = storage_test::quietOpen(fixture.vault.directory());
  ASSERT_EQ(plain->issues(), std::vector<std::string>{"invalid_transaction"});
  const auto idsOf = [](const VaultGraph& graph) {
    std::vector<std::string> ids;
    for (const auto& member : graph.transactions())
      ids.push_back(member.first);
    return ids;
  };
  for (const bool withMemo : {false, true}) {
    SCOPED_TRACE(withMemo ? "with a memo" : "new process");
    const std::shared_ptr<VaultGraph> cached =
        fixture.open(withMemo ? std::make_shared<VaultGraphMemo>() : nullptr);
    EXPECT_EQ(cached->issues(), plain->issues());
    EXPECT_EQ(idsOf(*cached), idsOf(*plain));
    EXPECT_EQ(statesOf(*cached), statesOf(*plain));
  }
}

// A transaction whose states do not rebuild passes the file checks but fails
// the build; the cache must not vouch for it afterwards, or a later open
// would take its revisions as verified.
TEST(VerifiedCacheOpen, ATransactionWithABadStateIsNeverVouchedFor) {
  ScratchDirectory scratch;
  CachedVault fixture(scratch.path());
  Json revision = testkit::snapshotRevision(fixture.vault.newDocument(1), {}, fixture.vault.author());
  revision.mutableObject().set("stateHash", std::string(64, 'a'));
  const Json bad = fixture.vault.commit({testkit::rehashRevision(revision)});
  for (int open = 0; open < 2; ++open) {
    const auto graph = fixture.open();
    EXPECT_EQ(graph->issues(), std::vector<std::string>{"invalid_state"}) << open;
    EXPECT_TRUE(graph->unresolved().contains(revision["revisionHash"].asString()) ||
                !graph->states().contains(revision["revisionHash"].asString()))
        << open;
  }
  const Json saved = savedValue(fixture.cacheFile());
  EXPECT_FALSE(
      saved["entries"].asObject().contains(fixture.vault.relativePath(fixture.vault.transactionPath(bad))));
  EXPECT_EQ(saved["ownersFingerprint"], Json()) << "an open with issues vouches for no owners";
}

// --- Lean shards in graph opens ---------------------------------------------------

// The real file system, noting every transaction file read through it; its
// files are trusted by their status at once.
using ReadRecordingFileSystem = testkit::TransactionReadRecorder;

// An untimed lean open's options over the cache folder, reading through
// `files`.
vault_graph::OpenOptions leanOpenOptions(const std::string& cacheDirectory,
                                         std::shared_ptr<ReadRecordingFileSystem> files) {
  vault_graph::OpenOptions options = vardle::testkit::realOpenOptions();
  options.timing = false;
  options.lean = true;
  options.cacheDirectory = cacheDirectory;
  options.fileSystem = std::move(files);
  return options;
}

struct LeanCachedVault : CachedVault {
  explicit LeanCachedVault(const std::string& root, int commits = 3) : CachedVault(root, commits) {}
  // A lean open in a new process (no memo); the files it read.
  std::multiset<std::string> leanOpen(std::map<std::string, std::string>* states = nullptr,
                                      const std::string& directory = {}) const {
    auto files = std::make_shared<ReadRecordingFileSystem>();
    vault_graph::OpenOptions options = vardle::testkit::realOpenOptions();
    options.timing = false;
    options.lean = true;
    options.cacheDirectory = cacheDirectory;
    options.fileSystem = files;
    const std::shared_ptr<VaultGraph> graph =
        vault_graph::open(directory.empty() ? vault.directory() : directory, options);
    EXPECT_TRUE(graph->issues().empty());
    std::multiset<std::string> reads = files->transactionReads();
    if (states) *states = statesOf(*graph);
    return reads;
  }
  std::string shardFileOf(const std::string& file) const {
    return cacheDirectory + "/lean-transactions-" +
           std::to_string(VerifiedCache::leanShardOf(vault.relativePath(file))) + ".bin";
  }
};

TEST(VerifiedCacheLeanOpen, ANewProcessTakesUnchangedFilesFromTheShardsUnread) {
  ScratchDirectory scratch;
  const LeanCachedVault fixture(scratch.path());
  const auto plain = statesOf(*storage_test::quietOpen(fixture.vault.directory()));
  EXPECT_EQ(fixture.leanOpen().size(), 4u) << "the first lean open reads every file";
  std::map<std::string, std::string> states;
  EXPECT_TRUE(fixture.leanOpen(&states).empty());
  EXPECT_EQ(states, plain) << "states read back from the files the shards point at";

  setModified(fixture.files[2], 1'700'000'000);
  EXPECT_EQ(fixture.leanOpen(&states), std::multiset<std::string>{fixture.files[2]}) << "a touched file";
  EXPECT_EQ(states, plain);
  EXPECT_TRUE(fixture.leanOpen().empty()) << "and taken from the shards again";
}

// The reads of transaction files and packs, without those of the unpacked
// folders' markers.
std::multiset<std::string> transactionFilesOnly(std::multiset<std::string> reads) {
  std::erase_if(reads, [](const std::string& path) { return path.ends_with("/complete.bin"); });
  return reads;
}

// A lean open with a cache folder unpacks each pack there; a new process then
// takes the unpacked files from the shards without reading them or the
// pack, and reads the pack's folder again once one of its files changed.
TEST(VerifiedCacheLeanOpen, ANewProcessTakesUnpackedPackFilesFromTheShardsUnread) {
  ScratchDirectory scratch;
  const LeanCachedVault fixture(scratch.path());
  JsonObject validated;
  for (const std::string& file : fixture.files) {
    const Json tx = json_reader::parse(readText(file));
    validated.set(tx["transactionId"].asString(), tx);
  }
  revision_pack::writeRevisionPack(*FileSystem::posix(), fixture.vault.directory(), fixture.vault.vaultId(),
                                   fixture.files, validated);
  for (const std::string& file : fixture.files)
    fs::remove(file);
  const auto plain = statesOf(*storage_test::quietOpen(fixture.vault.directory()));
  fixture.leanOpen();
  std::vector<std::string> unpacked;
  for (const auto& entry : fs::recursive_directory_iterator(fixture.cacheDirectory + "/unpacked"))
    if (entry.path().string().ends_with(".tx.json")) unpacked.push_back(entry.path().string());
  ASSERT_EQ(unpacked.size(), fixture.files.size());

  std::map<std::string, std::string> states;
  EXPECT_TRUE(transactionFilesOnly(fixture.leanOpen(&states)).empty())
      << "neither the pack nor its unpacked files read";
  EXPECT_EQ(states, plain) << "states read back from the unpacked files";

  setModified(unpacked[1], 1'700'000'000);
  const std::multiset<std::string> reads = fixture.leanOpen(&states);
  EXPECT_EQ(reads.count(unpacked[1]), 1u) << "a touched unpacked file";
  EXPECT_EQ(states, plain);
  EXPECT_TRUE(transactionFilesOnly(fixture.leanOpen()).empty()) << "and taken from the shards again";
}

// A vault folder that moved keeps its keys (paths below the folder) but its
// spilled states now live elsewhere: the shards must not send reads to the
// old place.
TEST(VerifiedCacheLeanOpen, AMovedVaultReadsItsFilesAgain) {
  ScratchDirectory scratch;
  const LeanCachedVault fixture(scratch.path());
  fixture.leanOpen();
  const auto plain = statesOf(*storage_test::quietOpen(fixture.vault.directory()));
  const std::string moved = scratch.path() + "/moved";
  fs::rename(fixture.vault.directory(), moved);
  std::map<std::string, std::string> states;
  const std::multiset<std::string> reads = fixture.leanOpen(&states, moved);
  for (const std::string& file : fixture.files)
    EXPECT_EQ(reads.count(moved + fixture.vault.relativePath(file)), 1u) << "a document's file";
  EXPECT_EQ(states, plain);
}

// A shard that is damaged, cut short, of another vault or an earlier format,
// or whose entry no longer agrees with the verified cache, gives nothing: the
// file is read, and the graph is what a plain open gives.
TEST(VerifiedCacheLeanOpen, AnUnusableShardIsIgnoredAndTheFileRead) {
  const auto reencoded = [](const std::string& bytes, const std::function<void(Json&)>& change) {
    Json value = VerifiedCache::leanShardValue(*cache_file::payloadOf(bytes, verified_cache::kLeanKind));
    change(value);
    return leanShardFileBytes(value);
  };
  const auto entryChange = [](const std::function<void(Json & entry)>& change) {
    return [change](Json& shard) {
      JsonObject entries;
      for (const auto& [key, stored] : shard["entries"].asObject()) {
        Json entry = stored;
        change(entry);
        entries.set(key, std::move(entry));
      }
      shard.mutableObject().set("entries", Json(std::move(entries)));
    };
  };
  struct Case {
    const char* name;
    std::function<std::string(const std::string& bytes)> damage;
  };
  const std::vector<Case> cases{
      {"a flipped byte",
       [](std::string bytes) {
         bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
         return bytes;
       }},
      {"cut short", [](const std::string& bytes) { return bytes.substr(0, bytes.size() / 2); }},
      {"another vault",
       [&](const std::string& bytes) {
         return reencoded(bytes, [](Json& shard) {
           shard.mutableObject().set("vaultId", Json("7d1c6b1e-0000-4000-8000-000000000000"));
         });
       }},
      {"an earlier format",
       [&](const std::string& bytes) {
         return reencoded(bytes, [](Json& shard) { shard.mutableObject().set("formatVersion", Json(4)); });
       }},
      {"another build's record form",
       [&](const std::string& bytes) {
         return reencoded(
             bytes, [](Json& shard) { shard.mutableObject().set("recordForm", Json("dense-record/0/0")); });
       }},
      {"another transaction hash",
       [&](const std::string& bytes) {
         return reencoded(bytes, entryChange([](Json& entry) {
                            Json tx = entry["tx"];
                            tx.mutableObject().set("transactionHash", Json(std::string(64, 'b')));
                            entry.mutableObject().set("tx", std::move(tx));
                          }));
       }},
      {"another status",
       [&](const std::string& bytes) {
         return reencoded(bytes, entryChange([](Json& entry) {
                            entry.mutableObject().set("modified", Json(entry["modified"].asInt() + 1));
                          }));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    const LeanCachedVault fixture(scratch.path());
    const auto plain = statesOf(*storage_test::quietOpen(fixture.vault.directory()));
    fixture.leanOpen();
    const std::string shard = fixture.shardFileOf(fixture.files[0]);
    writeText(shard, c.damage(readText(shard)));
    std::map<std::string, std::string> states;
    const std::multiset<std::string> reads = fixture.leanOpen(&states);
    EXPECT_EQ(reads.count(fixture.files[0]), 1u);
    EXPECT_EQ(states, plain);
  }
}

// How the graph's revisions share their texts, by revision hash: for each
// parent, whether it is the parent revision's own hash value, and whether
// the object id is the value of the object's first revision in storage
// order. Values compare equal either way; only sharing tells these apart.
std::map<std::string, std::string> sharingOf(const VaultGraph& graph) {
  std::map<std::string, const Json*> ownHashes;
  std::map<std::string, const Json*> firstObjectIds;
  for (const auto& [hash, state] : graph.states()) {
    const std::shared_ptr<const EncodedRevision> encoded = state->encodedRevision();
    if (!encoded) continue;
    ownHashes.emplace(hash, &encoded->revisionHash);
    firstObjectIds.emplace(state->objectId(), &encoded->objectId);
  }
  std::map<std::string, std::string> sharing;
  for (const auto& [hash, state] : graph.states()) {
    const std::shared_ptr<const EncodedRevision> encoded = state->encodedRevision();
    if (!encoded) {
      sharing[hash] = "tree";
      continue;
    }
    std::string& shape = sharing[hash];
    shape += encoded->objectId.sameRep(*firstObjectIds.at(state->objectId())) ? "o" : "O";
    if (!encoded->parents.isArray()) continue;
    for (const Json& parent : encoded->parents.asArray()) {
      const auto own = parent.isString() ? ownHashes.find(parent.asString()) : ownHashes.end();
      shape += own == ownHashes.end() ? "?" : parent.sameRep(*own->second) ? "p" : "P";
    }
  }
  return sharing;
}

// The graph's transaction ids in the order its table holds them.
std::vector<std::string> registeredOrderOf(const VaultGraph& graph) {
  std::vector<std::string> ids;
  for (const auto& [id, transaction] : graph.transactions())
    ids.emplace_back(id);
  return ids;
}

// Documents edited a few times (snapshots and deltas after them): revisions
// whose parents and object ids are shared with the revisions before them.
void addEditChains(testkit::VaultFolder& vault) {
  for (int document = 0; document < 4; ++document) {
    Json state = vault.newDocument(3);
    Json revision = testkit::snapshotRevision(state, {}, vault.author());
    vault.commit({revision});
    for (int n = 1; n <= 3; ++n) {
      Json next = storage_test::edited(state, n);
      const std::string parent = revision["revisionHash"].asString();
      revision = n == 2 ? testkit::snapshotRevision(next, {parent}, vault.author())
                        : testkit::deltaRevision(parent, state, next, vault.author());
      vault.commit({revision});
      state = std::move(next);
    }
  }
}

// A vault of 24 documents with chains of edits, its cache folder filled by
// a lean open in a new process.
std::unique_ptr<LeanCachedVault> editedLeanCachedVault(const std::string& root) {
  auto made = std::make_unique<LeanCachedVault>(root, 24);
  addEditChains(made->vault);
  made->leanOpen();
  return made;
}

// One byte in the middle of the file changed, its size kept.
void flipMiddleByte(const std::string& path) {
  std::string bytes = readText(path);
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
  writeText(path, bytes);
}

// A transaction file damaged, or given another file's transaction, and
// either with a new modification time.
void damageTransactionFile(const std::string& file) {
  flipMiddleByte(file);
  setModified(file, 1'700'000'000);
}
void copyTransactionFile(const std::string& from, const std::string& to) {
  writeText(to, readText(from));
  setModified(to, 1'700'000'000);
}

// What the memo holds for the next open in the process: per file of the
// vault still there, at its status, the hashes of its remembered
// transactions.
std::map<std::string, std::vector<std::string>> rememberedHashes(const VaultGraphMemo& memo,
                                                                 const LeanCachedVault& fixture,
                                                                 FileSystem& files) {
  std::map<std::string, std::vector<std::string>> remembered;
  for (const std::string& file : fixture.files) {
    if (!fs::exists(file)) continue;
    const std::string relativePath = fixture.vault.relativePath(file);
    const VaultGraphMemo::RememberedFile* held = memo.file(relativePath, fileStatusOf(file, files));
    std::vector<std::string>& hashes = remembered[relativePath];
    for (std::size_t i = 0; held != nullptr && i < held->size(); ++i)
      hashes.push_back(held->hashAt(i).isString() ? held->hashAt(i).asString() : "(none)");
  }
  return remembered;
}

// A lean open in a new process of a vault with enough files looks them up
// in the shards on a second thread, ahead of the one that takes them. It
// must read, take and report exactly what the open on one thread does, and
// give the cold open's outcome, whatever changed since the shards were
// written.
TEST(VerifiedCacheLeanOpen, ShardsLookedUpAheadGiveWhatLookingUpOnOneThreadGives) {
  struct Case {
    const char* name;
    std::function<void(const LeanCachedVault&)> change;
    bool readsNothing = false;
    // A file of the vault the open must read; none when negative.
    int readsFile = -1;
  };
  // The entries of the file's shard, edited by `edit` (given the entries
  // and the file's key), written back as a sound shard file.
  const auto editShard = [](const LeanCachedVault& vault, const std::string& file,
                            const std::function<void(Json & entries, const std::string& key)>& edit) {
    const std::string shard = vault.shardFileOf(file);
    Json value = savedValue(shard, verified_cache::kLeanKind);
    Json entries = value["entries"];
    edit(entries, vault.vault.relativePath(file));
    value.mutableObject().set("entries", std::move(entries));
    writeText(shard, leanShardFileBytes(value));
  };
  // The entry of the file with its record named as [at, length] among the
  // shard's records in place of its own.
  const auto placeRecord = [&editShard](const LeanCachedVault& vault, const std::string& file, int at,
                                        int length) {
    editShard(vault, file, [&](Json& entries, const std::string& key) {
      Json entry = entries[key];
      entry.mutableObject().erase("tx");
      entry.mutableObject().set("record", Json::array({Json(at), Json(length)}));
      entries.mutableObject().set(key, std::move(entry));
    });
  };
  // The entry of the file, in its shard, given a shared spill reference
  // beside a revision without a payload: the shard's bytes pass every check,
  // and only building the entry fails.
  const auto breakEntry = [&placeRecord](const LeanCachedVault& vault, const std::string& file) {
    placeRecord(vault, file, 1 << 30, 4);
  };
  // Another file of the vault whose key falls into the same shard as the
  // file's; the test needs one.
  const auto partnerOf = [](const LeanCachedVault& vault, const std::string& file) {
    for (const std::string& other : vault.files)
      if (other != file && vault.shardFileOf(other) == vault.shardFileOf(file)) return other;
    ADD_FAILURE() << "no other file in the shard of " << file;
    return file;
  };
  // The entries of two files of one shard hold each other's transactions,
  // their spill references made to name the file of the entry they are in:
  // the shard's bytes pass every check, each record decodes and spills into
  // its entry's file, but names a transaction other than the one its
  // entry's hashes vouch for.
  const auto swapRecords = [&](const LeanCachedVault& vault, const std::string& file) {
    const std::string partner = partnerOf(vault, file);
    const std::string otherKey = vault.vault.relativePath(partner);
    const auto spillingInto = [](Json tx, const std::string& path) {
      Json revisions = tx["revisions"];
      for (Json& revision : revisions.mutableArray()) {
        Json payload = revision["payload"];
        if (!payload["spill"].isObject()) continue;
        Json spill = payload["spill"];
        spill.mutableObject().set("path", Json(path));
        payload.mutableObject().set("spill", std::move(spill));
        revision.mutableObject().set("payload", std::move(payload));
      }
      tx.mutableObject().set("revisions", std::move(revisions));
      return tx;
    };
    editShard(vault, file, [&](Json& entries, const std::string& key) {
      Json entry = entries[key];
      Json other = entries[otherKey];
      const Json tx = entry["tx"];
      entry.mutableObject().set("tx", spillingInto(other["tx"], file));
      other.mutableObject().set("tx", spillingInto(tx, partner));
      entries.mutableObject().set(key, std::move(entry));
      entries.mutableObject().set(otherKey, std::move(other));
    });
  };
  // Of the file and another of its shard, the entry of the one listed
  // first names the first two bytes of another entry's record as its own:
  // the record lies within the shard's records, but does not decode. The
  // other entry is asked for after it.
  const auto cutRecord = [&](const LeanCachedVault& vault, const std::string& of) {
    placeRecord(vault, std::min(of, partnerOf(vault, of)), 0, 2);
  };
  const std::vector<Case> cases{
      {"nothing changed", [](const LeanCachedVault&) {}, true},
      {"a touched file", [](const LeanCachedVault& vault) { setModified(vault.files[5], 1'700'000'000); }},
      {"two shard entries holding each other's records",
       [&](const LeanCachedVault& vault) { swapRecords(vault, vault.files[9]); }, false, 9},
      {"a shard record that does not decode",
       [&](const LeanCachedVault& vault) { cutRecord(vault, vault.files[9]); }},
      {"a folder named as a transaction file",
       [](const LeanCachedVault& vault) {
         fs::create_directory(fs::path(vault.files[7]).parent_path() / "0-folder.json");
       }},
      {"a removed shard",
       [](const LeanCachedVault& vault) { fs::remove(vault.shardFileOf(vault.files[2])); }},
      {"a damaged shard",
       [&](const LeanCachedVault& vault) { flipMiddleByte(vault.shardFileOf(vault.files[9])); }},
      {"a shard entry that cannot be made whole",
       [&](const LeanCachedVault& vault) { breakEntry(vault, vault.files[9]); }, false, 9},
      {"a file holding another's transaction",
       [](const LeanCachedVault& vault) { copyTransactionFile(vault.files[1], vault.files[11]); }},
      {"a damaged file", [](const LeanCachedVault& vault) { damageTransactionFile(vault.files[13]); }},
  };
  struct Seen {
    storage_test::OpenOutcome outcome;
    std::vector<std::string> issues;
    std::multiset<std::string> reads;
    // What the memo holds for the next open in the process: per file of the
    // vault at its status, the hashes of its remembered transactions.
    std::map<std::string, std::vector<std::string>> remembered;
    std::size_t rememberedCount = 0;
    std::map<std::string, std::string> sharing;
    // The order the transactions were registered in and the storage order
    // that follows from it (later tie-breaks go by them).
    std::vector<std::string> registered;
    std::vector<std::string> storageOrder;
    // The file statuses the memo keeps of a clean open, sorted by path.
    std::map<std::string, FileStatus> recorded;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    const std::unique_ptr<LeanCachedVault> made = editedLeanCachedVault(scratch.path());
    LeanCachedVault& fixture = *made;
    c.change(fixture);
    const storage_test::OpenOutcome cold =
        storage_test::outcomeOfGraph(*storage_test::quietOpen(fixture.vault.directory()));
    std::map<std::size_t, Seen> seen;
    for (const std::size_t processors : {std::size_t{1}, std::size_t{2}}) {
      // Each open writes the cache back: every one starts from a copy.
      const std::string cache = scratch.path() + "/cache-" + std::to_string(processors);
      fs::copy(fixture.cacheDirectory, cache, fs::copy_options::recursive);
      storage_test::Processors machine(processors);
      auto files = std::make_shared<ReadRecordingFileSystem>();
      vault_graph::OpenOptions options = vardle::testkit::realOpenOptions();
      options.timing = false;
      options.lean = true;
      options.cacheDirectory = cache;
      options.fileSystem = files;
      options.memo = std::make_shared<VaultGraphMemo>();
      const std::shared_ptr<VaultGraph> graph = vault_graph::open(fixture.vault.directory(), options);
      // The reads of the open, before its states are read back for the outcome.
      std::multiset<std::string> reads = files->transactionReads();
      std::map<std::string, FileStatus> recorded;
      if (const OpenRecord* record = options.memo->openRecord())
        recorded.insert(record->fileStats.begin(), record->fileStats.end());
      std::map<std::string, std::vector<std::string>> remembered =
          rememberedHashes(*options.memo, fixture, *files);
      seen[processors] = {storage_test::outcomeOfGraph(*graph),
                          graph->issues(),
                          std::move(reads),
                          std::move(remembered),
                          options.memo->rememberedFileCount(),
                          sharingOf(*graph),
                          registeredOrderOf(*graph),
                          graph->storageOrder(),
                          std::move(recorded)};
    }
    EXPECT_EQ(seen[1].outcome, cold) << storage_test::describe(seen[1].outcome);
    EXPECT_EQ(seen[2].outcome, cold) << storage_test::describe(seen[2].outcome);
    EXPECT_EQ(seen[2].issues, seen[1].issues);
    EXPECT_EQ(seen[2].reads, seen[1].reads);
    EXPECT_TRUE(seen[2].recorded == seen[1].recorded);
    // A clean open keeps the status of every file it listed.
    if (seen[1].issues.empty()) {
      for (const std::string& file : fixture.files)
        EXPECT_EQ(seen[2].recorded.count(fixture.vault.relativePath(file)), 1u) << file;
    }
    EXPECT_EQ(seen[2].remembered, seen[1].remembered);
    EXPECT_EQ(seen[2].rememberedCount, seen[1].rememberedCount);
    EXPECT_EQ(seen[2].sharing, seen[1].sharing);
    EXPECT_EQ(seen[2].registered, seen[1].registered);
    EXPECT_EQ(seen[2].storageOrder, seen[1].storageOrder);
    if (c.readsNothing) {
      EXPECT_TRUE(seen[2].reads.empty());
    }
    if (c.readsFile >= 0) {
      EXPECT_EQ(seen[2].reads.count(fixture.files[static_cast<std::size_t>(c.readsFile)]), 1u);
    }
  }
}

// The paths and verified revisions of the transactions a lean open takes
// from the shards, as its record keeps them for the next open: the verified
// revisions in the order they were entered, whether each is the very value
// its transaction's record holds, and where each transaction's path lies
// among the paths in the order the transactions were registered.
struct EnteredTables {
  std::vector<std::string> verified;
  std::size_t verifiedShared = 0;
  std::vector<std::size_t> pathPlaces;
  std::map<std::string, std::string> paths;
  friend bool operator==(const EnteredTables&, const EnteredTables&) = default;
};

EnteredTables enteredTablesOf(const OpenRecord& record) {
  EnteredTables entered;
  for (const Json& hash : record.verifiedRevisions)
    entered.verified.push_back(hash.asString());
  std::size_t hint = 0;
  record.transactions.forEachEncoded([&](const std::string& id, const EncodedTransactionPtr& encoded) {
    for (const Json& hash : encoded->revisionHashes()) {
      const auto held = record.verifiedRevisions.find(hash.asString());
      if (held != record.verifiedRevisions.end() && (*held).sameRep(hash)) ++entered.verifiedShared;
    }
    // Moves on past the entry only where the paths hold it next.
    record.transactionPaths.findFrom(id, hint);
    entered.pathPlaces.push_back(hint);
    entered.paths[id] = record.transactionPaths.pathOf(id).value_or("(none)");
  });
  return entered;
}

// A vault of more files than the helper thread looks up ahead of the
// opening thread, so that the helper waits ahead of it: the paths and
// verified revisions of the transactions taken from the shards looked up
// ahead must be the same entries, in the same order and sharing the same
// values, as the open on one thread enters.
TEST(VerifiedCacheLeanOpen, PathsAndVerifiedRevisionsOfShardsLookedUpAheadAreAsOnOneThread) {
  struct Case {
    const char* name;
    std::function<void(const LeanCachedVault&)> change;
  };
  const std::vector<Case> cases{
      {"nothing changed", [](const LeanCachedVault&) {}},
      {"and a touched file in the middle",
       [](const LeanCachedVault& vault) { setModified(vault.files[vault.files.size() / 2], 1'700'000'000); }},
      {"and a removed shard",
       [](const LeanCachedVault& vault) { fs::remove(vault.shardFileOf(vault.files[300])); }},
  };
  ScratchDirectory scratch;
  LeanCachedVault fixture(scratch.path(), 1200);
  addEditChains(fixture.vault);
  fixture.leanOpen();
  for (std::size_t at = 0; at < cases.size(); ++at) {
    const Case& c = cases[at];
    SCOPED_TRACE(c.name);
    const std::string root = scratch.path() + "/case-" + std::to_string(at);
    fs::create_directories(root);
    // The changes add up, case after case; the cache is the one the first
    // open wrote.
    c.change(fixture);
    std::map<std::size_t, EnteredTables> seen;
    for (const std::size_t processors : {std::size_t{1}, std::size_t{2}}) {
      const std::string cache = root + "/cache-" + std::to_string(processors);
      fs::copy(fixture.cacheDirectory, cache, fs::copy_options::recursive);
      storage_test::Processors machine(processors);
      vault_graph::OpenOptions options = vardle::testkit::realOpenOptions();
      options.timing = false;
      options.lean = true;
      options.cacheDirectory = cache;
      options.memo = std::make_shared<VaultGraphMemo>();
      const std::shared_ptr<VaultGraph> graph = vault_graph::open(fixture.vault.directory(), options);
      EXPECT_TRUE(graph->issues().empty());
      const OpenRecord* record = options.memo->openRecord();
      ASSERT_NE(record, nullptr);
      seen[processors] = enteredTablesOf(*record);
    }
    EXPECT_GT(seen[1].verified.size(), 1200u);
    EXPECT_EQ(seen[2].verified, seen[1].verified);
    EXPECT_EQ(seen[2].verifiedShared, seen[1].verifiedShared);
    EXPECT_EQ(seen[2].pathPlaces, seen[1].pathPlaces);
    EXPECT_EQ(seen[2].paths, seen[1].paths);
  }
}

// The memo a new process's lean open leaves after looking the shards up
// ahead holds the files it took as the list it took them in, not yet in its
// table. The next open through that memo, after any change, must read, take
// and leave in the memo what it does after the same open on one thread,
// whose memo took every file into its table at once, and give a cold open's
// outcome.
TEST(VerifiedCacheLeanOpen, TheNextOpenThroughAMemoLeftByLookingUpAheadIsAsAfterOneThread) {
  struct Case {
    const char* name;
    std::function<void(LeanCachedVault&)> change;
  };
  const std::vector<Case> cases{
      {"nothing changed", [](LeanCachedVault&) {}},
      {"a file added",
       [](LeanCachedVault& vault) {
         const Json state = vault.vault.newDocument(2);
         const Json tx = vault.vault.commit({testkit::snapshotRevision(state, {}, vault.vault.author())});
         setModified(vault.vault.transactionPath(tx), 1'700'000'000);
       }},
      {"a touched file", [](LeanCachedVault& vault) { setModified(vault.files[5], 1'700'000'000); }},
      {"a removed file", [](LeanCachedVault& vault) { fs::remove(vault.files[3]); }},
      {"a damaged file", [](LeanCachedVault& vault) { damageTransactionFile(vault.files[13]); }},
      {"a file holding another's transaction",
       [](LeanCachedVault& vault) { copyTransactionFile(vault.files[1], vault.files[11]); }},
  };
  // What the memo holds after the next open, and what that open gave and read.
  struct Seen {
    std::map<std::string, std::vector<std::string>> remembered;
    std::size_t rememberedCount = 0;
    storage_test::OpenOutcome outcome;
    std::vector<std::string> issues;
    std::multiset<std::string> reads;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    const std::unique_ptr<LeanCachedVault> made = editedLeanCachedVault(scratch.path());
    LeanCachedVault& fixture = *made;
    const auto optionsFor = [&](std::size_t processors, std::shared_ptr<VaultGraphMemo> memo,
                                std::shared_ptr<ReadRecordingFileSystem> files) {
      vault_graph::OpenOptions options = vardle::testkit::realOpenOptions();
      options.timing = false;
      options.lean = true;
      options.cacheDirectory = scratch.path() + "/cache-" + std::to_string(processors);
      options.fileSystem = std::move(files);
      options.memo = std::move(memo);
      return options;
    };
    // The first opens, on one processor and on two, each with a cache
    // folder of its own and a fresh memo, before the change.
    std::map<std::size_t, std::shared_ptr<VaultGraphMemo>> memos;
    for (const std::size_t processors : {std::size_t{1}, std::size_t{2}}) {
      fs::copy(fixture.cacheDirectory, scratch.path() + "/cache-" + std::to_string(processors),
               fs::copy_options::recursive);
      storage_test::Processors machine(processors);
      memos[processors] = std::make_shared<VaultGraphMemo>();
      vault_graph::open(fixture.vault.directory(), optionsFor(processors, memos[processors],
                                                              std::make_shared<ReadRecordingFileSystem>()));
    }
    c.change(fixture);
    const storage_test::OpenOutcome cold =
        storage_test::outcomeOfGraph(*storage_test::quietOpen(fixture.vault.directory()));
    // The memo's first use: the next open, alike for both, on one processor.
    std::map<std::size_t, Seen> seen;
    for (const std::size_t processors : {std::size_t{1}, std::size_t{2}}) {
      storage_test::Processors machine(1);
      auto files = std::make_shared<ReadRecordingFileSystem>();
      const std::shared_ptr<VaultGraph> graph =
          vault_graph::open(fixture.vault.directory(), optionsFor(processors, memos[processors], files));
      std::multiset<std::string> reads = files->transactionReads();
      seen[processors] = {rememberedHashes(*memos[processors], fixture, *files),
                          memos[processors]->rememberedFileCount(), storage_test::outcomeOfGraph(*graph),
                          graph->issues(), std::move(reads)};
    }
    EXPECT_EQ(seen[1].outcome, cold) << storage_test::describe(seen[1].outcome);
    EXPECT_EQ(seen[2].outcome, cold) << storage_test::describe(seen[2].outcome);
    EXPECT_EQ(seen[2].issues, seen[1].issues);
    EXPECT_EQ(seen[2].reads, seen[1].reads);
    EXPECT_EQ(seen[2].remembered, seen[1].remembered);
    EXPECT_EQ(seen[2].rememberedCount, seen[1].rememberedCount);
  }
}

// A new process's lean open of an unchanged vault takes every record as a
// view into its shard's bytes; the shard files rewritten, cut or removed
// while the graph holds those records change nothing the graph gives: its
// transactions and states stay a cold open's, on one processor and on two.
TEST(VerifiedCacheLeanOpen, AGraphHoldingItsShardsBytesIsUnmovedByChangesToTheShardFiles) {
  struct Case {
    const char* name;
    std::function<void(const std::string& shardFile)> change;
  };
  const std::vector<Case> cases{
      {"rewritten with other bytes",
       [](const std::string& file) { writeText(file, std::string(fs::file_size(file), '\x5a')); }},
      {"cut to half", [](const std::string& file) { fs::resize_file(file, fs::file_size(file) / 2); }},
      {"cut to nothing", [](const std::string& file) { fs::resize_file(file, 0); }},
      {"replaced by another shard",
       [](const std::string& file) {
         const std::string shards = file.substr(0, file.size() - 5);
         for (const char* other : {"0", "1", "2", "3", "4", "5", "6", "7"})
           if (shards + other + ".bin" != file && fs::exists(shards + other + ".bin")) {
             fs::copy_file(shards + other + ".bin", file, fs::copy_options::overwrite_existing);
             return;
           }
       }},
      {"removed", [](const std::string& file) { fs::remove(file); }},
  };
  ScratchDirectory scratch;
  LeanCachedVault fixture(scratch.path(), 24);
  addEditChains(fixture.vault);
  fixture.leanOpen();
  const std::shared_ptr<VaultGraph> coldGraph = storage_test::quietOpen(fixture.vault.directory());
  const storage_test::OpenOutcome cold = storage_test::outcomeOfGraph(*coldGraph);
  // A lean open without a cache keeps the lean form of every transaction.
  vault_graph::OpenOptions coldLean = vardle::testkit::realOpenOptions();
  coldLean.timing = false;
  coldLean.lean = true;
  const JsonObject coldTransactions =
      vault_graph::open(fixture.vault.directory(), coldLean)->transactions().trees();
  for (const std::size_t processors : {std::size_t{1}, std::size_t{2}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", processors " + std::to_string(processors));
      const std::string cache = scratch.path() + "/cache-" + std::to_string(processors) + "-" + c.name;
      fs::copy(fixture.cacheDirectory, cache, fs::copy_options::recursive);
      storage_test::Processors machine(processors);
      auto files = std::make_shared<ReadRecordingFileSystem>();
      vault_graph::OpenOptions options = leanOpenOptions(cache, files);
      options.memo = std::make_shared<VaultGraphMemo>();
      const std::shared_ptr<VaultGraph> graph = vault_graph::open(fixture.vault.directory(), options);
      ASSERT_TRUE(graph->issues().empty());
      EXPECT_TRUE(files->transactionReads().empty()) << "every file taken from the shards";
      std::size_t viewing = 0;
      graph->transactions().forEachEncoded(
          [&viewing](const std::string&, const EncodedTransactionPtr& record) {
            if (record->viewsSharedBuffer()) ++viewing;
          });
      EXPECT_EQ(viewing, graph->transactions().size()) << "every record views its shard's bytes";
      EXPECT_TRUE(graph->transactions().trees() == coldTransactions);
      options.memo.reset();
      std::size_t changed = 0;
      for (std::uint32_t shard = 0; shard < verified_cache::kLeanShards; ++shard) {
        const std::string file = cache + "/lean-transactions-" + std::to_string(shard) + ".bin";
        if (!fs::exists(file)) continue;
        c.change(file);
        ++changed;
      }
      EXPECT_GT(changed, 0u);
      EXPECT_TRUE(graph->transactions().trees() == coldTransactions);
      EXPECT_EQ(storage_test::outcomeOfGraph(*graph), cold) << storage_test::describe(cold);
    }
  }
}

// The program's way with a vault of its own: a lean open in a new process
// (its statuses by path filed on the helper while the fast pass starts),
// the caches written from its memo, then commits, each followed by an open
// with the same memo, told what the commit added or not, with the caches
// written again now and then. Every open gives the cold open's outcome, an
// open after no change gives the memo's graph unread, and every clean open
// leaves the status of each listed file behind.
TEST(VerifiedCacheLeanOpen, OpensAfterCommitsContinueTheFirstLeanOpenAsColdOpensGo) {
  testkit::Rng rng(20261225);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    ScratchDirectory scratch;
    LeanCachedVault fixture(scratch.path(), 24);
    fixture.leanOpen();
    storage_test::Processors machine(2);
    auto files = std::make_shared<ReadRecordingFileSystem>();
    vault_graph::OpenOptions options = leanOpenOptions(fixture.cacheDirectory, files);
    options.memo = std::make_shared<VaultGraphMemo>();
    const auto expectColdOutcome = [&](const VaultGraph& graph) {
      const storage_test::OpenOutcome cold =
          storage_test::outcomeOfGraph(*storage_test::quietOpen(fixture.vault.directory()));
      EXPECT_EQ(storage_test::outcomeOfGraph(graph), cold) << storage_test::describe(cold);
      EXPECT_TRUE(graph.issues().empty());
      const OpenRecord* record = options.memo->openRecord();
      ASSERT_NE(record, nullptr);
      for (const std::string& file : fixture.files)
        EXPECT_EQ(record->fileStats.count(fixture.vault.relativePath(file)), 1u) << file;
    };
    std::shared_ptr<VaultGraph> graph = vault_graph::open(fixture.vault.directory(), options);
    EXPECT_TRUE(files->transactionReads().empty()) << "the first open takes every file from the shards";
    expectColdOutcome(*graph);
    options.memo->flushCache(*vardle::FileSystem::posix());
    for (int commit = 0; commit < 6; ++commit) {
      SCOPED_TRACE(commit);
      std::vector<std::string> added;
      for (int n = rng.between(1, 3); n > 0; --n) {
        const Json state = fixture.vault.newDocument(2);
        const Json tx = fixture.vault.commit({testkit::snapshotRevision(state, {}, fixture.vault.author())});
        added.push_back(fixture.vault.transactionPath(tx));
        fixture.files.push_back(added.back());
      }
      vault_graph::OpenOptions reopen = options;
      if (rng.chance(50)) reopen.onlyAddedLooseFiles = added;
      files = std::make_shared<ReadRecordingFileSystem>();
      reopen.fileSystem = options.fileSystem = files;
      graph = vault_graph::open(fixture.vault.directory(), reopen);
      const std::multiset<std::string> reads = files->transactionReads();
      EXPECT_EQ(std::set<std::string>(reads.begin(), reads.end()),
                std::set<std::string>(added.begin(), added.end()))
          << "only what the commit added is read";
      expectColdOutcome(*graph);
      files = std::make_shared<ReadRecordingFileSystem>();
      options.fileSystem = files;
      const std::shared_ptr<VaultGraph> again = vault_graph::open(fixture.vault.directory(), options);
      EXPECT_EQ(again, graph) << "nothing changed: the memo's graph";
      EXPECT_TRUE(files->transactionReads().empty());
      if (rng.chance(50)) options.memo->flushCache(*vardle::FileSystem::posix());
    }
  }
}

// A transaction whose states do not rebuild is forgotten by the verified
// cache, and with it goes its lean entry: it is read and judged again at
// every open.
TEST(VerifiedCacheLeanOpen, ATransactionWithABadStateIsNeverTakenFromTheShards) {
  ScratchDirectory scratch;
  LeanCachedVault fixture(scratch.path());
  Json revision = testkit::snapshotRevision(fixture.vault.newDocument(1), {}, fixture.vault.author());
  revision.mutableObject().set("stateHash", std::string(64, 'a'));
  const std::string bad =
      fixture.vault.transactionPath(fixture.vault.commit({testkit::rehashRevision(revision)}));
  for (int open = 0; open < 2; ++open) {
    auto files = std::make_shared<ReadRecordingFileSystem>();
    const auto graph =
        vault_graph::open(fixture.vault.directory(), leanOpenOptions(fixture.cacheDirectory, files));
    EXPECT_EQ(graph->issues(), std::vector<std::string>{"invalid_state"}) << open;
    EXPECT_GE(files->transactionReads().count(bad), 1u) << open;
  }
}

}  // namespace
}  // namespace vardle
