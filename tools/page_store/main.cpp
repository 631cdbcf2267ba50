// qavro-page-store: stores a saved web page in a vault as a page capture,
// and reads a stored capture back, for reviewing both by eye.
//
//   qavro-page-store store VAULT PAGE.html ADDRESS [IMAGE-FILE|- ...]
//   qavro-page-store read VAULT HASH LENGTH [FRAGMENT]
//
// `store` extracts the page as a capture would (the address resolves its
// links; its fragment steers the content choice), takes the image files in
// the order of the extract's image sources ("-" or a missing one for a
// source that could not be loaded), stores page, images and record as the
// vault's assets and prints the snapshot reference as JSON. Only assets are
// written; no document changes.
// `read` prints the record's title, site, mode and block count, its plain
// text, and with a fragment the block it points to.
// Exit status 1 with the message when anything fails.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_domain/json_text.h"
#include "vardle_storage/page_capture/page_capture.h"
#include "vardle_storage/page_capture/page_capture_store.h"
#include "vardle_storage/page_capture/web_page.h"

namespace {

std::optional<std::string> fileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

int storeCapture(const std::vector<std::string>& arguments) {
  const std::optional<std::string> bytes = fileBytes(arguments[1]);
  if (!bytes) {
    std::cerr << "cannot read " << arguments[1] << "\n";
    return 1;
  }
  const auto address = vardle::page_capture::PageAddress::parse(arguments[2]);
  if (!address) {
    std::cerr << "not an absolute address: " << arguments[2] << "\n";
    return 1;
  }
  vardle::page_capture::CapturedPage page;
  page.capturedAt = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
  page.requestedUrl = page.finalUrl = arguments[2];
  page.mode = "plain";
  page.status = 200;
  page.pageBytes = *bytes;
  page.extract =
      vardle::page_capture::extractWebPage(vardle::page_capture::decodeWebPage(*bytes, ""), *address);
  for (std::size_t i = 3; i < arguments.size(); ++i)
    page.imageBytes.push_back(arguments[i] == "-" ? std::nullopt : fileBytes(arguments[i]));
  const vardle::Json reference =
      vardle::page_capture::storePageCapture(*vardle::FileSystem::posix(), arguments[0], page);
  std::cout << vardle::json_text::pretty(reference) << "\n";
  return 0;
}

int readCapture(const std::vector<std::string>& arguments) {
  char* end = nullptr;
  const long long length = std::strtoll(arguments[2].c_str(), &end, 10);
  if (end == arguments[2].c_str() || *end != '\0') {
    std::cerr << "not a length: " << arguments[2] << "\n";
    return 1;
  }
  const vardle::page_capture::PageCapture capture = vardle::page_capture::readPageCapture(
      *vardle::FileSystem::posix(), arguments[0],
      vardle::Json::object({{"hash", vardle::Json(arguments[1])}, {"length", vardle::Json(length)}}));
  std::cout << "title: " << capture.title() << "\nsite: " << capture.siteName()
            << "\nmode: " << capture.mode() << "\nblocks: " << capture.blockOrder().size() << "\n\n"
            << capture.plainText() << "\n";
  if (arguments.size() > 3) {
    const std::optional<std::string> block = capture.blockForFragment(arguments[3]);
    std::cout << "\nfragment: " << (block ? *block : std::string("(none)")) << "\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + std::min(argc, 2), argv + argc);
  const std::string command = argc > 1 ? argv[1] : "";
  const bool storing = command == "store" && arguments.size() >= 3;
  const bool reading = command == "read" && (arguments.size() == 3 || arguments.size() == 4);
  if (!storing && !reading) {
    std::cerr << "usage: qavro-page-store store VAULT PAGE.html ADDRESS [IMAGE-FILE|- ...]\n"
                 "       qavro-page-store read VAULT HASH LENGTH [FRAGMENT]\n";
    return 2;
  }
  try {
    return storing ? storeCapture(arguments) : readCapture(arguments);
  } catch (const vardle::Error& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
}
