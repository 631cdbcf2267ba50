/*
 * Encodes the members of a revision pack as a ZIP archive and reads such archives back under fixed
 * limits. Reading takes three steps in order: scanDirectory checks the central directory,
 * locateMembers takes its result with the same archive and finds each member's raw bytes, and
 * Inflater::read or readMember turns these into content. The later steps build on the bounds that
 * the scan has proved. The raw bytes are views, so the archive must outlive them. A broken rule
 * throws FormatError with a text from vault_messages.
 */
#include "packs/zip_archive.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_set>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_domain/json_reader.h"
#include "vardle_storage/vault_messages.h"

namespace vardle::revision_pack::zip {
namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::size_t kLocalHeaderBytes = 30;
constexpr std::size_t kCentralHeaderBytes = 46;
constexpr std::uint16_t kVersionNeeded = 20;
constexpr std::uint16_t kVersionMadeBy = (3u << 8) | 20u;  // Unix, 2.0
constexpr std::uint16_t kUtf8NameFlag = 0x0800;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
// A DOS date packs the years since 1980 from bit 9, the month from bit 5 and the day below: 0, 1
// and 1 give 33.
constexpr std::uint16_t kDosDate19800101 = (0u << 9) | (1u << 5) | 1u;
constexpr std::uint32_t kRegularFileAttributes = 0100644u << 16;
constexpr std::uint32_t kUnixTypeMask = 0170000u;
constexpr std::uint32_t kUnixSymlink = 0120000u;
constexpr int kDeflateLevel = 6;
constexpr std::size_t kMaxDeflateRatio = 1032;

[[noreturn]] void fail(const char* message) { throw FormatError(message); }

// --- Little-endian fields ---------------------------------------------------

void put16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>((value >> 8) & 0xff));
}
void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xffff);
  put16(out, value >> 16);
}

// Callers have checked that `at` + 2 or 4 lies inside `bytes`.
std::uint16_t get16(std::string_view bytes, std::size_t at) {
  // Through unsigned char, since a plain char may be signed and a byte from 0x80 up would then set
  // the upper bits. The bytes 50 4b give 0x4b50.
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}
std::uint32_t get32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(get16(bytes, at)) |
         (static_cast<std::uint32_t>(get16(bytes, at + 2)) << 16);
}

std::uint32_t checkedSize(std::size_t size) {
  if (size > std::numeric_limits<std::uint32_t>::max()) fail(vault_messages::kZipMemberTooLarge);
  return static_cast<std::uint32_t>(size);
}

// --- Encoding ---------------------------------------------------------------

std::string deflateRaw(std::string_view content) {
  // The negative window bits ask zlib for a bare deflate stream, as ZIP members hold it, without
  // the zlib header and checksum.
  z_stream stream{};
  if (deflateInit2(&stream, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::bad_alloc();
  // deflateBound allows for the worst case, so one call with Z_FINISH can complete the stream; any
  // result but Z_STREAM_END is a failure.
  std::string out(deflateBound(&stream, static_cast<uLong>(content.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  // Released before the result is judged, so that the throw below does not leak the state.
  deflateEnd(&stream);
  if (result != Z_STREAM_END) fail(vault_messages::kZipDeflateFailed);
  return out;
}

std::uint32_t crcOf(std::string_view content) {
  return static_cast<std::uint32_t>(
      crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(content.data()), content.size()));
}

// What the central directory repeats about a member already written. The name is a view into the
// caller's members, valid while encode runs.
struct Written {
  std::string_view name;
  std::uint32_t crc, compressed, uncompressed, offset;
};

// The 26 bytes that a local header and a directory entry share. With its signature a local header
// comes to 30 bytes; a directory entry adds 6 bytes before and 14 after, which makes 46. The
// scanner's fixed offsets depend on this order.
void putCommonFields(std::string& out, const Written& member) {
  put16(out, kVersionNeeded);
  put16(out, kUtf8NameFlag);
  put16(out, kDeflated);
  put16(out, 0);  // time 00:00:00
  put16(out, kDosDate19800101);
  put32(out, member.crc);
  put32(out, member.compressed);
  put32(out, member.uncompressed);
  put16(out, checkedSize(member.name.size()));
  put16(out, 0);  // extra length
}

}  // namespace

// Writes the members, then the directory, then the end record, because each part records offsets
// and sizes of what precedes it. Names and the limits on the member count are not checked here:
// the caller must pass what scanDirectory accepts.
std::string encode(const std::vector<Member>& members) {
  std::string out;
  std::vector<Written> written;
  written.reserve(members.size());
  for (const Member& member : members) {
    const std::string compressed = deflateRaw(member.content);
    // out.size() is taken before the header is appended, so it is the local header's offset. The
    // first member gets 0; if that is "pack.json" deflated to 200 bytes, the second gets 30 + 9 +
    // 200 = 239.
    Written entry{member.name, crcOf(member.content), checkedSize(compressed.size()),
                  checkedSize(member.content.size()), checkedSize(out.size())};
    put32(out, kLocalSignature);
    putCommonFields(out, entry);
    out += member.name;
    out += compressed;
    written.push_back(entry);
  }
  const std::uint32_t directoryOffset = checkedSize(out.size());
  for (const Written& entry : written) {
    put32(out, kCentralSignature);
    put16(out, kVersionMadeBy);
    putCommonFields(out, entry);
    put16(out, 0);  // comment length
    put16(out, 0);  // disk number
    put16(out, 0);  // internal attributes
    put32(out, kRegularFileAttributes);
    put32(out, entry.offset);
    out += entry.name;
  }
  const std::uint32_t directorySize = checkedSize(out.size() - directoryOffset);
  if (written.size() > 0xffff) fail(vault_messages::kZipMemberTooLarge);
  put32(out, kEndSignature);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(written.size()));
  put16(out, static_cast<std::uint32_t>(written.size()));
  put32(out, directorySize);
  put32(out, directoryOffset);
  put16(out, 0);  // comment length
  // Called only for its throw: the whole archive, end record included, must fit 32 bits.
  checkedSize(out.size());
  return out;
}

// --- Directory pre-scan -----------------------------------------------------

namespace {

// The position of the end record: the last one whose comment ends the file.
std::size_t findEndRecord(std::string_view archive) {
  // scanDirectory has checked the size, so this cannot wrap. An end record without a comment
  // starts at `last`; the longest comment, 65,535 bytes, moves it back to `first`.
  const std::size_t last = archive.size() - kEndRecordBytes;
  const std::size_t first = archive.size() > kEndSearchWindow ? archive.size() - kEndSearchWindow : 0;
  for (std::size_t p = last + 1; p-- > first;) {
    // The signature may also turn up inside member data or a comment, so the comment length must
    // lead exactly to the end of the archive.
    if (get32(archive, p) == kEndSignature && p + kEndRecordBytes + get16(archive, p + 20) == archive.size())
      return p;
  }
  fail(vault_messages::kUnsupportedZipDirectory);
}

// Accepts 13 + 36 + 5 = 54 characters. The 36 in the middle may only be lower-case hex digits and
// hyphens, in any arrangement, so no further slash or dot gets into a name.
bool isTransactionMemberName(std::string_view name) {
  constexpr std::string_view prefix = "transactions/";
  constexpr std::string_view suffix = ".json";
  if (name.size() != prefix.size() + 36 + suffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  return std::all_of(name.begin() + prefix.size(), name.end() - suffix.size(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-'; });
}

// The names of the directory met so far. While they ascend (as in every
// pack written here: the manifest, then the transactions by id) each one is
// new without a search; past the first that does not, they are kept in a set.
class SeenNames {
 public:
  explicit SeenNames(std::size_t expected) { names_.reserve(expected); }

  // False when the name was met before.
  bool insert(std::string_view name) {
    // An empty set means that the names have ascended so far. For a, c, b the third call moves a
    // and c into the set and then adds b. A repeated c is not greater than itself, so it goes the
    // same way and the set reports it.
    if (set_.empty()) {
      if (names_.empty() || names_.back() < name) {
        names_.push_back(name);
        return true;
      }
      set_.insert(names_.begin(), names_.end());
    }
    return set_.insert(name).second;
  }
  bool contains(std::string_view name) const {
    return set_.empty() ? std::find(names_.begin(), names_.end(), name) != names_.end() : set_.contains(name);
  }

 private:
  std::vector<std::string_view> names_;
  std::unordered_set<std::string_view> set_;
};

void checkName(std::string_view name, SeenNames& seen) {
  if (!json_reader::isValidUtf8(name)) fail(vault_messages::kInvalidZipEntryName);
  if (name != "pack.json" && !isTransactionMemberName(name)) fail(vault_messages::kUnexpectedZipPath);
  if (!seen.insert(name)) fail(vault_messages::kDuplicateZipPath);
}

}  // namespace

Directory scanDirectory(std::string_view archive) {
  if (archive.size() < kEndRecordBytes) fail(vault_messages::kTruncatedZip);
  const std::size_t end = findEndRecord(archive);
  const std::size_t total = get16(archive, end + 10);
  if (get16(archive, end + 4) != 0 || get16(archive, end + 6) != 0 || get16(archive, end + 8) != total ||
      total < kMinMembers || total > kMaxMembers)
    fail(vault_messages::kUnsupportedZipDirectory);
  const std::uint64_t offset = get32(archive, end + 16);
  // Added in 64 bits, so two large fields cannot wrap. The directory must end exactly where the
  // end record starts, which also proves that its offset lies inside the archive.
  if (offset + get32(archive, end + 12) != end) fail(vault_messages::kInvalidZipDirectoryBounds);

  Directory directory;
  directory.offset = static_cast<std::uint32_t>(offset);
  directory.entries.reserve(total);
  SeenNames seen(total);
  std::uint64_t declared = 0;
  std::size_t at = directory.offset;
  for (std::size_t index = 0; index < total; ++index) {
    if (at + kCentralHeaderBytes > end || get32(archive, at) != kCentralSignature)
      fail(vault_messages::kInvalidZipDirectoryEntry);
    const std::uint16_t flags = get16(archive, at + 8);
    Entry entry;
    entry.method = get16(archive, at + 10);
    entry.compressedSize = get32(archive, at + 20);
    entry.uncompressedSize = get32(archive, at + 24);
    const std::size_t nameLength = get16(archive, at + 28);
    // The name, extra field and comment follow the fixed part. A 54-byte name with neither of the
    // others puts the next entry 46 + 54 = 100 bytes on.
    const std::size_t next =
        at + kCentralHeaderBytes + nameLength + get16(archive, at + 30) + get16(archive, at + 32);
    const std::uint32_t unixMode = get32(archive, at + 38) >> 16;
    entry.localHeaderOffset = get32(archive, at + 42);
    // `next` is tested before the name is read, since the name lies within those bytes. Bit 0 of
    // the flags marks an encrypted member.
    if (next > end || (flags & 1u) != 0 || (entry.method != kStored && entry.method != kDeflated) ||
        entry.uncompressedSize > kMaxMemberBytes || entry.localHeaderOffset >= directory.offset ||
        (unixMode & kUnixTypeMask) == kUnixSymlink)
      fail(vault_messages::kUnsafeZipEntry);
    // Two members of 64 MiB reach the 128 MiB limit exactly and pass; one more byte fails.
    // Inflater::read later holds each member to the size added here.
    declared += entry.uncompressedSize;
    if (declared > kMaxDeclaredTotal) fail(vault_messages::kPackExpandedTooLarge);
    const std::string_view name = archive.substr(at + kCentralHeaderBytes, nameLength);
    checkName(name, seen);
    entry.name = std::string(name);
    directory.entries.push_back(std::move(entry));
    at = next;
  }
  // Bytes left before the end record mean that the directory holds more than its count admits.
  if (at != end || !seen.contains("pack.json")) fail(vault_messages::kIncompleteZipDirectory);
  return directory;
}

// --- Members ----------------------------------------------------------------

std::vector<std::string_view> locateMembers(std::string_view archive, const Directory& directory) {
  struct Span {
    std::uint64_t begin, end;
  };
  std::vector<Span> spans;
  std::vector<std::string_view> raw;
  spans.reserve(directory.entries.size());
  raw.reserve(directory.entries.size());
  const std::uint64_t limit = directory.offset;
  for (const Entry& entry : directory.entries) {
    const std::uint64_t at = entry.localHeaderOffset;
    if (at + kLocalHeaderBytes > limit) fail(vault_messages::kTruncatedZipStructure);
    if (get32(archive, at) != kLocalSignature) fail(vault_messages::kInvalidZipStructure);
    const std::size_t nameLength = get16(archive, at + 26);
    const std::uint64_t dataBegin = at + kLocalHeaderBytes + nameLength + get16(archive, at + 28);
    const std::uint64_t dataEnd = dataBegin + entry.compressedSize;
    if (dataEnd > limit) fail(vault_messages::kTruncatedZipStructure);
    if (get16(archive, at + 8) != entry.method ||
        archive.substr(at + kLocalHeaderBytes, nameLength) != entry.name)
      fail(vault_messages::kInvalidZipStructure);
    spans.push_back({at, dataEnd});
    raw.push_back(archive.substr(dataBegin, entry.compressedSize));
  }
  // The directory need not list members in file order, so the spans are sorted while `raw` keeps
  // directory order. After sorting, neighbours are enough: if any two spans overlap, some
  // neighbouring pair does. [0, 120) and [120, 200) pass; a second member starting at 119 fails.
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  for (std::size_t i = 1; i < spans.size(); ++i)
    if (spans[i].begin < spans[i - 1].end) fail(vault_messages::kInvalidZipStructure);
  return raw;
}

Inflater::Inflater() : stream_(std::make_unique<z_stream>()) {
  if (inflateInit2(stream_.get(), -MAX_WBITS) != Z_OK) throw std::bad_alloc();
}

Inflater::~Inflater() { inflateEnd(stream_.get()); }

// Inflates straight into the result: no chunk copies and no set-up per
// member. The result is first sized to the most the raw bytes can expand to
// (deflate compresses at most 1032:1), so a small member that records a huge
// size costs no more than its bytes could; output that would pass the
// recorded size is probed with one spare byte, so a bomb stops there.
std::string Inflater::inflateBounded(std::string_view raw, std::size_t bound) {
  z_stream& stream = *stream_;
  // Keeps the allocated state but drops whatever the last member left, even one that failed
  // halfway.
  if (inflateReset(&stream) != Z_OK) fail(vault_messages::kInvalidZipDeflateData);
  // Ten raw bytes that record a size of 1,000,000 get 11 * 1032 = 11,352 bytes at first.
  std::string out(std::min(bound, (raw.size() + 1) * kMaxDeflateRatio), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  stream.avail_in = static_cast<uInt>(raw.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int result = Z_OK;
  std::size_t produced = 0;
  for (;;) {
    result = inflate(&stream, Z_FINISH);
    produced = out.size() - stream.avail_out;
    // Z_BUF_ERROR with no room left means that output is waiting. With room left it means that the
    // input ran out, which the check after the loop rejects.
    if (result != Z_BUF_ERROR || stream.avail_out != 0) break;
    if (out.size() == bound) {
      // A member that fills its recorded size exactly may still have its end mark to read. That
      // writes nothing into `spare`, and `produced` keeps its value.
      unsigned char spare = 0;
      stream.next_out = &spare;
      stream.avail_out = 1;
      result = inflate(&stream, Z_FINISH);
      if (stream.avail_out == 0) fail(vault_messages::kZipInflationLimit);
      break;
    }
    out.resize(bound);
    // The resize may have moved the buffer, so the output pointer is set anew, behind the bytes
    // already produced.
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    stream.avail_out = static_cast<uInt>(bound - produced);
  }
  if (result != Z_STREAM_END || stream.avail_in != 0) fail(vault_messages::kInvalidZipDeflateData);
  out.resize(produced);
  return out;
}

std::string Inflater::read(const Entry& entry, std::string_view raw, std::size_t limit) {
  if (entry.uncompressedSize > limit) fail(vault_messages::kZipEntryTooLarge);
  // The recorded size is all the pre-scan accounted for, so a member never
  // yields more: the declared total bounds what a whole pack can expand to.
  const std::size_t bound = entry.uncompressedSize;
  if (entry.method == kStored) {
    if (raw.size() > bound) fail(vault_messages::kZipEntryTooLarge);
    return std::string(raw);
  }
  if (entry.method != kDeflated) fail(vault_messages::kUnsupportedZipCompression);
  if (raw.empty()) fail(vault_messages::kMissingZipBytes);
  return inflateBounded(raw, bound);
}

std::string readMember(const Entry& entry, std::string_view raw, std::size_t limit) {
  Inflater inflater;
  return inflater.read(entry, raw, limit);
}

}  // namespace vardle::revision_pack::zip
