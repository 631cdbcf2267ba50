// qavro-page-blocks: prints what a page capture makes of a saved web page,
// for reviewing the extraction by eye.
//
//   qavro-page-blocks PAGE.html [ADDRESS [CONTENT-TYPE]]
//
// The page's bytes are decoded and extracted as a capture would (the
// address, "https://example.org/" unless given, resolves its links and its
// fragment steers the content choice); the extract is printed as JSON.
// Exit status 1 with the message when the page cannot be read or extracted.

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "vardle_domain/errors.h"
#include "vardle_domain/json_text.h"
#include "vardle_storage/page_capture/web_page.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::cerr << "usage: qavro-page-blocks PAGE.html [ADDRESS [CONTENT-TYPE]]\n";
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 1;
  }
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto address = vardle::page_capture::PageAddress::parse(argc > 2 ? argv[2] : "https://example.org/");
  if (!address) {
    std::cerr << "not an absolute address: " << argv[2] << "\n";
    return 1;
  }
  try {
    const std::string text = vardle::page_capture::decodeWebPage(bytes, argc > 3 ? argv[3] : "");
    std::cout << vardle::json_text::pretty(vardle::page_capture::extractWebPage(text, *address).toJson())
              << "\n";
  } catch (const vardle::Error& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
  return 0;
}
