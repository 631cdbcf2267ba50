#pragma once

// The texts that the editor's insert commands put into a document: today's
// date, the time, the week and so on, in the current date style and
// interface language.

#include <span>
#include <string>
#include <string_view>

#include "desktop_i18n/date_time.h"

namespace qavro::i18n {

enum class QuickInsert { date, time, dateTime, weekday, tomorrow, yesterday, week, timestamp, documentTitle };

// Every kind, in menu order.
std::span<const QuickInsert> allQuickInserts();

// The command identifier ("insert.date", ...).
std::string_view quickInsertCommand(QuickInsert kind);
// The German label, a key of the translation table; show it through l10n::tr.
std::string_view quickInsertLabel(QuickInsert kind);
// The words the slash menu matches besides those of the command identifier.
std::span<const std::string_view> quickInsertSearchWords(QuickInsert kind);

// The text to insert for `kind` at local time `now` into a document titled
// `documentTitle` (already trimmed; may be empty, and then so is the
// documentTitle insert).
std::string quickInsertText(QuickInsert kind, const DateTime& now, std::string_view documentTitle);

}  // namespace qavro::i18n
