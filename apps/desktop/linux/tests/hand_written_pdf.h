/*
 * Builds the bodies of the PDF objects as strings first, then writes them out in order and notes
 * the byte offset of each for the cross-reference table. An object's number is its place in the
 * list plus one: catalogue 1, page tree 2, font 3, then two objects for each page, and the
 * encryption dictionary last. References between objects are written from this numbering before
 * their targets exist, so a new object may not be put in front of the pages without changing it.
 */
#pragma once

// PDF files written by hand for tests and benchmarks: one Helvetica text
// line per page (or none), with a correct cross-reference table, and
// optionally the standard security handler (RC4, 40-bit key, revision 2)
// with a user password, so that the file cannot be opened without it.

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qavro::testing_pdf {

// Parentheses delimit a PDF string and the backslash escapes, so each gets a backslash in front:
// "a(b" becomes "a\(b".
inline std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Returns the 16 raw bytes, not hex text. They may contain zeros, hence the explicit length.
inline std::string md5Of(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), size);
}

// Shuffles the table by the key, then XORs the data with the stream drawn from it, so the same
// call encrypts and decrypts and keeps the length. The key must not be empty, as its size is a
// divisor.
inline std::string rc4(const std::string& key, const std::string& data) {
  std::array<unsigned char, 256> s{};
  for (int i = 0; i < 256; ++i)
    s[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i);
  for (std::size_t i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + static_cast<unsigned char>(key[i % key.size()])) % 256;
    std::swap(s[i], s[j]);
  }
  std::string out = data;
  for (std::size_t n = 0, i = 0, j = 0; n < out.size(); ++n) {
    i = (i + 1) % 256;
    j = (j + s[i]) % 256;
    std::swap(s[i], s[j]);
    out[n] = static_cast<char>(out[n] ^ s[(s[i] + s[j]) % 256]);
  }
  return out;
}

inline std::string hexOf(const std::string& bytes) {
  std::string out;
  char digits[3];
  for (const char c : bytes) {
    // Without the cast a negative char would be widened to FFFFFF.., and the three-byte buffer
    // would keep only "FF".
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(c));
    out += digits;
  }
  return out;
}

// The result has exactly 32 bytes: a longer password is cut, a shorter one filled from the start
// of the padding. "owner" keeps its 5 bytes and takes 27, and an empty password gives the whole
// padding.
inline std::string padded(const std::string& password) {
  static const unsigned char kPadding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                             0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                             0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};
  std::string out = password.substr(0, 32);
  out.append(reinterpret_cast<const char*>(kPadding), 32 - out.size());
  return out;
}

// `pages` holds each page's line; an empty line makes a blank page.
inline std::string pdfOf(const std::vector<std::string>& pages, const std::string& userPassword = "") {
  std::vector<std::string> objects;
  std::string kids;
  // Page n, counted from 0, is object 4 + 2n and its content 5 + 2n; two pages give "4 0 R 6 0 R
  // ".
  for (std::size_t page = 0; page < pages.size(); ++page)
    kids += std::to_string(4 + 2 * page) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (std::size_t page = 0; page < pages.size(); ++page) {
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
        ">> /Contents " +
        std::to_string(5 + 2 * page) + " 0 R >>");
    const std::string content =
        pages[page].empty() ? std::string() : "BT /F1 12 Tf 72 720 Td (" + escaped(pages[page]) + ") Tj ET";
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                      "\nendstream");
  }
  const std::string id = "0123456789abcdef";
  std::string trailerExtra;
  if (!userPassword.empty()) {
    // The owner entry is the padded user password, encrypted with the first 5 bytes (40 bits) of
    // the digest of a fixed owner password.
    const std::string owner = rc4(md5Of(padded("owner")).substr(0, 5), padded(userPassword));
    const std::int32_t permissions = -44;
    std::string p(4, '\0');
    // Low byte first: -44 becomes D4 FF FF FF. The value enters the key, so it must agree with the
    // /P written below.
    for (int i = 0; i < 4; ++i)
      p[static_cast<std::size_t>(i)] = static_cast<char>((permissions >> (8 * i)) & 0xFF);
    const std::string key = md5Of(padded(userPassword) + owner + p + id).substr(0, 5);
    // The user entry is the bare padding encrypted with the file's key; a reader repeats this to
    // check a password.
    const std::string user = rc4(key, padded(""));
    objects.push_back("<< /Filter /Standard /V 1 /R 2 /O <" + hexOf(owner) + "> /U <" + hexOf(user) +
                      "> /P -44 >>");
    // Read after the push, the list's size is the number of the dictionary just added: 8 for two
    // pages.
    trailerExtra = " /Encrypt " + std::to_string(objects.size()) + " 0 R";
  }

  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, so that it points at the first digit of its number.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  char line[32];
  for (const std::size_t offset : offsets) {
    // Each entry must be exactly 20 bytes long, including the space before the line feed, because
    // readers find entries by multiplying.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R /ID [<" + hexOf(id) +
         "> <" + hexOf(id) + ">]" + trailerExtra + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace qavro::testing_pdf
