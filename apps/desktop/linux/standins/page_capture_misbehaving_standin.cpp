// A page capture program that breaks its replies on purpose, for the
// window's channel tests. It reads requests from descriptor 3 like the real
// one and answers by the URL's last word:
//   .../echo     {"error": "<method> <timeout>", "status": 0}
//   .../empty    an empty reply
//   .../garbage  a reply payload that is no map
//   .../extra    a reply map with a key too many
//   .../huge     a frame header announcing more than the window accepts
//   .../silent   no reply at all
//   .../exit     ends at once

#include <unistd.h>

#include <cstdio>
#include <string>

#include "page_capture_service/capture_frames.h"

namespace {

using namespace qavro::page_capture;

bool readAll(char* into, std::size_t count) {
  while (count > 0) {
    const ssize_t got = read(3, into, count);
    if (got <= 0) return false;
    into += got;
    count -= static_cast<std::size_t>(got);
  }
  return true;
}

void reply(std::uint64_t id, const std::string& payload) {
  const std::string frame = encodeFrame(id, payload);
  if (write(3, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) std::perror("write");
}

}  // namespace

int main() {
  std::string header(kFrameHeaderBytes, '\0');
  while (readAll(header.data(), header.size())) {
    const auto frame = readFrameHeader(header);
    if (!frame) return 1;
    std::string payload(frame->length - 8, '\0');
    if (!readAll(payload.data(), payload.size())) return 1;
    const auto request = decodeMap(payload).value_or(CaptureMap{});
    const std::string* url = textAt(request, "url");
    const std::string word = url == nullptr ? "" : url->substr(url->rfind('/') + 1);
    if (word == "echo") {
      const auto timeout = request.find("timeout");
      const std::string seconds =
          timeout == request.end() ? "none" : std::to_string(std::get<double>(timeout->second));
      reply(frame->id, encodeMap(failureReply(*textAt(request, "method") + " " + seconds, 0)));
    } else if (word == "empty") {
      reply(frame->id, "");
    } else if (word == "garbage") {
      reply(frame->id, "\x01\x02 no map at all");
    } else if (word == "extra") {
      CaptureMap map = failureReply("network", 0);
      map.emplace("finalUrl", std::string("x"));
      reply(frame->id, encodeMap(map));
    } else if (word == "huge") {
      const std::string big = "\xFF\xFF\xFF\xF0" + std::string(8, '\0');
      if (write(3, big.data(), big.size()) < 0) std::perror("write");
    } else if (word == "exit") {
      return 0;
    }
  }
  return 0;
}
