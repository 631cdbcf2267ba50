#pragma once

// The headers of small pictures, byte by byte, as the formats' own
// specifications lay them out: enough for a header reader, no pixels.

#include <cstdint>
#include <string>

namespace vardle::testkit {

inline void appendBigEndian(std::string& out, std::uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i)
    out += static_cast<char>((value >> (8 * i)) & 0xFF);
}
inline void appendLittleEndian(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Signature and IHDR chunk (8-bit RGBA), its CRC left zero.
inline std::string pngHeader(std::uint32_t width, std::uint32_t height) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  appendBigEndian(out, 13, 4);
  out += "IHDR";
  appendBigEndian(out, width, 4);
  appendBigEndian(out, height, 4);
  out += std::string("\x08\x06\x00\x00\x00", 5);
  appendBigEndian(out, 0, 4);
  return out;
}

// "GIF89a" and the logical screen descriptor.
inline std::string gifHeader(std::uint32_t width, std::uint32_t height) {
  std::string out = "GIF89a";
  appendLittleEndian(out, width, 2);
  appendLittleEndian(out, height, 2);
  out += std::string("\x00\x00\x00", 3);
  return out;
}

// A RIFF container with one extended ("VP8X") chunk.
inline std::string webpExtendedHeader(std::uint32_t width, std::uint32_t height) {
  std::string out = "RIFF";
  appendLittleEndian(out, 22, 4);
  out += "WEBPVP8X";
  appendLittleEndian(out, 10, 4);
  appendLittleEndian(out, 0, 4);
  appendLittleEndian(out, width - 1, 3);
  appendLittleEndian(out, height - 1, 3);
  return out;
}

// A RIFF container with a lossless ("VP8L") chunk: signature 0x2F, then
// 14 bits of width - 1 and 14 bits of height - 1.
inline std::string webpLosslessHeader(std::uint32_t width, std::uint32_t height) {
  std::string out = "RIFF";
  appendLittleEndian(out, 18, 4);
  out += "WEBPVP8L";
  appendLittleEndian(out, 5, 4);
  out += '\x2F';
  appendLittleEndian(out, ((height - 1) << 14) | (width - 1), 4);
  return out;
}

// A RIFF container with a lossy ("VP8 ") key frame header.
inline std::string webpLossyHeader(std::uint32_t width, std::uint32_t height) {
  std::string out = "RIFF";
  appendLittleEndian(out, 22, 4);
  out += "WEBPVP8 ";
  appendLittleEndian(out, 10, 4);
  out += std::string("\x00\x00\x00\x9D\x01\x2A", 6);
  appendLittleEndian(out, width, 2);
  appendLittleEndian(out, height, 2);
  return out;
}

// Start of image, one APP0 segment, then a baseline start-of-frame.
inline std::string jpegHeader(std::uint32_t width, std::uint32_t height) {
  std::string out("\xFF\xD8\xFF\xE0", 4);
  appendBigEndian(out, 16, 2);
  out += std::string("JFIF\0\x01\x01\x00\x00\x01\x00\x01\x00\x00", 14);
  out += std::string("\xFF\xC0", 2);
  appendBigEndian(out, 17, 2);
  out += '\x08';
  appendBigEndian(out, height, 2);
  appendBigEndian(out, width, 2);
  out += std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
  return out;
}

}  // namespace vardle::testkit
