#pragma once

// Texts, span trees and a manual timer seam shared by the tests.

#include <QPointF>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "vardle_editor_ui/block_text.h"
#include "vardle_editor_ui/span.h"

namespace vardle::editor::test {

inline SpanStyle bodyStyle() {
  SpanStyle style;
  style.fontFamily = QStringLiteral("DejaVu Sans");
  style.fontSize = 15;
  style.height = 1.45;
  return style;
}

// Words of 1 to 12 letters with blanks, now and then a line break or a long
// unbreakable word, reproducible from the seed.
inline std::u16string wordText(std::size_t length, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::u16string out;
  while (out.size() < length) {
    const auto kind = random() % 100;
    const std::size_t word = kind < 2 ? 40 + random() % 60 : 1 + random() % 12;
    for (std::size_t i = 0; i < word; ++i)
      out.push_back(static_cast<char16_t>(u'a' + random() % 26));
    out.push_back(kind >= 97 ? u'\n' : u' ');
  }
  out.resize(length);
  return out;
}

// The root carries the body style; the middle third is bold.
inline SpanPtr styledSpan(const std::u16string& text) {
  const std::size_t third = text.size() / 3;
  SpanStyle bold;
  bold.fontWeight = 700;
  return Span::text(u"", bodyStyle(),
                    {Span::text(text.substr(0, third)), Span::text(text.substr(third, third), bold),
                     Span::text(text.substr(2 * third))});
}

class ManualTimers : public EditorTimers {
 public:
  TimerId startSingleShot(std::chrono::milliseconds delay, std::function<void()> fire) override {
    const TimerId id = next_++;
    pending_[id] = {now_ + delay, std::move(fire)};
    return id;
  }
  void cancel(TimerId id) override { pending_.erase(id); }
  // Fires every timer due within `step`, in due order.
  void advance(std::chrono::milliseconds step) {
    const auto until = now_ + step;
    for (;;) {
      auto due = pending_.end();
      for (auto it = pending_.begin(); it != pending_.end(); ++it)
        if (it->second.first <= until && (due == pending_.end() || it->second.first < due->second.first))
          due = it;
      if (due == pending_.end()) break;
      now_ = due->second.first;
      auto fire = std::move(due->second.second);
      pending_.erase(due);
      fire();
    }
    now_ = until;
  }
  std::size_t pending() const { return pending_.size(); }

 private:
  std::chrono::milliseconds now_{0};
  TimerId next_ = 1;
  std::map<TimerId, std::pair<std::chrono::milliseconds, std::function<void()>>> pending_;
};

// A host that lays out again at once when asked, as the view's next frame
// would.
class TestHost : public BlockTextHost {
 public:
  void markNeedsLayout(RenderBlockText& text) override {
    ++layouts;
    if (relayoutAtOnce && text.hasSize()) text.layout(0, text.size().width());
  }
  void markNeedsPaint(RenderBlockText&) override { ++paints; }
  EditorTimers& timers() override { return clock; }

  ManualTimers clock;
  bool relayoutAtOnce = true;
  int layouts = 0;
  int paints = 0;
};

}  // namespace vardle::editor::test
