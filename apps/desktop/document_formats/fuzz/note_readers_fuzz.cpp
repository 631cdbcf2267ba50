// The HTML and Markdown note readers on arbitrary bytes: no crash, no
// sanitizer report, no hang; refusals are FormatErrors.
//   build/fuzz/apps/desktop/document_formats/qavro_fuzz_note_readers -max_total_time=60 -timeout=5

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "document_formats/html_note_reader.h"
#include "document_formats/imported_note.h"
#include "document_formats/markdown_note_reader.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json_reader.h"
#include "vardle_domain/outside_text.h"

// The lowest bit of the first byte picks the reader, odd for HTML and even for Markdown, and the
// remaining bytes are the note, so one corpus drives both.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without this, data[0] would be read out of bounds and size - 1 would wrap around.
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    qavro::html_note_import::ParsedNote note;
    if (data[0] & 1) {
      if (!vardle::json_reader::isValidUtf8(bytes)) return 0;
      note = qavro::html_note_import::parseHtmlNote(bytes);
    } else {
      note = qavro::document_formats::parseMarkdownNote(vardle::text::decodeUtf8Lenient(bytes));
    }
    // A trap, unlike a FormatError, is not swallowed by the catch below, so exceeding the cap
    // counts as a crash.
    if (note.blocks.size() > qavro::html_note_import::kMaxImportedBlocks) __builtin_trap();
    int next = 0;
    // Counter ids keep a failing input reproducible.
    qavro::html_note_import::importedBlockStates(note.blocks, [&next] { return std::to_string(next++); });
  } catch (const vardle::FormatError&) {
  }
  return 0;
}
