#pragma once

// The ZIP container of a revision pack: a deterministic encoder and a
// directory scanner and member reader that trust no byte of their input.
//
// The encoder writes every member deflated at level 6 with the time
// 1980-01-01 00:00:00, UTF-8 names, Unix regular-file attributes, one disk,
// no data descriptors, no extra fields and no ZIP64 records, so the same
// members give the same bytes with the same zlib.
//
// The scanner checks every field it uses against the archive's bounds and
// the pack limits before anything is allocated or inflated. Failures are
// FormatError with the fixed texts documented on each function.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct z_stream_s;

namespace vardle::revision_pack::zip {

inline constexpr std::size_t kMaxMemberBytes = 67'108'864;     // 64 MiB
inline constexpr std::size_t kMaxDeclaredTotal = 134'217'728;  // 128 MiB
inline constexpr std::size_t kMinMembers = 2;
inline constexpr std::size_t kMaxMembers = 1025;
inline constexpr std::size_t kEndRecordBytes = 22;
inline constexpr std::size_t kEndSearchWindow = kEndRecordBytes + 65'535;

struct Member {
  std::string name;
  std::string_view content;
};

// The archive of `members` in the order given. Throws FormatError "ZIP
// member too large for the format" when a size does not fit 32 bits (the
// callers' limits keep far below).
std::string encode(const std::vector<Member>& members);

// One member as the central directory records it.
struct Entry {
  std::string name;
  std::uint16_t method = 0;
  std::uint32_t compressedSize = 0;
  std::uint32_t uncompressedSize = 0;
  std::uint32_t localHeaderOffset = 0;
};

struct Directory {
  std::vector<Entry> entries;  // in directory order, names unique
  std::uint32_t offset = 0;    // where the central directory starts
};

// The directory pre-scan: finds the end record, walks the central
// directory and checks every entry. Texts: "Truncated ZIP", "Unsupported ZIP
// directory", "Invalid ZIP directory bounds", "Invalid ZIP directory entry",
// "Unsafe ZIP entry", "Pack exceeds expanded size limit", "Invalid ZIP entry
// name" (a name that is not UTF-8), "Unexpected ZIP path", "Duplicate ZIP
// path", "Incomplete ZIP directory".
Directory scanDirectory(std::string_view archive);

// The compressed bytes of each entry of `directory`, found through its
// local header, in directory order. Texts: "Truncated ZIP structure" when a
// local header or its data runs past the central directory, "Invalid ZIP
// structure" for a bad local signature, a local header that disagrees with
// the directory, or members whose bytes overlap.
std::vector<std::string_view> locateMembers(std::string_view archive, const Directory& directory);

// The content of one member, at most `limit` bytes, and never more than its
// recorded uncompressed size. Texts: "ZIP entry too large", "Missing ZIP
// bytes", "Unsupported ZIP compression", "ZIP inflation limit", "Invalid ZIP
// deflate data".
std::string readMember(const Entry& entry, std::string_view raw, std::size_t limit);

// `readMember` for many members: one inflate state, reset between members.
// Not for use by several threads at once.
class Inflater {
 public:
  Inflater();
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  std::string read(const Entry& entry, std::string_view raw, std::size_t limit);

 private:
  std::string inflateBounded(std::string_view raw, std::size_t bound);
  std::unique_ptr<z_stream_s> stream_;
};

}  // namespace vardle::revision_pack::zip
