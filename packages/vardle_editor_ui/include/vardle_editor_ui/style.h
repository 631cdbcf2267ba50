#pragma once

// The editor view's formatters and the bridge from the editor core's
// toolkit-free look (`EditorStyle`, `TextStyle`) to span styles.
//
// `style::germanDate` and `style::formatBytes` are the formatters the host
// puts into `EditorStrings`; their rules have one home each
// (`document_templates::germanDate`, `formatByteCount`), shared with the rest
// of the program. Pure; any thread.

#include <QColor>
#include <QString>
#include <cstdint>
#include <string>
#include <string_view>

#include "vardle_editor_core/style.h"
#include "vardle_editor_ui/span.h"

namespace vardle::editor::style {

// "2024-03-07" as "07.03.2024"; a text without exactly three parts between
// dashes comes back unchanged; parts are taken as they are.
std::string germanDate(std::string_view isoDate);

// "1023 B", "1,5 KB", "10 KB" ... "TB": one decimal below 10, none from 10 on;
// a decimal comma when `germanInterface`, else a point.
QString formatBytes(std::int64_t bytes, bool germanInterface);

QColor qColor(Color argb);
// The span style that sets what the text style sets.
SpanStyle spanStyle(const TextStyle& style);

}  // namespace vardle::editor::style
