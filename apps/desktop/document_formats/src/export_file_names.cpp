/*
 * Makes file names for exports from free text. Forbidden characters are replaced first, then white
 * space and leading full stops are removed, and the result is cut to a limit in UTF-16 units and
 * one in bytes. Names that collide, with others in a set or with entries in a folder, get a number
 * such as " (2)" before the extension. The number is put in before cutting, so that it survives
 * and the text around it gives way.
 */
#include "document_formats/export_file_names.h"

#include <algorithm>
#include <cstdint>

#include "vardle_domain/text_case.h"
#include "vardle_domain/text_trim.h"
#include "vardle_domain/utf16.h"

namespace qavro::document_formats {
namespace {

namespace utf16 = vardle::utf16;

// Bytes of the UTF-8 sequence that starts with `lead`; 1 for a stray byte.
std::size_t nameSequenceLength(unsigned char lead) noexcept {
  // Judges by the first byte alone; replaceForbidden checks that the following bytes are there and
  // fit.
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Control characters and the characters that Windows does not allow in a file name, which include
// both path separators.
bool isForbiddenNameCharacter(char c) noexcept {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' ||
         c == '"' || c == '<' || c == '>' || c == '|';
}

// Each forbidden character, lone surrogate (ED A0..BF xx) and stray byte
// becomes "_"; everything else stays.
std::string replaceForbidden(std::string_view wanted) {
  std::string out;
  // Enough for the result, since each replacement puts one byte in the place of one or more.
  out.reserve(wanted.size());
  for (std::size_t i = 0; i < wanted.size();) {
    const auto lead = static_cast<unsigned char>(wanted[i]);
    if (lead < 0x80) {
      out.push_back(isForbiddenNameCharacter(wanted[i]) ? '_' : wanted[i]);
      ++i;
      continue;
    }
    std::size_t length = nameSequenceLength(lead);
    // False for a sequence that the end of the text cuts off, so the loop below never reads past
    // it.
    bool whole = lead >= 0xC0 && i + length <= wanted.size();
    for (std::size_t k = 1; whole && k < length; ++k)
      whole = (static_cast<unsigned char>(wanted[i + k]) & 0xC0) == 0x80;
    const bool loneSurrogate = whole && lead == 0xED && static_cast<unsigned char>(wanted[i + 1]) >= 0xA0;
    if (!whole || loneSurrogate) {
      out.push_back('_');
      // A lone surrogate gives one "_" for its three bytes, while a broken sequence is passed byte
      // by byte: E2 82 at the end gives "__".
      i += whole ? length : 1;
      continue;
    }
    out.append(wanted, i, length);
    i += length;
  }
  return out;
}

// Without white space at either end and full stops at its start.
std::string_view withoutLeadingDotsAndSpace(std::string_view name) {
  // Repeats because each step can uncover work for the other: ". .a" becomes " .a", then "a". A
  // name of only dots and spaces ends up empty. The result is a view into the argument.
  for (;;) {
    const std::string_view trimmed = vardle::text::trimmed(name);
    const std::size_t dots = trimmed.find_first_not_of('.');
    name = dots == std::string_view::npos ? std::string_view() : trimmed.substr(dots);
    if (name == trimmed) return name;
  }
}

// The longest end of `name` that keeps both bounds.
std::string_view endWithinBounds(std::string_view name, std::size_t units, std::size_t bytes) {
  // The second cut can only shorten the first result, so both limits hold at the end.
  return utf16::suffixWithinBytes(utf16::suffix(name, units), bytes);
}
std::string_view startWithinBounds(std::string_view name, std::size_t units, std::size_t bytes) {
  return utf16::prefixWithinBytes(utf16::prefix(name, units), bytes);
}

// `before` + `number` + `after` within the bounds: `before` gives way first,
// at its end, then `after` at its start.
std::string joinWithinBounds(std::string_view before, std::string_view number, std::string_view after) {
  // "report", " (2)" and ".txt" give "report (2).txt" when all fits. The check below also keeps
  // the subtractions from going below zero.
  const std::size_t fixedUnits = utf16::length(number);
  const std::size_t fixedBytes = number.size();
  const std::size_t afterUnits = utf16::length(after);
  if (fixedUnits + afterUnits <= kMaxNameUnits && fixedBytes + after.size() <= kMaxNameBytes) {
    std::string out(startWithinBounds(before, kMaxNameUnits - fixedUnits - afterUnits,
                                      kMaxNameBytes - fixedBytes - after.size()));
    return out.append(number).append(after);
  }
  // Number and ending do not fit together, so the part before them is dropped completely and the
  // ending loses its start.
  std::string out(number);
  return out.append(endWithinBounds(after, kMaxNameUnits - fixedUnits, kMaxNameBytes - fixedBytes));
}

std::string safeBaseName(std::string_view wanted, std::string_view fallback) {
  // Needs to be a variable of its own, because the views below point into it.
  const std::string replaced = replaceForbidden(wanted);
  std::string_view name = withoutLeadingDotsAndSpace(replaced);
  if (name.empty()) return std::string(fallback);
  // The end survives a cut, so that the extension does; what the cut brings
  // to the front is checked again.
  name = withoutLeadingDotsAndSpace(endWithinBounds(name, kMaxNameUnits, kMaxNameBytes));
  return name.empty() ? std::string(fallback) : std::string(name);
}

// The number goes before the last full stop: "a.tar.gz" gives "a.tar (2).gz" and "notes" gives
// "notes (2)". A full stop in first place does not begin an extension.
std::string numberedName(std::string_view name, std::uint64_t n) {
  const std::string number = " (" + std::to_string(n) + ")";
  const std::size_t dot = name.rfind('.');
  const std::string joined = dot != std::string_view::npos && dot >= 1
                                 ? joinWithinBounds(name.substr(0, dot), number, name.substr(dot))
                                 : joinWithinBounds(name, number, {});
  // If nothing of the stem fits, the joined name starts with the space of the number, which is
  // removed here.
  return std::string(withoutLeadingDotsAndSpace(joined));
}

}  // namespace

bool fitsNameBounds(std::string_view name) noexcept {
  return name.size() <= kMaxNameBytes && utf16::length(name) <= kMaxNameUnits;
}

// Unlike safeBaseName, this keeps the start of a long name and then adds the extension again. The
// fallback is returned as given, without a check.
std::string safeSingleFileName(std::string_view wanted, std::string_view fallback) {
  const std::string replaced = replaceForbidden(wanted);
  const std::string_view name = withoutLeadingDotsAndSpace(replaced);
  if (name.empty()) return std::string(fallback);
  if (fitsNameBounds(name)) return std::string(name);
  const std::size_t dot = name.rfind('.');
  // A longer piece after the last full stop counts as part of the name, not as an extension.
  const bool hasExtension =
      dot != std::string_view::npos && dot > 0 && utf16::length(name.substr(dot)) <= kMaxKeptExtensionUnits;
  const std::string_view extension = hasExtension ? name.substr(dot) : std::string_view();
  std::string kept(startWithinBounds(hasExtension ? name.substr(0, dot) : name,
                                     kMaxNameUnits - utf16::length(extension),
                                     kMaxNameBytes - extension.size()));
  // Without its extension the cut start must not seem to have one.
  if (!hasExtension) std::replace(kept.begin(), kept.end(), '.', '_');
  return kept.append(extension);
}

// The set holds lower-case names, so "A.txt" and "a.txt" collide and the second becomes "a
// (2).txt". Inserting both tests a name and reserves it for later calls with the same set.
std::string _safeFileName(std::string_view wanted, UsedFileNames& used) {
  const std::string name = safeBaseName(wanted, kFallbackFileName);
  if (used.insert(vardle::text::lowerCase(name)).second) return name;
  for (std::uint64_t n = 2;; ++n) {
    // Each try starts from the first name, so numbers do not pile up as in "a (2) (3)".
    std::string candidate = numberedName(name, n);
    if (used.insert(vardle::text::lowerCase(candidate)).second) return candidate;
  }
}

// Tries the plain name, then " (2)", " (3)" and so on, until inspectEntry reports no entry. Stem
// and extension are not cleaned here, only cut, the stem first.
std::string _freeName(vardle::FileSystem& files, const std::string& folder, std::string_view stem,
                      std::string_view extension) {
  for (std::uint64_t n = 1;; ++n) {
    const std::string number = n == 1 ? std::string() : " (" + std::to_string(n) + ")";
    const std::string candidate = joinWithinBounds(stem, number, extension);
    if (!vardle::inspectEntry(files, folder + "/" + candidate, false, "lstat")) return candidate;
  }
}

}  // namespace qavro::document_formats
