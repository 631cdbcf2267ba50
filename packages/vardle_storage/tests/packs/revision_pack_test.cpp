/*
 * Tests the revision pack writer and reader: a set of loose transaction files becomes one ZIP
 * named by its own SHA-256, and reading it back checks the archive, the manifest in pack.json and
 * then the transactions. The writer tests build small vaults in scratch directories and compare
 * bytes, file names and error texts. The crafted-archive tests share one pristine pack of two
 * transactions, which they copy and patch at known ZIP offsets, or they encode new archives with a
 * manifest that can disagree with the contents. Expected errors are compared as exact message
 * texts, so a row also fixes which check reports first when an input breaks several rules.
 */
#include "vardle_storage/packs/revision_pack.h"
#include "vardle_storage/vault_messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "filesystem_test_support.h"
#include "graph/transaction_reader.h"
#include "pack_test_support.h"
#include "packs/zip_archive.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/digest.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json_reader.h"
#include "vardle_domain/json_text.h"
#include "writer_test_support.h"

namespace vardle {
namespace {

namespace fs = std::filesystem;
using storage_test::failureOf;
using storage_test::fileText;
using storage_test::PackableVault;
using storage_test::ScratchDirectory;

using storage_test::posix;

TEST(RevisionPackWriter, SameTransactionsGiveTheSameBytesAndName) {
  ScratchDirectory first, second;
  PackableVault a(first.path(), 5), b(second.path(), 5);
  // The second vault gets its sources in reverse order, so equal bytes show that the order of the
  // arguments does not reach the archive. Both fixtures must produce the same vault id and
  // transactions from the same count, or the comparison would fail for another reason.
  std::vector<std::string> reversed(b.files.rbegin(), b.files.rend());
  const std::string packA =
      revision_pack::writeRevisionPack(posix(), first.path(), a.vault.vaultId(), a.files, a.validated);
  const std::string packB =
      revision_pack::writeRevisionPack(posix(), second.path(), b.vault.vaultId(), reversed, b.validated);
  EXPECT_EQ(fs::path(packA).filename(), fs::path(packB).filename());
  EXPECT_EQ(fileText(packA), fileText(packB));
  // The file name without its extension is the lower-level proof: it must equal the SHA-256 of the
  // bytes on disk, which is what lets the reader detect a renamed pack.
  EXPECT_EQ(fs::path(packA).stem().string(), digest::sha256Hex(fileText(packA)));
  // A second write finds the pack, checks it and leaves no staging behind.
  EXPECT_EQ(revision_pack::writeRevisionPack(posix(), first.path(), a.vault.vaultId(), a.files, a.validated),
            packA);
  // The staging directory has to exist here as well as be empty, because fs::is_empty throws on a
  // missing path.
  EXPECT_TRUE(fs::is_empty(first / "staging"));
}

TEST(RevisionPackWriter, PackReadsBackAsTheLooseFilesInIdOrder) {
  ScratchDirectory scratch;
  PackableVault fixture(scratch.path(), 6);
  const std::string pack = revision_pack::writeRevisionPack(posix(), scratch.path(), fixture.vault.vaultId(),
                                                            fixture.files, fixture.validated);
  const auto bytes = revision_pack::readRevisionPackBytes(posix(), pack, fixture.vault.vaultId());
  ASSERT_EQ(bytes.size(), fixture.files.size());
  // The elements are pairs of id and content, so sorting compares the id first. With distinct ids
  // this checks id order alone.
  EXPECT_TRUE(std::is_sorted(bytes.begin(), bytes.end()));
  for (const auto& [id, content] : bytes)
    EXPECT_EQ(content, fileText(fixture.vault.looseDirectory() + "/" + id + ".json"));
  const auto records = revision_pack::readRevisionPack(posix(), pack, fixture.vault.vaultId());
  // Both read functions must return the same order for this to hold: the first parsed record is
  // looked up under the id of the first raw entry.
  EXPECT_EQ(records.front(), fixture.validated.get(bytes.front().first));
}

TEST(RevisionPackWriter, UnzipAcceptsAWrittenPack) {
  if (!fs::exists("/usr/bin/unzip")) GTEST_SKIP() << "unzip is not installed";
  ScratchDirectory scratch;
  PackableVault fixture(scratch.path(), 3);
  const std::string pack = revision_pack::writeRevisionPack(posix(), scratch.path(), fixture.vault.vaultId(),
                                                            fixture.files, fixture.validated);
  // An independent tool tests the archive: unzip -t inflates the members and compares their CRCs
  // without extracting them, and exits with 0 when nothing is wrong. The single quotes guard
  // spaces in the scratch path, but a path holding a single quote would break the command.
  EXPECT_EQ(std::system(("/usr/bin/unzip -tqq '" + pack + "' >/dev/null 2>&1").c_str()), 0);
}

TEST(RevisionPackWriter, RefusesSourcesItCannotVouchFor) {
  ScratchDirectory scratch;
  PackableVault fixture(scratch.path(), 2);
  const std::string& vaultId = fixture.vault.vaultId();
  // Holds vault id and validated records fixed, so a case that goes through this lambda varies the
  // source list only. The two cases that need another vault id or other hashes call the writer
  // directly.
  const auto write = [&](std::vector<std::string> sources) {
    revision_pack::writeRevisionPack(posix(), scratch.path(), vaultId, std::move(sources), fixture.validated);
  };
  const std::string link = scratch / "link.json";
  fs::create_symlink(fixture.files[0], link);
  // A copy of the validated records in which the second transaction carries another well-formed
  // digest. The file on disk stays as it was, so the writer must notice that file and validated
  // record disagree.
  JsonObject otherHashes = fixture.validated;
  Json changed = fixture.validated.get(fs::path(fixture.files[1]).stem().string());
  changed.mutableObject().set("transactionHash", digest::sha256Hex("another"));
  otherHashes.set(fs::path(fixture.files[1]).stem().string(), changed);

  EXPECT_EQ(failureOf([&] { write({}); }), vault_messages::kInvalidPackTransactionCount);
  // The count is refused at both ends, 0 and 1025. The long list repeats one file, yet the
  // expected text is about the count, so the count has to be checked before the duplicates are
  // noticed.
  EXPECT_EQ(failureOf([&] { write(std::vector<std::string>(1025, fixture.files[0])); }),
            vault_messages::kInvalidPackTransactionCount);
  // The link points to a genuine source file, so only its being a link can cause the refusal.
  EXPECT_EQ(failureOf([&] { write({link}); }), vault_messages::kPackSourceNotRegular);
  EXPECT_EQ(failureOf([&] {
              write({fixture.files[0], fixture.files[0]});
            }),
            vault_messages::kPackSourceDiffers);
  EXPECT_EQ(failureOf([&] {
              revision_pack::writeRevisionPack(posix(), scratch.path(), vaultId, fixture.files, otherHashes);
            }),
            vault_messages::kPackSourceDiffers);
  EXPECT_EQ(failureOf([&] {
              revision_pack::writeRevisionPack(posix(), scratch.path(),
                                               "22222222-2222-4222-8222-222222222222", fixture.files,
                                               fixture.validated);
            }),
            vault_messages::kPackSourceDiffers);
  // The packs directory may be missing or may exist empty. What must not happen is that a refused
  // write leaves something in it.
  EXPECT_FALSE(fs::exists(scratch / "revisions/packs") && !fs::is_empty(scratch / "revisions/packs"));
}

TEST(RevisionPackWriter, AnExistingPackWithOtherBytesIsNeverRewritten) {
  ScratchDirectory scratch;
  PackableVault fixture(scratch.path(), 2);
  const std::string pack = revision_pack::writeRevisionPack(posix(), scratch.path(), fixture.vault.vaultId(),
                                                            fixture.files, fixture.validated);
  // The damage changes the content but not the file name, so the next write of the same
  // transactions arrives at the name of the damaged file. It must report the difference and leave
  // those bytes alone, which the last comparison confirms.
  testkit::flipByte(pack, 40);
  const std::string damaged = fileText(pack);
  EXPECT_EQ(failureOf([&] {
              revision_pack::writeRevisionPack(posix(), scratch.path(), fixture.vault.vaultId(),
                                               fixture.files, fixture.validated);
            }),
            vault_messages::kExistingPackDiffers);
  EXPECT_EQ(fileText(pack), damaged);
}

TEST(RevisionPackReader, NameAndFileChecks) {
  ScratchDirectory scratch;
  PackableVault fixture(scratch.path(), 2);
  const std::string& vaultId = fixture.vault.vaultId();
  const std::string pack =
      revision_pack::writeRevisionPack(posix(), scratch.path(), vaultId, fixture.files, fixture.validated);
  // The new name has the right form, a digest with .zip, but it is the digest of other text. The
  // content is an intact copy, so only the comparison of name and content can fail.
  const std::string renamed = scratch / (digest::sha256Hex("x") + ".zip");
  fs::copy_file(pack, renamed);
  EXPECT_EQ(failureOf([&] { revision_pack::readRevisionPack(posix(), renamed, vaultId); }),
            vault_messages::kPackFilenameHashMismatch);
  // The same bytes under a .tmp name are accepted, so the digest comparison does not apply to this
  // name. A pack can thus be read before it has its final name.
  const std::string plain = scratch / "bundle.tmp";
  fs::copy_file(pack, plain);
  EXPECT_EQ(revision_pack::readRevisionPack(posix(), plain, vaultId).size(), 2u);
  // The name "link" is no digest either, so the expected text also fixes the order: the file type
  // is refused before the name is compared.
  const std::string link = scratch / "link.zip";
  fs::create_symlink(pack, link);
  EXPECT_EQ(failureOf([&] { revision_pack::readRevisionPack(posix(), link, vaultId); }),
            vault_messages::kPackNotRegular);
  EXPECT_EQ(failureOf([&] {
              revision_pack::readRevisionPack(posix(), pack, "22222222-2222-4222-8222-222222222222");
            }),
            vault_messages::kPackOfAnotherVault);
}

// --- Crafted archives ---------------------------------------------------------

void put16(std::string& bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<char>(value & 0xff);
  bytes[at + 1] = static_cast<char>((value >> 8) & 0xff);
}
// Low half first, then high half. The link mode 0120777 is 0xA1FF, so shifted left by 16 it is
// stored as 00 00 FF A1.
void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  put16(bytes, at, value & 0xffff);
  put16(bytes, at + 2, value >> 16);
}
std::uint32_t get16(const std::string& bytes, std::size_t at) {
  // The casts to unsigned char matter where char is signed: a byte 0xff would otherwise widen to
  // -1 and set all the upper bits of the result.
  return static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8);
}
std::uint32_t get32(const std::string& bytes, std::size_t at) {
  return get16(bytes, at) | (get16(bytes, at + 2) << 16);
}

// Where the records of a pack written without comments and extras lie.
struct Layout {
  // Needs at least 22 bytes, the size of an end record without a comment; a shorter string would
  // wrap the unsigned subtraction. The directory start is read at end + 16, and each step skips a
  // 46-byte header plus its name. With pack.json (9 characters) and two transaction paths (54
  // each) the headers start 0, 55 and 155 bytes into the directory.
  explicit Layout(const std::string& bytes) : end(bytes.size() - 22) {
    for (std::size_t at = get32(bytes, end + 16); at < end; at += 46 + get16(bytes, at + 28))
      central.push_back(at);
  }
  // Offset 42 of a central header holds the position of the member's local header. The bytes are
  // passed in again because a patch may have changed them since the layout was taken.
  std::size_t local(const std::string& bytes, std::size_t member) const {
    return get32(bytes, central[member] + 42);
  }
  // Compressed data follows the 30-byte local header and its name, whose length is at offset 26.
  // For a transaction that is 30 + 54 = 84 bytes in. An extra field would shift the data and is
  // not counted here.
  std::size_t data(const std::string& bytes, std::size_t member) const {
    return local(bytes, member) + 30 + get16(bytes, local(bytes, member) + 26);
  }
  std::size_t end;
  std::vector<std::size_t> central;  // pack.json, then the transactions
};

// The largest size a single member may declare: the rows below expect one byte more to be refused
// as an unsafe entry, while exactly this value gets as far as the check of the total.
constexpr std::uint32_t k64MiB = 67'108'864;

// A pack of two transactions (three members), built once.
struct CraftedArchives : ::testing::Test {
  static void SetUpTestSuite() {
    scratch = new ScratchDirectory;
    fixture = new PackableVault(scratch->path(), 2);
    // Tests must copy this string before patching it, because the suite shares it and it is not
    // rebuilt between tests.
    pristine = fileText(revision_pack::writeRevisionPack(posix(), scratch->path(), fixture->vault.vaultId(),
                                                         fixture->files, fixture->validated));
    // Seeds for the pack reader's fuzz target, written only when asked for.
    if (const char* seeds = std::getenv("QAVRO_PACK_SEED_DIR")) {
      std::ofstream(std::string(seeds) + "/pack-of-two.zip", std::ios::binary) << pristine;
      // The reader refuses a pack under another vault's id, so whoever uses the seed needs this id
      // along with the file.
      std::printf("seed vault id: %s\n", fixture->vault.vaultId().c_str());
    }
  }
  static void TearDownTestSuite() {
    // The vault goes before the scratch directory it was built in.
    delete fixture;
    delete scratch;
  }
  // Returns the error text, or "no failure" when the archive reads without an error, which the
  // rows for accepted archives rely on. It calls the reader on bytes in memory, so no file name or
  // file type check takes part.
  static std::string readFailure(const std::string& bytes) {
    return failureOf([&] { revision_pack::readPackArchive(bytes, fixture->vault.vaultId()); });
  }
  // An archive of members with a manifest made from `entries`.
  static std::string archiveOf(const JsonArray& entries,
                               const std::vector<revision_pack::zip::Member>& members,
                               std::string_view vaultId = {}) {
    const Json manifest =
        Json::object({{"formatId", "vardle/revision-pack"},
                      {"formatVersion", 1},
                      {"vaultId", vaultId.empty() ? fixture->vault.vaultId() : std::string(vaultId)},
                      {"entries", Json(entries)}});
    const std::string text = canonical::canonicalJson(manifest);
    std::vector<revision_pack::zip::Member> all{{"pack.json", text}};
    all.insert(all.end(), members.begin(), members.end());
    return revision_pack::zip::encode(all);
  }
  // The byte count is the caller's claim and is not measured, which lets a row declare a length
  // that differs from the content. Id, hash and path do come from the record, so they agree with
  // each other.
  static Json entryOf(const Json& tx, std::int64_t bytes) {
    const std::string id = tx["transactionId"].asString();
    return Json::object({{"transactionId", id},
                         {"transactionHash", tx["transactionHash"]},
                         {"path", "transactions/" + id + ".json"},
                         {"uncompressedBytes", static_cast<long long>(bytes)}});
  }
  static std::string firstBytes() { return fileText(fixture->files[0]); }
  // The file's stem is the transaction id, which is also the key in the validated records.
  static Json firstRecord() { return fixture->validated.get(fs::path(fixture->files[0]).stem().string()); }

  static inline ScratchDirectory* scratch = nullptr;
  static inline PackableVault* fixture = nullptr;
  static inline std::string pristine;
};

TEST_F(CraftedArchives, ThePristinePackReads) {
  EXPECT_EQ(revision_pack::readPackArchive(pristine, fixture->vault.vaultId()).size(), 2u);
}

TEST_F(CraftedArchives, OnePatchedFieldGivesItsFixedText) {
  // Offsets are taken from the pristine pack and stay right for the patched copies, since the
  // patches overwrite in place or change only the tail of the string.
  const Layout at(pristine);
  // Names start 46 bytes into a central header. In a transaction path, "transactions/" takes 13
  // characters, so + 46 + 13 is the first character of the id, and the full path is 13 + 36 + 5 =
  // 54. The name rows change the central copy only and still expect a path or name error, so
  // directory names are judged before they are compared with the local headers.
  const std::size_t tx1 = at.central[1], tx2 = at.central[2];
  // A row breaks one thing and names the text it must give. Where the patch sets two fields, the
  // pair is needed to reach the intended check: both member counts have to agree, or the mismatch
  // between them would be reported in place of the wrong number.
  struct Row {
    const char* what;
    std::function<void(std::string&)> patch;
    const char* message;
  };
  // Offsets 20 and 24 of a central header hold the compressed and the expanded size. The expanded
  // size is judged against the manifest first: one byte more is too large for the declared length,
  // while one byte less passes that test and fails only when inflating yields more than recorded.
  // For the total, two members at exactly 64 MiB pass singly but not together. The byte 0x07 sets
  // the final-block bit and block type 3, which deflate reserves.
  const std::vector<Row> rows = {
      {"shorter than an end record", [](std::string& b) { b.resize(21); }, vault_messages::kTruncatedZip},
      {"end signature", [&](std::string& b) { b[at.end] = 'X'; }, vault_messages::kUnsupportedZipDirectory},
      {"trailing byte", [](std::string& b) { b.push_back('\0'); }, vault_messages::kUnsupportedZipDirectory},
      {"comment length", [&](std::string& b) { put16(b, at.end + 20, 1); },
       vault_messages::kUnsupportedZipDirectory},
      {"disk number", [&](std::string& b) { put16(b, at.end + 4, 1); },
       vault_messages::kUnsupportedZipDirectory},
      {"directory disk", [&](std::string& b) { put16(b, at.end + 6, 1); },
       vault_messages::kUnsupportedZipDirectory},
      {"entries on this disk", [&](std::string& b) { put16(b, at.end + 8, 2); },
       vault_messages::kUnsupportedZipDirectory},
      {"one member", [&](std::string& b) { put16(b, at.end + 8, 1), put16(b, at.end + 10, 1); },
       vault_messages::kUnsupportedZipDirectory},
      {"fewer members than listed",
       [&](std::string& b) { put16(b, at.end + 8, 2), put16(b, at.end + 10, 2); },
       vault_messages::kIncompleteZipDirectory},
      {"more members than listed", [&](std::string& b) { put16(b, at.end + 8, 4), put16(b, at.end + 10, 4); },
       vault_messages::kInvalidZipDirectoryEntry},
      {"directory offset", [&](std::string& b) { put32(b, at.end + 16, get32(b, at.end + 16) + 1); },
       vault_messages::kInvalidZipDirectoryBounds},
      {"directory size", [&](std::string& b) { put32(b, at.end + 12, 0xffffffffu); },
       vault_messages::kInvalidZipDirectoryBounds},
      {"central signature", [&](std::string& b) { b[tx1] = 'X'; }, vault_messages::kInvalidZipDirectoryEntry},
      {"encrypted", [&](std::string& b) { put16(b, tx1 + 8, 1); }, vault_messages::kUnsafeZipEntry},
      {"method", [&](std::string& b) { put16(b, tx1 + 10, 12); }, vault_messages::kUnsafeZipEntry},
      {"declared bomb", [&](std::string& b) { put32(b, tx1 + 24, k64MiB + 1); },
       vault_messages::kUnsafeZipEntry},
      {"local offset past directory", [&](std::string& b) { put32(b, tx1 + 42, get32(b, at.end + 16)); },
       vault_messages::kUnsafeZipEntry},
      {"symbolic link", [&](std::string& b) { put32(b, tx1 + 38, 0120777u << 16); },
       vault_messages::kUnsafeZipEntry},
      {"comment past directory", [&](std::string& b) { put16(b, tx2 + 32, 1); },
       vault_messages::kUnsafeZipEntry},
      {"declared total",
       [&](std::string& b) { put32(b, at.central[0] + 24, k64MiB), put32(b, tx1 + 24, k64MiB); },
       vault_messages::kPackExpandedTooLarge},
      {"leading slash", [&](std::string& b) { b[tx1 + 46] = '/'; }, vault_messages::kUnexpectedZipPath},
      {"dot dot", [&](std::string& b) { b.replace(tx1 + 46, 3, "../"); }, vault_messages::kUnexpectedZipPath},
      {"upper-case id", [&](std::string& b) { b[tx1 + 46 + 13] = 'A'; }, vault_messages::kUnexpectedZipPath},
      {"malformed UTF-8", [&](std::string& b) { b[tx1 + 46 + 13] = '\xff'; },
       vault_messages::kInvalidZipEntryName},
      {"duplicate name", [&](std::string& b) { b.replace(tx2 + 46, 54, b.substr(tx1 + 46, 54)); },
       vault_messages::kDuplicateZipPath},
      {"no manifest", [&](std::string& b) { b.replace(at.central[0] + 46, 4, "pock"); },
       vault_messages::kUnexpectedZipPath},
      {"local signature", [&](std::string& b) { b[at.local(b, 1)] = 'X'; },
       vault_messages::kInvalidZipStructure},
      {"local name", [&](std::string& b) { b[at.local(b, 1) + 30 + 20] ^= 1; },
       vault_messages::kInvalidZipStructure},
      {"overlapping members", [&](std::string& b) { put32(b, tx1 + 20, get32(b, tx1 + 20) + 31); },
       vault_messages::kInvalidZipStructure},
      {"data past directory", [&](std::string& b) { put32(b, tx2 + 20, get32(b, tx2 + 20) + 200); },
       vault_messages::kTruncatedZipStructure},
      {"no data", [&](std::string& b) { put32(b, tx1 + 20, 0); }, vault_messages::kMissingZipBytes},
      {"recorded size past declared bytes",
       [&](std::string& b) { put32(b, tx1 + 24, get32(b, tx1 + 24) + 1); },
       vault_messages::kZipEntryTooLarge},
      {"recorded size below content", [&](std::string& b) { put32(b, tx1 + 24, get32(b, tx1 + 24) - 1); },
       vault_messages::kZipInflationLimit},
      {"reserved block type", [&](std::string& b) { b[at.data(b, 1)] = '\x07'; },
       vault_messages::kInvalidZipDeflateData},
      {"cut deflate stream", [&](std::string& b) { put32(b, tx2 + 20, 2); },
       vault_messages::kInvalidZipDeflateData},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh copy per row keeps one patch from hiding or causing the failure of the next.
    std::string bytes = pristine;
    row.patch(bytes);
    EXPECT_EQ(readFailure(bytes), row.message);
  }
}

TEST_F(CraftedArchives, MemberCountsAtAndPastTheLimits) {
  const std::string content = firstBytes();
  std::vector<revision_pack::zip::Member> members;
  std::vector<std::string> names;
  for (int i = 0; i < 1025; ++i) {
    std::string id = "00000000-0000-4000-8000-000000000000";
    const std::string n = std::to_string(i);
    // Overwrites the tail of the id with the decimal number, so i = 1024 gives an id ending in
    // 000000001024. The ids stay well formed and distinct, which keeps path and duplicate errors
    // out of the count test.
    id.replace(id.size() - n.size(), n.size(), n);
    names.push_back("transactions/" + id + ".json");
  }
  for (const std::string& name : names)
    members.push_back({name, content});
  // 1,025 members pass the directory scan (the manifest then disagrees);
  // 1,026 do not.
  std::vector<revision_pack::zip::Member> atLimit(members.begin(), members.begin() + 1024);
  EXPECT_EQ(readFailure(archiveOf({}, atLimit)), vault_messages::kPackEntryCountMismatch);
  EXPECT_EQ(readFailure(archiveOf({}, members)), vault_messages::kUnsupportedZipDirectory);
  // A bare directory entry has no id or .json ending, so its path is refused although it holds no
  // data.
  EXPECT_EQ(readFailure(archiveOf({}, {{"transactions/", ""}})), vault_messages::kUnexpectedZipPath);
}

TEST_F(CraftedArchives, ManifestAndTransactionChecks) {
  const Json tx = firstRecord();
  // The record's canonical text, which the reader hashes without writing it
  // again (the vault's own files hold the compact text as committed).
  const std::string bytes = canonical::canonicalJson(tx);
  const std::string path = "transactions/" + tx["transactionId"].asString() + ".json";
  const auto size = static_cast<std::int64_t>(bytes.size());
  std::string tampered = bytes;
  // The searched text is 19 characters long, so the index lands on the first digit of the hash.
  // Swapping it for 0 or 1 keeps the hash well formed and the length unchanged, and only the hash
  // comparison can object.
  const std::size_t digit = tampered.find("\"transactionHash\":\"") + 19;
  tampered[digit] = tampered[digit] == '0' ? '1' : '0';
  std::string otherPath = path;
  // Index 20 is the eighth character of the id, the last before its first hyphen. Exchanging e and
  // f leaves a valid lower-case path that simply is not the one the manifest entry names.
  otherPath[20] = otherPath[20] == 'f' ? 'e' : 'f';
  const std::string bomb(8 * 1024 * 1024, ' ');
  // Canonical bytes are hashed as they are, with the hash member cut out;
  // other bytes of the same record are hashed by writing the record again.
  const std::string& vaultId = fixture->vault.vaultId();
  const auto ofOtherVault = [&](std::string text) {  // the record's last member, after its hash
    // Searches from the end to hit that last member. Both ids have 36 characters, so the declared
    // length still fits and the row reaches the hash check.
    text.replace(text.rfind(vaultId), vaultId.size(), "22222222-2222-4222-8222-222222222222");
    return text;
  };
  const std::string otherVault = ofOtherVault(bytes);
  const std::string pretty = json_text::pretty(tx);
  const std::string prettyTampered = ofOtherVault(pretty);
  // The compact text as the writer commits it (members in the record's own
  // order), and the same with a value's letter written as an escape.
  const std::string compact = json_text::compact(tx);
  const std::string compactTampered = ofOtherVault(compact);
  std::string compactEscaped = compact;
  const std::size_t formatValue = compactEscaped.find("\"vardle/transaction\"");
  ASSERT_NE(formatValue, std::string::npos);
  // Six characters replace the one letter v, so the text grows by five bytes but parses to the
  // same value. The row using it must therefore declare the new length, and its hash must still
  // match.
  compactEscaped.replace(formatValue + 1, 1, "\\u0076");
  // These three assertions make sure the rows cover both ways of hashing. If the pretty or compact
  // text happened to be canonical, those rows would pass without testing the rewriting of the
  // record.
  ASSERT_TRUE(json_reader::read(bytes).canonical);
  ASSERT_FALSE(json_reader::read(pretty).canonical);
  ASSERT_FALSE(json_reader::read(compact).canonical);
  const auto sizeOf = [](const std::string& text) { return static_cast<std::int64_t>(text.size()); };
  struct Row {
    const char* what;
    std::string archive;
    const char* message;
  };
  // The length rows separate two errors: a manifest claim one byte above the content is a length
  // mismatch, found after expansion, while a claim one byte below the recorded size is too large.
  // The "[]" row declares its true length of 2 so that it gets as far as the parsing of the
  // record.
  const std::vector<Row> rows = {
      {"well formed", archiveOf({entryOf(tx, size)}, {{path, bytes}}), "no failure"},
      {"another vault",
       archiveOf({entryOf(tx, size)}, {{path, bytes}}, "22222222-2222-4222-8222-222222222222"),
       vault_messages::kPackOfAnotherVault},
      {"entry too few", archiveOf({}, {{path, bytes}}), vault_messages::kPackEntryCountMismatch},
      {"entry too many", archiveOf({entryOf(tx, size), entryOf(tx, size)}, {{path, bytes}}),
       vault_messages::kPackEntryCountMismatch},
      {"path of another member", archiveOf({entryOf(tx, size)}, {{otherPath, bytes}}),
       vault_messages::kInvalidPackTransactionPath},
      {"declared past limit", archiveOf({entryOf(tx, k64MiB + 1LL)}, {{path, bytes}}),
       vault_messages::kPackTransactionTooLarge},
      {"declared above content", archiveOf({entryOf(tx, size + 1)}, {{path, bytes}}),
       vault_messages::kPackTransactionLengthMismatch},
      {"declared below content", archiveOf({entryOf(tx, size - 1)}, {{path, bytes}}),
       vault_messages::kZipEntryTooLarge},
      {"changed content", archiveOf({entryOf(tx, size)}, {{path, tampered}}),
       vault_messages::kPackTransactionHashMismatch},
      {"changed after the hash", archiveOf({entryOf(tx, size)}, {{path, otherVault}}),
       vault_messages::kPackTransactionHashMismatch},
      {"pretty printed", archiveOf({entryOf(tx, sizeOf(pretty))}, {{path, pretty}}), "no failure"},
      {"pretty printed, changed", archiveOf({entryOf(tx, sizeOf(pretty))}, {{path, prettyTampered}}),
       vault_messages::kPackTransactionHashMismatch},
      {"compact", archiveOf({entryOf(tx, sizeOf(compact))}, {{path, compact}}), "no failure"},
      {"compact, changed", archiveOf({entryOf(tx, sizeOf(compactTampered))}, {{path, compactTampered}}),
       vault_messages::kPackTransactionHashMismatch},
      {"compact, escaped otherwise",
       archiveOf({entryOf(tx, sizeOf(compactEscaped))}, {{path, compactEscaped}}), "no failure"},
      {"not an object", archiveOf({entryOf(tx, 2)}, {{path, "[]"}}), "Expected JSON object"},
      {"recorded bomb", archiveOf({entryOf(tx, size)}, {{path, bomb}}), vault_messages::kZipEntryTooLarge},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(readFailure(row.archive), row.message);
  }
}

// Members may stand in any order in the archive, whatever order the
// manifest declares them in; a member is claimed by one entry only, and a
// name stands in the directory once.
TEST_F(CraftedArchives, MembersInAnyOrder) {
  std::vector<Json> records;
  std::vector<revision_pack::zip::Member> members;
  JsonArray entries;
  std::vector<std::string> texts;
  // Reserving room for both texts keeps the first string at its address when the second is added,
  // so a member that refers to its text is not left with a moved one.
  texts.reserve(2);
  for (const std::string& file : fixture->files) {
    records.push_back(fixture->validated.get(fs::path(file).stem().string()));
    texts.push_back(fileText(file));
    members.push_back({"transactions/" + records.back()["transactionId"].asString() + ".json", texts.back()});
    entries.push_back(entryOf(records.back(), static_cast<std::int64_t>(texts.back().size())));
  }
  ASSERT_EQ(records.size(), 2u);
  const std::string manifest = canonical::canonicalJson(Json::object({{"formatId", "vardle/revision-pack"},
                                                                      {"formatVersion", 1},
                                                                      {"vaultId", fixture->vault.vaultId()},
                                                                      {"entries", Json(entries)}}));
  const revision_pack::zip::Member packJson{"pack.json", manifest};
  // Encodes the members in the order given and returns the ids in the order the reader yields
  // them. Comparing with the manifest's order shows that the archive order has no influence, even
  // with pack.json in the middle or at the end.
  const auto idsRead = [&](const std::vector<revision_pack::zip::Member>& order) {
    std::vector<std::string> ids;
    for (const auto& packed :
         revision_pack::readPackArchive(revision_pack::zip::encode(order), fixture->vault.vaultId()))
      ids.push_back(packed.record["transactionId"].asString());
    return ids;
  };
  const std::vector<std::string> declared = {records[0]["transactionId"].asString(),
                                             records[1]["transactionId"].asString()};
  EXPECT_EQ(idsRead({packJson, members[0], members[1]}), declared);
  EXPECT_EQ(idsRead({packJson, members[1], members[0]}), declared);
  EXPECT_EQ(idsRead({members[1], packJson, members[0]}), declared);
  EXPECT_EQ(idsRead({members[1], members[0], packJson}), declared);

  // The repeated name is expected to be reported although the manifest's other transaction is also
  // absent, so the duplicate is found in the directory scan, before entries are matched.
  EXPECT_EQ(readFailure(revision_pack::zip::encode({members[1], packJson, members[1]})),
            vault_messages::kDuplicateZipPath);
  EXPECT_EQ(readFailure(revision_pack::zip::encode({packJson, members[0], members[0]})),
            vault_messages::kDuplicateZipPath);
  const auto size0 = static_cast<std::int64_t>(texts[0].size());
  // Two entries against two transaction members pass the count check. The second entry then names
  // a member already taken, and it must fail in either archive order.
  EXPECT_EQ(readFailure(archiveOf({entryOf(records[0], size0), entryOf(records[0], size0)}, members)),
            vault_messages::kInvalidPackTransactionPath);
  EXPECT_EQ(readFailure(archiveOf({entryOf(records[0], size0), entryOf(records[0], size0)},
                                  {members[1], members[0]})),
            vault_messages::kInvalidPackTransactionPath);
}

// A caller's check replaces the contract and hash checks, not the checks of
// the archive and the manifest.
TEST_F(CraftedArchives, AGivenCheckStandsInForTheTransactionChecks) {
  const std::string& vaultId = fixture->vault.vaultId();
  const Json tx = firstRecord();
  const std::string path = "transactions/" + tx["transactionId"].asString() + ".json";
  std::string otherVault = firstBytes();
  const std::size_t at = otherVault.find(vaultId);
  ASSERT_NE(at, std::string::npos);
  // The ids have equal length, so archive and manifest remain consistent and only the record
  // itself is wrong.
  otherVault.replace(at, vaultId.size(), "22222222-2222-4222-8222-222222222222");
  const std::string changed =
      archiveOf({entryOf(tx, static_cast<std::int64_t>(otherVault.size()))}, {{path, otherVault}});
  const auto openChecks = [&](const Json& record) {
    transaction_reader::checkTransaction(record, vaultId, {});
  };

  std::vector<std::string> seen;
  // The check runs once for each of the two records, and a check that returns normally accepts the
  // record.
  revision_pack::readPackArchive(
      pristine, vaultId, [&](const Json& record) { seen.push_back(record["transactionId"].asString()); });
  EXPECT_EQ(seen.size(), 2u);
  // The same archive fails with different texts depending on the check: by default the hash no
  // longer matches, while the given check raises its own error, which reaches the caller
  // unchanged.
  EXPECT_EQ(failureOf([&] { revision_pack::readPackArchive(changed, vaultId); }),
            vault_messages::kPackTransactionHashMismatch);
  EXPECT_EQ(failureOf([&] { revision_pack::readPackArchive(changed, vaultId, openChecks); }),
            vault_messages::kInvalidTransaction);
  // Dropping the first byte moves the directory one byte forward while the end record still gives
  // the old offset. The bounds error shows that archive checks run even when a check is supplied.
  EXPECT_EQ(failureOf([&] { revision_pack::readPackArchive(pristine.substr(1), vaultId, openChecks); }),
            vault_messages::kInvalidZipDirectoryBounds);
}

TEST_F(CraftedArchives, AnUndeclaredBombStopsAtTheRecordedSize) {
  const Json tx = firstRecord();
  const std::string path = "transactions/" + tx["transactionId"].asString() + ".json";
  // The encoder records the real 8 MiB, which alone would be refused as larger than the declared
  // 100. The patch below makes the recorded size 100 too, so the directory and the manifest agree
  // and only the limit during inflation can stop the expansion.
  std::string bytes = archiveOf({entryOf(tx, 100)}, {{path, std::string(8 * 1024 * 1024, ' ')}});
  const Layout at(bytes);
  put32(bytes, at.central[1] + 24, 100);  // small on record, 8 MiB inside
  EXPECT_EQ(readFailure(bytes), vault_messages::kZipInflationLimit);
}

TEST_F(CraftedArchives, EveryTruncationFailsCleanly) {
  // Covers the lengths from empty to one byte short. Any cut removes part of the end record, so
  // the failure must come from looking for that record and not from a later stage; "no failure"
  // would fail the test as well.
  for (std::size_t length = 0; length < pristine.size(); ++length) {
    const std::string message = readFailure(pristine.substr(0, length));
    EXPECT_TRUE(message == vault_messages::kTruncatedZip ||
                message == vault_messages::kUnsupportedZipDirectory)
        << length << ": " << message;
  }
}

}  // namespace
}  // namespace vardle
