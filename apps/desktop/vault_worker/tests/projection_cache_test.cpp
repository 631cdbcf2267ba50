/*
 * Checks the files a worker keeps between runs: the facts of the objects, in a full and a recent
 * file, and the orders of lists and tasks. A run reads them, works out what changed and queues
 * saves, which reach the disk only through runPendingSaves. The main method is comparison: the
 * fast readers must give the same result and the same notes as decoding the whole value first, on
 * saved, hand-composed and damaged files. Sorting with a hint is held against a full sort, and a
 * run on damaged files against a run without a cache.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "desktop_vault_worker/graph_projections.h"
#include "desktop_vault_worker/list_orders.h"
#include "desktop_vault_worker/projection_cache.h"
#include "projection_fixture.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/cache/binary_value.h"
#include "vardle_storage/cache/cache_file.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_testkit/vault_generation.h"

using namespace qavro::vault_worker;
using namespace qavro::vault_worker::test;
using vardle::Json;
namespace fs = std::filesystem;

namespace {

vardle::FileSystem& posix() { return *vardle::FileSystem::posix(); }

// A file that is missing or unusable becomes a null Json, so tests ask isObject() to learn whether
// a usable file is there.
Json fileValue(const std::string& path, const vardle::cache_file::Kind& kind) {
  return readCacheValue(posix(), path, kind).value_or(Json());
}

// Sorted so that the result can be compared without regard to the order in which the map stores
// its keys.
std::vector<std::string> objectIdsOf(const Json& value) {
  std::vector<std::string> ids;
  for (const auto& [id, compact] : value["objects"].asObject())
    ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

void touch(const std::string& path) { std::ofstream(path) << "{}"; }

// Both arguments are Json rather than text, so that a test can also write a base of the wrong
// type.
Json projectionMap(Json app, Json base) {
  return Json::object({{"app", app}, {"base", base}, {"objects", Json::object()}});
}

// The facts of generated aggregates of every kind, some changed so that the
// compact form carries what the summary does not give.
FactsMap generatedFacts(std::uint64_t seed, std::size_t perKind) {
  FactsMap facts;
  // States, hashes and changes are drawn from this one generator, so a seed names one fixed map
  // and a failing run can be repeated.
  std::mt19937_64 random(seed);
  for (const auto kind : vardle::testkit::aggregateKinds()) {
    for (std::size_t i = 0; i < perKind; ++i) {
      Json state = vardle::testkit::aggregate(kind, random());
      ObjectInfo info;
      try {
        info = inspectHead(state["id"].asString(), std::string(64, 'a' + static_cast<char>(random() % 6)),
                           state);
      } catch (const vardle::TypeError&) {
        continue;  // generated data the inspector refuses
      }
      if (random() % 4 == 0) info.name = "renamed";
      if (random() % 5 == 0) info.archived = !info.archived;
      // Should two states share an id, the later one replaces the earlier, so the map can hold
      // fewer entries than were generated.
      facts.insert_or_assign(state["id"].asString(), std::move(info));
    }
  }
  return facts;
}

// Has no list of recent ids, since the plain path looks at the full file alone.
struct PlainRead {
  FactsMap objects;
  std::optional<std::string> base;
  CacheNotes unusable;
};

// What reading the full file gives by the plain path: its whole value
// decoded, its shape judged on the value, its facts decoded from the value.
PlainRead plainFullRead(const std::string& folder) {
  PlainRead plain;
  const std::string path = cacheFileIn(folder, kProjectionFile);
  const std::optional<Json> value = readCacheValue(posix(), path, kProjectionKind, &plain.unusable);
  if (!value) return plain;
  // This text is used only if decoding fails below. The checks replace it when the shape or the
  // application version already explains the failure, with the shape first, because asString is
  // asked only of a value known to be text.
  const char* reason = "facts do not decode";
  if (!value->isObject() || !(*value)["app"].isString() || !(*value)["base"].isString() ||
      !(*value)["objects"].isObject())
    reason = "unexpected content";
  else if ((*value)["app"].asString() != kAppVersion)
    reason = "other application version";
  if (std::optional<ProjectionFile> file = projectionFileFromValue(*value)) {
    plain.objects = std::move(file->objects);
    plain.base = std::move(file->base);
  } else {
    plain.unusable.push_back(unusableNote(path, reason));
  }
  return plain;
}

// The plain side ignores the recent file, so this works only in a folder without a usable one. The
// notes are compared too: both paths must reject a file for the same stated reason.
void expectReadsAsThePlainPath(const std::string& folder, const std::string& what) {
  const PlainRead plain = plainFullRead(folder);
  const ProjectionCacheRead read = readProjectionCache(posix(), folder);
  EXPECT_EQ(read.base, plain.base) << what;
  EXPECT_EQ(read.unusable, plain.unusable) << what;
  EXPECT_TRUE(read.objects == plain.objects)
      << what << ": " << read.objects.size() << " vs " << plain.objects.size();
}

// Frames `payload` as a full projection file.
void writeFullPayload(const std::string& folder, std::string_view payload) {
  // The frame is made for the given bytes and is therefore valid, so damage in the payload gets
  // past the frame's checks to the decoder of the value.
  vardle::cache_file::write(posix(), cacheFileIn(folder, kProjectionFile), kProjectionKind, payload, ".tmp");
}

}  // namespace

TEST(ProjectionCacheFiles, FirstRunWritesTheFullFileThenOnlyTheRecentFileWithTheChangedIds) {
  ProjectionVault vault;
  const std::string a = vault.add("document", 11);
  const std::string b = vault.add("document", 12);
  vault.add("person", 13);
  // No run has made the folder yet, so it is created by hand to hold the old files that the first
  // run has to clear away.
  fs::create_directories(vault.cache);
  touch(vault.cache + "/projections.json");
  touch(vault.cache + "/projections-recent.json");
  touch(vault.cache + "/list-order.json");
  touch(vault.cache + "/task-order.json");
  // The same memo goes into each run of this worker, while the fresh worker at the end gets a new
  // one and has to rely on the files.
  const auto memo = std::make_shared<vardle::VaultGraphMemo>();

  GraphProjections worker(quiet());
  worker.run(vault.path(), vault.cache, memo);
  worker.runPendingSaves(vault.cache);
  const Json full = fileValue(vault.cache + "/" + kProjectionFile, kProjectionKind);
  ASSERT_TRUE(full.isObject());
  // Without a full file there is no base to build on, so the first save writes everything at once
  // and no recent file.
  EXPECT_FALSE(fs::exists(vault.cache + "/" + kRecentProjectionFile));
  EXPECT_EQ(full["app"], Json(kAppVersion));
  EXPECT_EQ(full["objects"].size(), vault.graph()->objectIds().size());
  for (const char* legacy :
       {"projections.json", "projections-recent.json", "list-order.json", "task-order.json"})
    EXPECT_FALSE(fs::exists(vault.cache + "/" + legacy)) << legacy;
  EXPECT_TRUE(fs::exists(vault.cache + "/" + kListOrderFile));
  EXPECT_TRUE(fs::exists(vault.cache + "/" + kTaskOrderFile));

  // Nothing changed: nothing inspected, nothing queued.
  worker.run(vault.path(), vault.cache, memo);
  EXPECT_EQ(worker.lastReport().inspectedOneByOne, 0u);
  EXPECT_TRUE(worker.lastReport().changedIds.empty());
  EXPECT_TRUE(worker.lastReport().aggregatePatched);
  EXPECT_FALSE(worker.hasPendingSave(vault.cache));

  vault.editData(a, "title", Json("A2"));
  vault.editData(b, "title", Json("B2"));
  worker.run(vault.path(), vault.cache, memo);
  worker.runPendingSaves(vault.cache);
  const Json recent = fileValue(vault.cache + "/" + kRecentProjectionFile, kRecentProjectionKind);
  ASSERT_TRUE(recent.isObject());
  // The recent file names the full file it adds to. A reader needs this to tell whether the two
  // belong together.
  EXPECT_EQ(recent["base"], full["base"]);
  std::vector<std::string> expected{a, b};
  std::sort(expected.begin(), expected.end());
  // Two titles were edited, so just these two ids are stored, and the full file need not be
  // written again.
  EXPECT_EQ(objectIdsOf(recent), expected);
  EXPECT_EQ(fileValue(vault.cache + "/" + kProjectionFile, kProjectionKind)["base"],
            full["base"]);  // the full file stays

  // A new worker starts warm from both files: the facts equal the ones kept in memory.
  const ProjectionCacheRead read = readProjectionCache(posix(), vault.cache);
  EXPECT_EQ(read.base, std::optional(full["base"].asString()));
  EXPECT_EQ(read.recentIds.size(), 2u);
  EXPECT_EQ(read.objects.at(a).title, std::optional<std::string>("A2"));
  GraphProjections fresh(quiet());
  fresh.run(vault.path(), vault.cache, std::make_shared<vardle::VaultGraphMemo>());
  // Zero inspections show that the facts came from the two files, with the edited titles among
  // them, and not from reading the objects again.
  EXPECT_EQ(fresh.lastReport().inspectedOneByOne, 0u);
  EXPECT_TRUE(fresh.lastReport().changedIds.empty());
}

TEST(ProjectionCacheFiles, ForeignDamagedOrMismatchedFilesReadAsAbsent) {
  vardle::testkit::ScratchDirectory scratch;
  const std::string folder = scratch / "cache";
  createFolders(posix(), folder);
  const std::string full = cacheFileIn(folder, kProjectionFile);
  const std::string recent = cacheFileIn(folder, kRecentProjectionFile);
  FactsMap facts;
  facts["x"] =
      inspectHead("x", std::string(64, 'a'),
                  Json::object({{"id", "x"}, {"kind", "person"}, {"data", Json::object({{"name", "Ada"}})}}));
  ProjectionStore store;
  saveProjectionCache(posix(), folder, facts, store, 1000);
  // The time given to the save becomes the base of the full file, as text. The mismatch below is
  // built on it: the recent file says 999 where 1000 is needed.
  ASSERT_EQ(store.base, std::optional<std::string>("1000"));
  ASSERT_EQ(readProjectionCache(posix(), folder).objects.size(), 1u);

  // A recent file of another base adds nothing.
  writeCacheValue(posix(), recent, kRecentProjectionKind, projectionMap(Json(kAppVersion), Json("999")), {},
                  1);
  const ProjectionCacheRead otherBase = readProjectionCache(posix(), folder);
  EXPECT_TRUE(otherBase.recentIds.empty());
  EXPECT_EQ(otherBase.unusable, CacheNotes{"projections-recent.bin unusable: other base"});

  // One version below the present one, with the same kind name, so that nothing but the version
  // can cause the refusal.
  const vardle::cache_file::Kind olderFormat{kProjectionKind.name, kProjectionFormat - 1, kMaxCacheFileBytes};
  // Each entry breaks one thing and names the exact note it must cause, so a reader that checks in
  // another order or gives a general reason fails.
  const struct {
    const char* name;
    vardle::cache_file::Kind kind;
    Json value;
    const char* note;
  } foreign[] = {
      {"another format", olderFormat, projectionMap(Json(kAppVersion), Json("1")),
       "projections.bin unusable: other format version"},
      {"another kind", kRecentProjectionKind, projectionMap(Json(kAppVersion), Json("1")),
       "projections.bin unusable: other cache kind"},
      {"another app version", kProjectionKind, projectionMap(Json("1.0.1"), Json("1")),
       "projections.bin unusable: other application version"},
      {"a base that is no text", kProjectionKind, projectionMap(Json(kAppVersion), Json(1)),
       "projections.bin unusable: unexpected content"},
      {"facts that do not decode", kProjectionKind,
       Json::object(
           {{"app", kAppVersion}, {"base", "1"}, {"objects", Json::object({{"x", Json::array({1, 2})}})}}),
       "projections.bin unusable: facts do not decode"},
      {"not a map", kProjectionKind, Json::array({1}), "projections.bin unusable: unexpected content"},
  };
  for (const auto& entry : foreign) {
    writeCacheValue(posix(), full, entry.kind, entry.value, {}, 2);
    const ProjectionCacheRead read = readProjectionCache(posix(), folder);
    EXPECT_TRUE(read.objects.empty() && !read.base) << entry.name;
    // The recent file with base 999 is still in the folder, yet a single note is expected: once
    // the full file is unusable, the recent one is not reported.
    EXPECT_EQ(read.unusable, CacheNotes{entry.note}) << entry.name;
  }

  // Damaged bytes: truncated, flipped, empty.
  saveProjectionCache(posix(), folder, facts, store = {}, 3000);
  const std::uintmax_t size = fs::file_size(full);
  vardle::testkit::flipByte(full, size - 3);
  EXPECT_TRUE(readProjectionCache(posix(), folder).objects.empty());
  saveProjectionCache(posix(), folder, facts, store = {}, 4000);
  vardle::testkit::truncateFile(full, size / 2);
  EXPECT_TRUE(readProjectionCache(posix(), folder).objects.empty());
  fs::remove(full);
  // A missing file gives the same empty result as a damaged one.
  EXPECT_TRUE(readProjectionCache(posix(), folder).objects.empty());
}

// Random facts maps, written by the save, read as decoding the whole value
// and reading its facts reads them; so do hand-made files with facts that do
// not decode and with ids stored twice (the last value counts, a failure of
// an earlier one it replaces included).
TEST(ProjectionCacheFiles, TheReadEqualsThePlainDecodeOnRandomFactsAndRepeatedIds) {
  vardle::testkit::ScratchDirectory scratch;
  const std::string folder = scratch / "cache";
  createFolders(posix(), folder);
  std::mt19937_64 random(7);
  // In turn: a key that is no text, a map in place of the array, an array without a key, and flags
  // given as text.
  const std::vector<Json> undecodable = {Json::array({5}), Json::object(), Json::array(),
                                         Json::array({"k", nullptr, "flags"})};
  for (std::uint64_t run = 0; run < 12; ++run) {
    // One to four states of each kind, so small and larger maps take turns.
    const FactsMap facts = generatedFacts(run, 1 + run % 4);
    ProjectionStore store;
    saveProjectionCache(posix(), folder, facts, store, 1000 + static_cast<std::int64_t>(run));
    expectReadsAsThePlainPath(folder, "saved run " + std::to_string(run));
    // Agreement with the plain path is not enough, since both could lose the same fact; here the
    // result must equal the map that was saved.
    EXPECT_TRUE(readProjectionCache(posix(), folder).objects == facts) << run;

    // The same facts composed by hand, some ids twice and some values that
    // do not decode.
    std::vector<std::pair<std::string, Json>> members;
    // In odd runs a bad value may come last for an id, and then the file may be unusable. In even
    // runs the last value of an id is its good one, which the size check at the end builds on.
    const bool spoiled = run % 2 == 1;
    // Begins as an array with just a key and then holds the compact form of the id before. Stored
    // first under a repeated id, it decodes well but belongs elsewhere, so a reader that keeps the
    // first value or mixes the two is found out.
    Json earlier = Json::array({"earlier"});
    for (const auto& [id, info] : facts) {
      const Json compact = info.toCompact(id);
      const Json& bad = undecodable[random() % undecodable.size()];
      // Cases 0 and 1 put a bad or foreign value before the good one. Case 2 puts the bad one
      // last, but in even runs it falls through and stores the good value once.
      switch (random() % 6) {
        case 0:
          members.emplace_back(id, bad);
          members.emplace_back(id, compact);
          break;
        case 1:
          members.emplace_back(id, earlier);
          members.emplace_back(id, compact);
          break;
        case 2:
          if (spoiled) {
            members.emplace_back(id, compact);
            members.emplace_back(id, bad);
            break;
          }
          [[fallthrough]];
        default:
          members.emplace_back(id, compact);
      }
      earlier = compact;
    }
    vardle::binary_value::Composer composer;
    composer.beginMap(3);
    composer.key("app");
    composer.text(kAppVersion);
    composer.key("base");
    composer.text("77");
    composer.key("objects");
    // The count covers members, not different ids: an id stored twice counts twice.
    composer.beginMap(members.size());
    for (const auto& [id, compact] : members) {
      composer.key(id);
      composer.value(compact);
    }
    // The first end closes the map of objects, the second the outer map.
    composer.end();
    composer.end();
    writeFullPayload(folder, composer.finish());
    expectReadsAsThePlainPath(folder, "composed run " + std::to_string(run));
    if (!spoiled) {
      // Repeated ids must merge into one entry, so the size is that of the facts and not of the
      // members written.
      EXPECT_EQ(readProjectionCache(posix(), folder).objects.size(), facts.size()) << run;
    }
  }
}

// A small full file with every byte of its payload changed in turn (framed
// anew, so that the value's own checks meet the change), every cut of its
// payload, and every changed byte and cut of the framed file itself: each
// reads as the plain decode of the whole value reads it.
TEST(ProjectionCacheFiles, EveryChangedByteOrCutOfASmallFileReadsAsThePlainDecode) {
  vardle::testkit::ScratchDirectory scratch;
  const std::string folder = scratch / "cache";
  createFolders(posix(), folder);
  const std::string path = cacheFileIn(folder, kProjectionFile);
  FactsMap facts = generatedFacts(3, 1);
  // The file is written and read several times for each byte of its payload, so the facts are cut
  // to three at most; the size check below guards the same cost.
  while (facts.size() > 3)
    facts.erase(facts.begin());
  ProjectionStore store;
  saveProjectionCache(posix(), folder, facts, store, 5000);
  const vardle::cache_file::Read saved = vardle::cache_file::read(posix(), path, kProjectionKind);
  ASSERT_EQ(saved.outcome, vardle::cache_file::Read::Outcome::read);
  const std::string payload(saved.payload());
  const std::string file(saved.bytes.view());
  ASSERT_LT(payload.size(), 4000u);
  // Counts the changed payloads that the plain path still accepts. If it stayed 0, the test would
  // have compared refusals only.
  std::size_t usable = 0;
  for (std::size_t at = 0; at < payload.size(); ++at) {
    // The masks flip the lowest bit, the highest bit and all bits of the byte: 0x61 becomes 0x60,
    // 0xe1 and 0x9e.
    for (const unsigned char change : {0x01, 0x80, 0xff}) {
      std::string damaged = payload;
      damaged[at] = static_cast<char>(static_cast<unsigned char>(damaged[at]) ^ change);
      writeFullPayload(folder, damaged);
      expectReadsAsThePlainPath(folder,
                                "payload byte " + std::to_string(at) + " ^ " + std::to_string(change));
      if (!plainFullRead(folder).base) continue;
      ++usable;
    }
  }
  EXPECT_GT(usable, 0u);
  for (std::size_t size = 0; size < payload.size(); ++size) {
    // The frame fits the shortened payload, so the decoder of the value has to notice that it ends
    // too early. Sizes run from 0 to one byte short of the whole.
    writeFullPayload(folder, std::string_view(payload).substr(0, size));
    expectReadsAsThePlainPath(folder, "payload cut to " + std::to_string(size));
  }
  // Writes the bytes as they are, without a new frame, so that the damage meets the checks of the
  // frame itself.
  const auto writeRaw = [&](std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  };
  // Steps of 7 here and of 5 for the cuts sample the file instead of trying each position, which
  // saves time.
  for (std::size_t at = 0; at < file.size(); at += 7) {
    std::string damaged = file;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x20);
    writeRaw(damaged);
    expectReadsAsThePlainPath(folder, "file byte " + std::to_string(at));
  }
  for (std::size_t size = 0; size < file.size(); size += 5) {
    writeRaw(std::string_view(file).substr(0, size));
    expectReadsAsThePlainPath(folder, "file cut to " + std::to_string(size));
  }
  writeRaw(file);
  // With the original bytes back in place the facts read as before, so the refusals came from the
  // damage and not from something left in the folder.
  EXPECT_TRUE(readProjectionCache(posix(), folder).objects == facts);
}

// Every cache file of the worker, damaged in every way a cache file can be
// (an unframed file of an earlier build among them): a new worker's run
// drops it, says so in its timing line, and gives what a run without any
// cache gives; its saves write the file anew, and the next worker takes it
// without a word.
TEST(WorkerCacheFiles, ADamagedFileIsDroppedNotedRebuiltAndTheRunEqualsAColdOne) {
  // Each file is paired with its kind, because the damages that write a file anew need the kind's
  // name and version.
  const struct {
    const char* file;
    vardle::cache_file::Kind kind;
  } kinds[] = {{kProjectionFile, kProjectionKind},
               {kRecentProjectionFile, kRecentProjectionKind},
               {kListOrderFile, kListOrderKind},
               {kTaskOrderFile, kTaskOrderKind}};
  // Gets the kind besides the path; damages that work on raw bytes leave it unused.
  struct Damage {
    const char* name;
    std::function<void(const std::string& path, const vardle::cache_file::Kind& kind)> apply;
  };
  // Reads the file while it is still good and encodes its value again. The result is an argument
  // of the write, so it is complete before the file is overwritten.
  const auto payloadOf = [](const std::string& path, const vardle::cache_file::Kind& kind) {
    return vardle::binary_value::encodeBinaryValue(fileValue(path, kind));
  };
  const auto writeBytes = [](const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  };
  const std::vector<Damage> damages{
      {"a flipped byte", [](const std::string& path,
                            const auto&) { vardle::testkit::flipByte(path, fs::file_size(path) - 2); }},
      {"cut short", [](const std::string& path,
                       const auto&) { vardle::testkit::truncateFile(path, fs::file_size(path) * 2 / 3); }},
      {"another format version",
       [&](const std::string& path, const vardle::cache_file::Kind& kind) {
         // The payload stays good and the frame is made for it, so the version alone is wrong.
         writeBytes(path, vardle::cache_file::frame({kind.name, kind.version + 1}, payloadOf(path, kind)));
       }},
      {"the unframed form of earlier builds",
       [&](const std::string& path, const vardle::cache_file::Kind& kind) {
         // Bytes without a frame in front: the value is readable, but the reader must refuse it
         // for the missing frame.
         writeBytes(path, payloadOf(path, kind));
       }},
      {"empty", [](const std::string& path, const auto&) { vardle::testkit::truncateFile(path, 0); }},
      {"a folder in its place",
       [](const std::string& path, const auto&) {
         fs::remove(path);
         // The folder gets content because one that is not empty is not deleted by a plain remove;
         // the save has to deal with it before it can write the file.
         fs::create_directories(path + "/inside");
         touch(path + "/inside/file");
       }},
  };

  // A first worker leaves every file behind: the full file and the orders,
  // then the recent file after an edit.
  ProjectionVault vault;
  const std::string edited = vault.add("document", 41);
  vault.add("document", 42);
  vault.add("person", 43);
  vault.add("project", 44);
  GraphProjections first(quiet());
  first.run(vault.path(), vault.cache, std::make_shared<vardle::VaultGraphMemo>());
  first.runPendingSaves(vault.cache);
  // The edit comes after the full file is on disk, so the second save leaves a recent file beside
  // it and all four files exist for the copies.
  vault.editData(edited, "title", Json("Edited"));
  first.run(vault.path(), vault.cache, std::make_shared<vardle::VaultGraphMemo>());
  first.runPendingSaves(vault.cache);

  vardle::testkit::ScratchDirectory scratch;
  GraphProjections cold(quiet());
  // Runs in a folder that does not exist yet, so nothing cached can flow into the result the other
  // runs are measured by.
  cold.run(vault.path(), scratch / "cold", std::make_shared<vardle::VaultGraphMemo>());
  // Compares what the pointers lead to, the aggregate and the sorted tasks, since the two workers
  // hold separate objects.
  const auto sameAsCold = [&](const GraphProjections& worker) {
    return sameAggregate(*worker.aggregateOf(vault.path()), *cold.aggregateOf(vault.path())) &&
           *worker.sortedTasksOf(vault.path()) == *cold.sortedTasksOf(vault.path());
  };
  const auto runIn = [&](const std::string& folder, std::vector<std::string>& lines) {
    ProjectionEnvironment environment = realEnvironment();
    environment.timing = true;
    // The sink keeps a reference to lines, and the returned worker keeps the sink. The vector must
    // outlive the worker, which the loop ensures by declaring it first.
    environment.timingSink = [&lines](const std::string& line) { lines.push_back(line); };
    auto worker = std::make_unique<GraphProjections>(environment);
    worker->run(vault.path(), folder, std::make_shared<vardle::VaultGraphMemo>());
    return worker;
  };

  int round = 0;
  for (const auto& kind : kinds) {
    for (const Damage& damage : damages) {
      SCOPED_TRACE(std::string(kind.file) + ", " + damage.name);
      // A folder of its own for each pair of file and damage, so that what one case saves cannot
      // repair the next one.
      const std::string folder = scratch / ("case-" + std::to_string(round++));
      fs::copy(vault.cache, folder, fs::copy_options::recursive);
      const std::string path = cacheFileIn(folder, kind.file);
      // Makes sure the copy was usable before the damage, or a file that was never written would
      // pass as a damaged one.
      ASSERT_TRUE(fileValue(path, kind.kind).isObject());
      damage.apply(path, kind.kind);

      std::vector<std::string> lines;
      const auto worker = runIn(folder, lines);
      EXPECT_TRUE(sameAsCold(*worker));
      ASSERT_EQ(lines.size(), 1u);
      // The note has to name the damaged file. Its reason is left open here, since it differs from
      // damage to damage.
      EXPECT_NE(lines[0].find("note=\"" + std::string(kind.file) + " unusable: "), std::string::npos)
          << lines[0];

      worker->runPendingSaves(folder);
      EXPECT_TRUE(fileValue(path, kind.kind).isObject()) << "written anew";
      std::vector<std::string> nextLines;
      const auto next = runIn(folder, nextLines);
      EXPECT_TRUE(sameAsCold(*next));
      ASSERT_EQ(nextLines.size(), 1u);
      // The second worker finds no unusable file, so the first one's saves left nothing broken
      // behind.
      EXPECT_EQ(nextLines[0].find("note="), std::string::npos) << nextLines[0];
    }
  }
}

TEST(ProjectionCacheFiles, MoreThanTwentyThousandRecentIdsWriteANewFullFile) {
  vardle::testkit::ScratchDirectory scratch;
  const std::string folder = scratch / "cache";
  FactsMap facts;
  facts["x"] = inspectHead("x", std::string(64, 'a'), Json::object({{"id", "x"}, {"kind", "term"}}));
  // The store claims a base of "5" though the folder has no full file. The save goes by the store,
  // and the ids it lists need not be in facts either.
  ProjectionStore store{"5", {}};
  for (int i = 0; i < 20000; ++i)
    store.recentIds.insert("id" + std::to_string(i));
  saveProjectionCache(posix(), folder, facts, store, 6000);
  EXPECT_TRUE(fs::exists(cacheFileIn(folder, kRecentProjectionFile)));  // 20000: still the recent file
  EXPECT_FALSE(fs::exists(cacheFileIn(folder, kProjectionFile)));
  // This makes 20001 ids. The limit itself, 20000, still goes to the recent file, and the first id
  // beyond it brings a full one.
  store.recentIds.insert("one more");
  saveProjectionCache(posix(), folder, facts, store, 7000);
  EXPECT_EQ(fileValue(cacheFileIn(folder, kProjectionFile), kProjectionKind)["base"], Json("7000"));
  // The recent file belonged to the old base, so it goes when a full file with a new base is
  // written.
  EXPECT_FALSE(fs::exists(cacheFileIn(folder, kRecentProjectionFile)));
  EXPECT_EQ(store.base, std::optional<std::string>("7000"));
  // The store must move on with the file: new base, no recent ids. Otherwise the next save would
  // count the old ids again.
  EXPECT_TRUE(store.recentIds.empty());
}

TEST(ProjectionCacheFiles, RemovingACacheFolderStaysInsideTheDeviceFolderAndNeverFollowsLinks) {
  vardle::testkit::ScratchDirectory scratch;
  const std::string device = scratch / "device";
  const std::string outside = scratch / "outside";
  fs::create_directories(device + "/graph-cache/v/sub");
  fs::create_directories(outside);
  touch(outside + "/keep");
  touch(device + "/graph-cache/v/sub/file");
  // The link lies inside the folder to be removed and leads out of it. Removal has to delete the
  // link itself and leave the file it leads to.
  fs::create_directory_symlink(outside, device + "/graph-cache/v/link");

  // The third path begins with the device folder's name but leaves it through "..", so comparing
  // the start of the text would not be enough. The device folder itself is refused as well.
  for (const std::string& bad : {outside, device, device + "/../outside", scratch.path()}) {
    EXPECT_THROW(removeCacheFolder(posix(), device, bad), vardle::FileSystemError) << bad;
  }
  removeCacheFolder(posix(), device, device + "/graph-cache/v");
  EXPECT_FALSE(fs::exists(device + "/graph-cache/v"));
  EXPECT_TRUE(fs::exists(outside + "/keep"));
  removeCacheFolder(posix(), device, device + "/graph-cache/v");  // already gone: fine

  // A link on the way down is refused, and what it points at stays.
  fs::create_directory_symlink(outside, device + "/graph-cache/linked");
  // Here the link is a part of the path to remove, not something found inside it. Following it
  // would delete outside/keep.
  EXPECT_THROW(removeCacheFolder(posix(), device, device + "/graph-cache/linked/keep"),
               vardle::FileSystemError);
  EXPECT_TRUE(fs::exists(outside + "/keep"));
}

TEST(ListOrders, SortWithHintAlwaysEqualsTheFullSort) {
  // Gives -1, 0 or 1, where std::sort below takes a plain less-than; both describe the same order.
  const auto byValue = [](const std::string& a, const std::string& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
  };
  // The items are their own keys. The written return type makes this a reference to the argument;
  // without it the lambda would return a copy.
  const auto same = [](const std::string& s) -> const std::string& { return s; };
  // The cases aim at hints that mislead: stale, incomplete, in the wrong order or with repeated
  // keys. A hint may only save work, so the result must be the sorted items whatever it says.
  const struct {
    const char* name;
    std::vector<std::string> items;
    std::vector<std::string> hint;
  } cases[] = {
      {"no hint", {"c", "a", "b"}, {}},
      {"hint in order", {"b", "c", "a"}, {"a", "b", "c"}},
      {"an item the hint lacks", {"d", "a", "c"}, {"a", "c"}},
      {"an item hinted before a smaller one", {"a", "b", "c"}, {"c", "a", "b"}},
      {"a key listed twice", {"a", "b"}, {"b", "a", "b"}},
      {"two equal items", {"b", "a", "b"}, {"b", "a"}},
      {"hint of vanished items", {"x", "y"}, {"q", "y", "r", "x"}},
  };
  for (const auto& entry : cases) {
    std::vector<std::string> expected = entry.items;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sortWithHint(entry.items, &entry.hint, same, byValue), expected) << entry.name;
  }
  // Without a hint the same list comes back sorted.
  std::vector<std::string> plain{"b", "a"};
  // The cast gives the null hint its pointer type, which a bare nullptr does not carry.
  EXPECT_EQ(
      sortWithHint(std::move(plain), static_cast<const std::vector<std::string>*>(nullptr), same, byValue),
      (std::vector<std::string>{"a", "b"}));
}

// Random lists against the full sort: a previous order with a few items
// moved, renamed, added or dropped (the path that keeps items in place), and
// shuffled lists with duplicates (the path through the hint's table).
TEST(ListOrders, SortWithHintEqualsTheFullSortOnRandomLists) {
  const auto byValue = [](const std::string& a, const std::string& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
  };
  const auto same = [](const std::string& s) -> const std::string& { return s; };
  std::mt19937 rng(20261217);
  // Six letters times 40 numbers make 240 words, and a list draws up to 59 of them, so repeated
  // items turn up without being asked for.
  const auto word = [&] {
    return std::string(1, static_cast<char>('a' + rng() % 6)) + std::to_string(rng() % 40);
  };
  for (int round = 0; round < 400; ++round) {
    std::vector<std::string> hint;
    const std::size_t size = rng() % 60;
    for (std::size_t i = 0; i < size; ++i)
      hint.push_back(word());
    std::sort(hint.begin(), hint.end());
    std::vector<std::string> items = hint;
    switch (round % 3) {
      case 0:  // a few changes to the previous order
        // Up to three changes, about a third of them removals and the rest replacements. The loop
        // also stops when the list has run empty, since no position could be drawn from it.
        for (int change = static_cast<int>(rng() % 4); change > 0 && !items.empty(); --change) {
          const std::size_t at = rng() % items.size();
          if (rng() % 3 == 0)
            items.erase(items.begin() + static_cast<std::ptrdiff_t>(at));
          else
            items[at] = word();
        }
        // Half of these rounds also get an item at the end that is most likely out of order there.
        if (rng() % 2 == 0) items.push_back(word());
        break;
      case 1:  // another order altogether
        std::shuffle(items.begin(), items.end(), rng);
        break;
      default:  // a hint that lists keys twice and items it never saw
        hint.insert(hint.begin(), hint.begin(), hint.begin() + static_cast<std::ptrdiff_t>(hint.size() / 2));
        // The hint most likely lacks this word, so the sort has to place it without help.
        items.push_back(word());
        std::shuffle(items.begin(), items.end(), rng);
        break;
    }
    std::vector<std::string> expected = items;
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(sortWithHint(items, &hint, same, byValue), expected) << "round " << round;
  }
}

TEST(ListOrders, TaskRowsSortAndBisectByUtf16CodeUnits) {
  // U+1F600 is D83D DE00 in UTF-16, below U+E000; its UTF-8 bytes sort above.
  const std::string emoji = "\xF0\x9F\x98\x80";
  // The UTF-8 forms of the three titles start with F0, EE and EF, so sorting by bytes would put
  // the emoji last. By UTF-16 units it comes before both others.
  const std::string privateUse = "\xEE\x80\x80";
  const std::string lastBmp = "\xEF\xBF\xBD";
  std::vector<vardle::TaskProjection> rows;
  for (const auto& [title, id] : std::vector<std::pair<std::string, std::string>>{
           {lastBmp, "t1"}, {privateUse, "t2"}, {emoji, "t3"}, {emoji, "t0"}, {"a", "t4"}}) {
    vardle::TaskProjection row;
    row.title = title;
    row.taskId = id;
    rows.push_back(row);
  }
  const auto sorted = sortTasksWithHint(rows, nullptr);
  std::vector<std::string> ids;
  for (const auto& row : sorted)
    ids.push_back(row.taskId);
  // "a" comes first. The two emoji rows have equal titles and are ordered by taskId, t0 before t3,
  // and the two titles above them follow.
  EXPECT_EQ(ids, (std::vector<std::string>{"t4", "t0", "t3", "t2", "t1"}));

  // Each row is taken out and put back. The list must come out as it was, so both steps have to
  // find the same position, also between the two rows with equal titles.
  for (const auto& removed : rows) {
    auto copy = sorted;
    applyTaskDelta(copy, {removed}, {});
    EXPECT_EQ(copy.size(), sorted.size() - 1) << removed.taskId;
    auto again = copy;
    applyTaskDelta(again, {}, {removed});
    EXPECT_EQ(again, sorted) << removed.taskId;
  }
  // A removed row that is not at its position removes nothing.
  auto copy = sorted;
  // Has the title of two existing rows but an id that neither has, so the search ends beside them;
  // the delta must not delete a neighbour in its place.
  vardle::TaskProjection stranger;
  stranger.title = emoji;
  stranger.taskId = "zz";
  applyTaskDelta(copy, {stranger}, {});
  EXPECT_EQ(copy, sorted);
}

// Random deltas over random rows: dropping the rows a delta removes and adds
// unchanged never changes what applying it gives.
TEST(ListOrders, DroppingUnchangedRowsOfADeltaKeepsItsResult) {
  std::mt19937 random(35);
  auto rowOf = [](int task, int title) {
    vardle::TaskProjection row;
    row.taskId = "t" + std::to_string(task);
    row.title = "title " + std::to_string(title);
    return row;
  };
  for (int round = 0; round < 200; ++round) {
    std::vector<vardle::TaskProjection> rows, removed, added;
    for (int task = 0; task < 30; ++task) {
      const auto row = rowOf(task, static_cast<int>(random() % 5));
      rows.push_back(row);
      // About one row in three enters the delta. Three quarters of those are added again, and of
      // these about half are the very same row.
      if (random() % 3 != 0) continue;
      removed.push_back(row);
      if (random() % 4 != 0)
        added.push_back(random() % 2 ? row : rowOf(task, static_cast<int>(random() % 5)));
    }
    // The id is 100 or more, outside the 0 to 29 used above, so this is a row that nothing in
    // removed matches.
    if (random() % 2) added.push_back(rowOf(100 + round, 1));  // a new task
    // The rows of the two lists no longer stand side by side, so dropUnchangedRows has to match
    // them by content and not by position.
    std::shuffle(added.begin(), added.end(), random);
    // applyTaskDelta finds positions by halving, so it needs a sorted list to start from.
    rows = sortTasksWithHint(std::move(rows), nullptr);
    auto whole = rows;
    applyTaskDelta(whole, removed, added);
    // Taken before the call, because dropUnchangedRows shortens both lists in place.
    const std::size_t removedBefore = removed.size();
    dropUnchangedRows(removed, added);
    auto dropped = rows;
    applyTaskDelta(dropped, removed, added);
    EXPECT_EQ(dropped, whole) << "round " << round;
    // No row may be left in both lists, or the delta would still remove and add the same thing.
    for (const auto& row : removed)
      EXPECT_EQ(std::count(added.begin(), added.end(), row), 0) << "round " << round;
    if (removedBefore > 0 && whole == rows) {
      // A delta that changed nothing has to vanish altogether, so that a caller can tell from two
      // empty lists that there is nothing to do.
      EXPECT_TRUE(removed.empty() && added.empty()) << "round " << round;
    }
  }
}

TEST(ListOrders, OrderFilesOfAnotherFormatOrShapeAreIgnoredAndRewritten) {
  ProjectionVault vault;
  vault.add("person", 21);
  vault.add("project", 22);
  GraphProjections worker(quiet());
  worker.run(vault.path(), vault.cache, std::make_shared<vardle::VaultGraphMemo>());
  worker.runPendingSaves(vault.cache);
  const auto saved = loadListOrders(posix(), vault.cache);
  ASSERT_TRUE(saved);
  // What was read back is compared with the orders that the worker still holds in memory.
  EXPECT_TRUE(sameOrders(*saved, worker.aggregateOf(vault.path())->orders()));
  ASSERT_TRUE(loadTaskOrder(posix(), vault.cache));

  // Same orders in a new worker: nothing queued.
  GraphProjections warm(quiet());
  warm.run(vault.path(), vault.cache, std::make_shared<vardle::VaultGraphMemo>());
  // The orders from disk agree with the ones worked out anew, so there is nothing to save.
  EXPECT_FALSE(warm.hasPendingSave(vault.cache));

  const Json value = fileValue(cacheFileIn(vault.cache, kListOrderFile), kListOrderKind);
  Json badList = value;
  // A number among the ids spoils one list; the whole value must then be refused, not just that
  // list.
  badList.mutableObject().set("people", Json::array({1}));
  Json badMembers = value;
  badMembers.mutableObject().set("byEntity", Json::object({{"p", Json("x")}}));
  const vardle::cache_file::Kind format2{kListOrderKind.name, 2, kMaxCacheFileBytes};
  for (const auto& [kind, bad] :
       std::vector<std::pair<vardle::cache_file::Kind, Json>>{{format2, value},
                                                              {kListOrderKind, badList},
                                                              {kListOrderKind, badMembers},
                                                              {kListOrderKind, Json::array()}}) {
    // The first entry has a good value under another version, so the value alone would decode;
    // only the frame gives it away.
    if (kind.version == kListOrderKind.version) {
      EXPECT_FALSE(listOrdersFromValue(bad)) << bad.dump();
    }
    writeCacheValue(posix(), cacheFileIn(vault.cache, kListOrderFile), kind, bad, {}, 1);
    CacheNotes notes;
    EXPECT_FALSE(loadListOrders(posix(), vault.cache, &notes)) << bad.dump();
    // One note for each refusal, and none for the task order file, which this call does not read.
    EXPECT_EQ(notes.size(), 1u) << bad.dump();
    GraphProjections again(quiet());
    again.run(vault.path(), vault.cache, std::make_shared<vardle::VaultGraphMemo>());
    // The refused file leaves the worker without stored orders, so it queues a save even though
    // the vault did not change.
    EXPECT_TRUE(again.hasPendingSave(vault.cache));
    again.runPendingSaves(vault.cache);
    EXPECT_TRUE(loadListOrders(posix(), vault.cache));
  }
  EXPECT_FALSE(taskOrderFromValue(Json::object({{"order", Json::array({3})}})));
  EXPECT_FALSE(taskOrderFromValue(Json::array()));
}

namespace {

// Random ids, a few of them repeated, some not ASCII.
IdList randomIds(std::mt19937_64& random, std::size_t most) {
  IdList ids;
  // Zero is possible, so empty lists are covered. The numbers come from about twice as many values
  // as the longest list has ids, which makes some repeat.
  const std::size_t count = random() % (most + 1);
  for (std::size_t i = 0; i < count; ++i)
    ids.push_back((random() % 5 == 0 ? "ä-" : "id-") + std::to_string(random() % (2 * most + 1)));
  return ids;
}

ListOrders randomOrders(std::mt19937_64& random) {
  SharedIds lists[5];
  for (SharedIds& list : lists)
    list = std::make_shared<const IdList>(randomIds(random, 12));
  // Up to five draws from eight names; a name drawn twice replaces its list, so there can be fewer
  // containers than draws.
  IdListMap members;
  const std::size_t containers = random() % 6;
  for (std::size_t i = 0; i < containers; ++i)
    members.insert_or_assign("c-" + std::to_string(random() % 8), randomIds(random, 5));
  return ListOrders{lists[0], lists[1], lists[2],
                    lists[3], lists[4], std::make_shared<const IdListMap>(std::move(members))};
}

// What loading an order file gives by the plain path: its whole value
// decoded and judged on the value.
template <typename Decode>
auto plainOrderRead(const std::string& path, const vardle::cache_file::Kind& kind, CacheNotes& notes,
                    Decode decode) -> decltype(decode(Json())) {
  // A file that cannot be read gets its note from readCacheValue, one with the wrong shape gets it
  // below. A refused file thus ends with one note, as the fast reader has to report it.
  const std::optional<Json> value = readCacheValue(posix(), path, kind, &notes);
  if (!value) return std::nullopt;
  auto decoded = decode(*value);
  if (!decoded) notes.push_back(unusableNote(path, "unexpected content"));
  return decoded;
}

// Both order files are checked on each call, so damage to one also shows whether the other still
// reads as before.
void expectOrdersReadAsThePlainPath(const std::string& folder, const std::string& what) {
  CacheNotes plainNotes, notes;
  const auto plain =
      plainOrderRead(cacheFileIn(folder, kListOrderFile), kListOrderKind, plainNotes, listOrdersFromValue);
  const auto read = loadListOrders(posix(), folder, &notes);
  // An ASSERT, because the next step may look into both results only if both are there or both are
  // missing.
  ASSERT_EQ(read.has_value(), plain.has_value()) << what;
  if (read) {
    EXPECT_TRUE(sameOrders(*read, *plain)) << what;
  }
  EXPECT_EQ(notes, plainNotes) << what;
  CacheNotes plainTaskNotes, taskNotes;
  const auto plainTasks =
      plainOrderRead(cacheFileIn(folder, kTaskOrderFile), kTaskOrderKind, plainTaskNotes, taskOrderFromValue);
  EXPECT_EQ(loadTaskOrder(posix(), folder, &taskNotes), plainTasks) << what;
  EXPECT_EQ(taskNotes, plainTaskNotes) << what;
}

// Each key with its value, in order, a repeated key each time.
void putMembers(vardle::binary_value::Composer& composer,
                const std::vector<std::pair<std::string, Json>>& members) {
  // The caller opens the map with the number of members and closes it. Repeated keys are written
  // as often as they occur, which a Json object could not express.
  for (const auto& [key, value] : members) {
    composer.key(key);
    composer.value(value);
  }
}

// A value that no order decodes as a list of ids, or as a map of them.
Json notIds(std::mt19937_64& random) {
  // The last choice begins with a good id and fails at the second entry, so a reader has to give
  // up a list it has already begun to fill.
  const Json choices[] = {Json::array({3}), Json("x"), Json::object(), Json(), Json::array({"a", nullptr})};
  return choices[random() % std::size(choices)];
}

}  // namespace

// Random orders written and read back equal what was written; files composed
// by hand with keys and containers stored twice (the value that does not
// decode before or after the one that does), missing and extra keys, and
// every changed byte and cut of a small file, read as the plain decode of the
// whole value reads them.
TEST(ListOrders, OrderFilesReadBackAndReadAsThePlainDecodeOnRandomAndDamagedFiles) {
  vardle::testkit::ScratchDirectory scratch;
  const std::string folder = scratch / "cache";
  createFolders(posix(), folder);
  std::mt19937_64 random(11);
  const std::string listPath = cacheFileIn(folder, kListOrderFile);
  const std::string taskPath = cacheFileIn(folder, kTaskOrderFile);
  for (int run = 0; run < 40; ++run) {
    const ListOrders orders = randomOrders(random);
    const IdList taskOrder = randomIds(random, 30);
    saveListOrders(posix(), folder, orders, 100 + run);
    saveTaskOrder(posix(), folder, taskOrder, 100 + run);
    const auto read = loadListOrders(posix(), folder);
    ASSERT_TRUE(read) << run;
    // The round trip is checked against the orders themselves, before both readers are compared
    // with each other.
    EXPECT_TRUE(sameOrders(*read, orders)) << run;
    EXPECT_EQ(loadTaskOrder(posix(), folder), taskOrder) << run;
    expectOrdersReadAsThePlainPath(folder, "saved run " + std::to_string(run));

    // Composed by hand.
    const std::pair<const char*, const SharedIds*> lists[] = {{"people", &orders.people},
                                                              {"projects", &orders.projects},
                                                              {"topics", &orders.topics},
                                                              {"terms", &orders.terms},
                                                              {"savedViews", &orders.savedViews}};
    std::vector<std::pair<std::string, Json>> members;
    for (const auto& [name, list] : lists) {
      const Json key(name);
      const Json ids((vardle::JsonArray((*list)->begin(), (*list)->end())));
      // Case 0 stores the bad value first, case 1 the good one first. Case 2 leaves the key out
      // one time in four and otherwise stores it normally.
      switch (random() % 6) {
        case 0:
          members.emplace_back(key.asString(), notIds(random));
          members.emplace_back(key.asString(), ids);
          break;
        case 1:
          members.emplace_back(key.asString(), ids);
          members.emplace_back(key.asString(), notIds(random));
          break;
        case 2:
          if (random() % 4 == 0) break;  // missing
          [[fallthrough]];
        default:
          members.emplace_back(key.asString(), ids);
      }
    }
    // An unknown key whose value fits no list: whether that matters is decided by the plain
    // decode, not by this test.
    if (random() % 3 == 0) members.emplace_back("extra", notIds(random));
    std::vector<std::pair<std::string, Json>> containers;
    for (const auto& [container, ids] : *orders.byEntity) {
      const Json list((vardle::JsonArray(ids.begin(), ids.end())));
      switch (random() % 8) {
        case 0:
          containers.emplace_back(container, notIds(random));
          containers.emplace_back(container, list);
          break;
        case 1:
          containers.emplace_back(container, list);
          containers.emplace_back(container, notIds(random));
          break;
        default:
          containers.emplace_back(container, list);
      }
    }
    // Keys come in any order, and the two values of a repeated key may swap places. The containers
    // are not shuffled and keep the order chosen above.
    std::shuffle(members.begin(), members.end(), random);
    vardle::binary_value::Composer composer;
    // One more than the members, for byEntity, which is written after them in both branches below.
    composer.beginMap(members.size() + 1);
    putMembers(composer, members);
    composer.key("byEntity");
    // One file in ten has something other than the composed map under byEntity.
    if (random() % 10 == 0) {
      composer.value(notIds(random));
    } else {
      composer.beginMap(containers.size());
      putMembers(composer, containers);
      composer.end();
    }
    composer.end();
    vardle::cache_file::write(posix(), listPath, kListOrderKind, composer.finish(), ".tmp");
    const Json order((vardle::JsonArray(taskOrder.begin(), taskOrder.end())));
    std::vector<std::pair<std::string, Json>> taskMembers;
    // The bad order comes before the good one, after it, or under another key; the default is a
    // plain good file.
    switch (random() % 4) {
      case 0:
        taskMembers = {{"order", notIds(random)}, {"order", order}};
        break;
      case 1:
        taskMembers = {{"order", order}, {"order", notIds(random)}};
        break;
      case 2:
        taskMembers = {{"extra", notIds(random)}, {"order", order}};
        break;
      default:
        taskMembers = {{"order", order}};
    }
    vardle::binary_value::Composer tasks;
    tasks.beginMap(taskMembers.size());
    putMembers(tasks, taskMembers);
    tasks.end();
    vardle::cache_file::write(posix(), taskPath, kTaskOrderKind, tasks.finish(), ".tmp");
    // The list file and the task file were both composed anew in this run, so one call covers the
    // two.
    expectOrdersReadAsThePlainPath(folder, "composed run " + std::to_string(run));
  }

  // Every changed byte and cut of small files.
  std::mt19937_64 small(5);
  ListOrders orders = randomOrders(small);
  saveListOrders(posix(), folder, orders, 9);
  saveTaskOrder(posix(), folder, randomIds(small, 6), 9);
  // One file is damaged at a time while the other stays good.
  for (const auto& [path, kind] :
       {std::pair{listPath, kListOrderKind}, std::pair{taskPath, kTaskOrderKind}}) {
    const vardle::cache_file::Read saved = vardle::cache_file::read(posix(), path, kind);
    ASSERT_EQ(saved.outcome, vardle::cache_file::Read::Outcome::read);
    const std::string payload(saved.payload());
    // The payload is written and both files are read three times for each of its bytes, so its
    // length is bounded to keep the test quick.
    ASSERT_LT(payload.size(), 3000u);
    for (std::size_t at = 0; at < payload.size(); ++at) {
      for (const unsigned char change : {0x01, 0x80, 0xff}) {
        std::string damaged = payload;
        damaged[at] = static_cast<char>(static_cast<unsigned char>(damaged[at]) ^ change);
        // The frame is written anew for the changed payload, so the reader of the value meets the
        // change instead of the frame's checks.
        vardle::cache_file::write(posix(), path, kind, damaged, ".tmp");
        expectOrdersReadAsThePlainPath(folder, path + " byte " + std::to_string(at));
      }
    }
    // Shortened payloads inside a fitting frame, from nothing up to one byte short.
    for (std::size_t size = 0; size < payload.size(); ++size) {
      vardle::cache_file::write(posix(), path, kind, std::string_view(payload).substr(0, size), ".tmp");
      expectOrdersReadAsThePlainPath(folder, path + " cut to " + std::to_string(size));
    }
    // Puts the good payload back, so that the next file is damaged beside an intact one.
    vardle::cache_file::write(posix(), path, kind, payload, ".tmp");
  }
}
