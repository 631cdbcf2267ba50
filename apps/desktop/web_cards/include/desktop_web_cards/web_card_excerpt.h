#pragma once

// What a web card shows of its current page capture inside the note: the
// excerpt lines and the "saved on" label.
//
// `webCardLines`: the first 8 lines of the capture (embed_content.h),
// starting at the top-level block that holds the block the url's fragment
// names (PageCapture::blockForFragment), found down to 201 levels below a
// top-level block; from the first top-level block when the url has no
// fragment, the fragment names nothing or nothing within that depth holds
// it.
//
// `webCardSavedLabel`: "Gespeichert am {0}" with the capture time as a local
// date and time (the text unchanged when it does not parse), translated.
//
// Pure; any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_editor_core/embed_display.h"
#include "vardle_storage/page_capture/page_capture.h"

namespace qavro::web_cards {

inline constexpr std::int64_t kWebCardLines = 8;
// How far below a top-level block the fragment's block is looked for.
inline constexpr std::int64_t kWebCardFragmentDepth = 200;

std::vector<vardle::editor::EmbedLine> webCardLines(const vardle::page_capture::PageCapture& capture,
                                                    std::string_view url);
std::string webCardSavedLabel(std::string_view capturedAt);

}  // namespace qavro::web_cards
