/*
 * Reads and writes the clipboard in several forms at once through the host's clipboard channel. If
 * no host handles the channel, both directions fall back to the plain-text clipboard and carry
 * only text. Other host errors are not hidden by the fallback.
 */
#include "vardle_platform_bridge/rich_clipboard.h"

#include "vardle_platform_bridge/native_bridges.h"

namespace vardle::bridge {

namespace {

// Null means the form is absent, while a value of the wrong type throws. textElements is more
// lenient: it skips entries that are not text and reads a non-list as empty.
std::optional<std::string> optionalText(const Json& answer, std::string_view key) {
  const Json& value = answer[key];
  if (value.isNull()) return std::nullopt;
  if (!value.isString()) throw TypeError("Clipboard entry " + std::string(key) + " is not text");
  return value.asString();
}

std::vector<std::string> textElements(const Json& answer, std::string_view key) {
  std::vector<std::string> texts;
  const Json& list = answer[key];
  if (!list.isArray()) return texts;
  for (const Json& element : list.asArray()) {
    if (element.isString()) texts.push_back(element.asString());
  }
  return texts;
}

RichClipboardData dataFromAnswer(const Json& reply) {
  // A null reply becomes an empty object, so it passes the map check below instead of throwing.
  Json answer = reply.isNull() ? Json::object() : reply;
  if (!answer.isObject()) throw TypeError("Clipboard contents are not a map");
  return RichClipboardData{optionalText(answer, "structured"), optionalText(answer, "html"),
                           optionalText(answer, "text"), textElements(answer, "files"),
                           textElements(answer, "temporaryFiles")};
}

Json optionalJson(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

}  // namespace

PlatformRichClipboard::PlatformRichClipboard(std::shared_ptr<PlainTextClipboard> plainText,
                                             std::shared_ptr<HostChannels> channels)
    : plainText_(std::move(plainText)), channel_(std::move(channels), channels::kClipboard) {
  if (!plainText_) throw ArgumentError("Rich clipboard needs the plain-text clipboard");
}

void PlatformRichClipboard::read(Done<RichClipboardData> done) const {
  // The callback holds its own reference to the plain-text clipboard and does not need this object
  // to live until the reply.
  auto plainText = plainText_;
  channel_.invoke("read", Json(), [plainText, done = std::move(done)](Outcome<Json> reply) {
    completeWith<RichClipboardData>(done, [&] {
      if (!reply.ok() && isMissingHandler(reply.error())) {
        RichClipboardData data;
        data.text = plainText->readText();
        return data;
      }
      return dataFromAnswer(reply.get());
    });
  });
}

void PlatformRichClipboard::write(const RichClipboardData& data, Done<Nothing> done) const {
  // All three keys are sent; an absent form goes out as null.
  Json argument = Json::object({{"structured", optionalJson(data.structured)},
                                {"html", optionalJson(data.html)},
                                {"text", optionalJson(data.text)}});
  auto plainText = plainText_;
  std::optional<std::string> text = data.text;
  channel_.invoke("write", std::move(argument),
                  [plainText, text, done = std::move(done)](Outcome<Json> reply) {
                    completeWith<Nothing>(done, [&] {
                      if (!reply.ok() && isMissingHandler(reply.error())) {
                        // The fallback drops the structured and HTML forms, and without text it
                        // leaves the plain clipboard untouched; both cases still complete
                        // normally.
                        if (text) plainText->writeText(*text);
                        return Nothing{};
                      }
                      // Called only for its effect: it rethrows a host error.
                      reply.get();
                      return Nothing{};
                    });
                  });
}

}  // namespace vardle::bridge
