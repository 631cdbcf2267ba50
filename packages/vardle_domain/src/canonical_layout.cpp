// The canonical text of a compact text from its own bytes, in the order a
// layout noted while reading it gives them (see TextLayout).

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "vardle_domain/canonical.h"
#include "vardle_domain/digest.h"

namespace vardle::canonical {
namespace {

// Scratch texts larger than this are given back after use.
constexpr std::size_t kKeptLayoutScratch = std::size_t{64} << 20;

// Writes the canonical text of a mapped text (see TextLayout) from `to` on:
// as many bytes as the text has at most, since they are its own bytes in
// another order, less what is left out.
class LayoutWriter {
 public:
  LayoutWriter(std::string_view text, const TextLayout& layout, char* to) noexcept
      : text_(text.data()), layout_(layout), to_(to) {}

  // A listed object, its members in key order, less the member `skipKey`
  // when given. Returns where the writing ended.
  char* object(const TextLayout::Reordered& object, std::string_view skipKey) {
    *to_++ = '{';
    const TextLayout::Member* member = layout_.members.data() + object.firstMember;
    const TextLayout::Member* const last = member + object.memberCount;
    bool first = true;
    for (; member != last; ++member) {
      if (!skipKey.empty() && isKeyOf(*member, skipKey)) continue;
      if (!first) *to_++ = ',';
      first = false;
      std::size_t from = member->begin;
      for (std::size_t i = member->firstInner; i < member->innerEnd; ++i) {
        const TextLayout::Reordered& inner = layout_.objects[layout_.inner[i]];
        copy(from, inner.begin);
        this->object(inner, {});
        from = inner.end;
      }
      copy(from, member->end);
    }
    *to_++ = '}';
    return to_;
  }

 private:
  // Whether the member's key is `key` (its text holds no escape).
  bool isKeyOf(const TextLayout::Member& member, std::string_view key) const noexcept {
    return member.end - member.begin > key.size() + 2 && text_[member.begin + key.size() + 1] == '"' &&
           std::memcmp(text_ + member.begin + 1, key.data(), key.size()) == 0;
  }

  void copy(std::size_t from, std::size_t to) noexcept {
    std::memcpy(to_, text_ + from, to - from);
    to_ += to - from;
  }

  const char* text_;
  const TextLayout& layout_;
  char* to_;
};

}  // namespace

std::string envelopeHashOfLayout(std::string_view text, const TextLayout& layout, const Json& record,
                                 std::string_view hashKey) {
  const JsonObject& object = record.asObject();
  if (!layout.mapped || layout.objects.empty() || hashKey.empty()) return envelopeHash(record, hashKey);
  const TextLayout::Reordered& top = layout.objects.back();
  if (top.escapedKey || top.begin != 0 || top.end != text.size() || top.memberCount != object.size())
    return envelopeHash(record, hashKey);
  // The text is gathered whole and hashed in one piece: many short updates
  // would cost more than copying.
  thread_local std::unique_ptr<char[]> buffer;
  thread_local std::size_t capacity = 0;
  if (capacity < text.size()) {
    buffer.reset(new char[text.size()]);
    capacity = text.size();
  }
  const char* const end = LayoutWriter(text, layout, buffer.get()).object(top, hashKey);
  std::string hash =
      digest::sha256Hex(std::string_view(buffer.get(), static_cast<std::size_t>(end - buffer.get())));
  if (capacity > kKeptLayoutScratch) {
    buffer.reset();
    capacity = 0;
  }
  return hash;
}

}  // namespace vardle::canonical
