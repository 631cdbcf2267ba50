#pragma once

// Small readable notations for runs and documents in the editor core's tests.
//
// Runs: pieces separated by "|"; a leading "*" makes a piece bold, "/"
// italic (both may appear), "@" a reference run whose label is the rest, and
// a piece "~" an empty text run. "ab|*cd|@Ann" is a plain "ab", a bold "cd"
// and a reference shown as "Ann". `notation` writes runs back the same way.
//
// JSON: single quotes stand for double quotes.

#include <string>
#include <string_view>

#include "vardle_domain/json.h"
#include "vardle_domain/json_reader.h"
#include "vardle_domain/utf16.h"
#include "vardle_editor_core/document.h"
#include "vardle_editor_core/runs.h"

namespace vardle::editor::testing {

inline Json parseJson(std::string_view text) {
  std::string quoted(text);
  for (char& c : quoted) {
    if (c == '\'') c = '"';
  }
  json_reader::ReaderOptions options;
  options.requireObject = false;
  return json_reader::parse(quoted, options);
}

inline RunPtr referenceRun(std::string_view label, std::string_view id = "ref") {
  return Run::fromJson(Json::object({{"kind", Json("reference")},
                                     {"id", Json(id)},
                                     {"targetId", Json("target")},
                                     {"fallbackLabel", Json(label)},
                                     {"marks", Json::object()}}));
}

inline Runs runs(std::string_view notation) {
  Runs result;
  if (notation.empty()) return result;
  std::size_t start = 0;
  while (start <= notation.size()) {
    std::size_t end = notation.find('|', start);
    if (end == std::string_view::npos) end = notation.size();
    std::string_view piece = notation.substr(start, end - start);
    if (piece == "~") {
      result.push_back(textRun(u""));
    } else if (!piece.empty() && piece.front() == '@') {
      result.push_back(referenceRun(piece.substr(1)));
    } else {
      Marks marks;
      while (!piece.empty() && (piece.front() == '*' || piece.front() == '/')) {
        marks.set(piece.front() == '*' ? "bold" : "italic", Json(true));
        piece.remove_prefix(1);
      }
      result.push_back(textRun(utf16::fromUtf8(piece), marks));
    }
    start = end + 1;
  }
  return result;
}

inline std::string notation(const Runs& list) {
  std::string out;
  for (const RunPtr& run : list) {
    if (!out.empty()) out += '|';
    if (run->kind() == RunKind::reference) {
      out += '@' + utf16::toUtf8(run->text());
      continue;
    }
    if (run->marks().contains("bold")) out += '*';
    if (run->marks().contains("italic")) out += '/';
    out += run->text().empty() ? std::string("~") : utf16::toUtf8(run->text());
  }
  return out;
}

inline std::string notation(const RunList& list) { return notation(list.runs()); }

}  // namespace vardle::editor::testing
