// qavro-note-file: writes a stored document as a Markdown or Word file, for
// reviewing the note writers by eye before the export command exists.
//
//   qavro-note-file DOCUMENT.json OUT.md|OUT.docx
//
// DOCUMENT.json is a document's materialized copy (an object whose `data`
// holds the document) or the document's data itself. The output is written
// as a new file and never replaces one. No names table is used (references
// show their own labels); images are not read, so a Word file shows
// "[Bild: ...]" and a Markdown file's links point into a companion folder
// that is not made. Exit status 1 with the message on any failure.

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "document_formats/docx_writer.h"
#include "document_formats/markdown_writer.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json_reader.h"
#include "vardle_storage/file_system/new_file.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: qavro-note-file DOCUMENT.json OUT.md|OUT.docx\n";
    return 2;
  }
  const std::string output = argv[2];
  const bool word = output.ends_with(".docx");
  if (!word && !output.ends_with(".md")) {
    std::cerr << "the output must end in .md or .docx\n";
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 1;
  }
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  try {
    const vardle::Json stored = vardle::json_reader::parse(bytes);
    const vardle::Json* data = stored.isObject() ? stored.find("data") : nullptr;
    const vardle::Json& document = data != nullptr && data->isObject() ? *data : stored;
    std::string stem = output.substr(output.find_last_of('/') + 1);
    stem = stem.substr(0, stem.rfind('.'));
    const std::string written =
        word ? qavro::document_formats::documentToDocx(document, {}, {})
             : qavro::document_formats::documentToMarkdown(document, stem + " Dateien", {}).text;
    vardle::new_file::writeNewFile(*vardle::FileSystem::posix(), output, written);
  } catch (const vardle::Error& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
  return 0;
}
