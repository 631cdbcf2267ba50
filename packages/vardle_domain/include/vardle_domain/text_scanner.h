#pragma once

// A cursor over ASCII-structured text for the small hand-written readers of
// dates, times and zone rules. Every step either consumes what it matched or
// leaves the cursor where it was.

#include <optional>
#include <string_view>

namespace vardle {

class TextScanner {
 public:
  explicit TextScanner(std::string_view text) : text_(text) {}

  bool atEnd() const { return at_ == text_.size(); }
  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  bool digitAhead() const { return isDigit(peek()); }

  bool take(char c) {
    if (atEnd() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool takeAny(std::string_view set) {
    if (atEnd() || set.find(text_[at_]) == std::string_view::npos) return false;
    ++at_;
    return true;
  }
  // Consumes characters while `accept` holds; returns how many.
  template <typename Predicate>
  std::size_t takeWhile(Predicate accept) {
    const std::size_t start = at_;
    while (!atEnd() && accept(text_[at_]))
      ++at_;
    return at_ - start;
  }
  // Consumes everything up to and including `c`; false (nothing taken) when
  // `c` does not follow.
  bool skipPast(char c) {
    const auto found = text_.find(c, at_);
    if (found == std::string_view::npos) return false;
    at_ = found + 1;
    return true;
  }

  // Exactly `count` digits as a number.
  std::optional<int> fixedNumber(std::size_t count) {
    if (at_ + count > text_.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at_; i < at_ + count; ++i) {
      if (!isDigit(text_[i])) return std::nullopt;
      value = value * 10 + (text_[i] - '0');
    }
    at_ += count;
    return value;
  }
  // One or more digits whose value is at most `max`.
  std::optional<long> numberUpTo(long max) {
    const std::size_t start = at_;
    long value = 0;
    while (digitAhead()) {
      value = value * 10 + (text_[at_++] - '0');
      if (value > max) {
        at_ = start;
        return std::nullopt;
      }
    }
    if (at_ == start) return std::nullopt;
    return value;
  }

  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace vardle
