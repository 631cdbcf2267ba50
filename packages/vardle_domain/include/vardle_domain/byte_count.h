#pragma once

// A byte count as people read it: "1023 B" below 1024, else the count in the
// largest of KB, MB, GB and TB (steps of 1024) that keeps it at or above 1,
// with one decimal below 10 and none from 10 on: "1,5 KB", "10 KB",
// "2048 TB". The decimal separator is the caller's (the interface
// language's); the process locale plays no part. Pure; any thread.

#include <cstdint>
#include <string>

namespace vardle {

std::string formatByteCount(std::int64_t bytes, char decimalSeparator);

// The largest unit a count is given in.
enum class ByteUnit { kilobyte = 0, megabyte = 1, gigabyte = 2, terabyte = 3 };

// The same steps with one decimal at every size ("1,0 KB", "10,0 KB"), in
// units up to `largest` ("1024,0 GB" for 2^40 bytes with `gigabyte`).
std::string formatByteCountOneDecimal(std::int64_t bytes, char decimalSeparator, ByteUnit largest);

}  // namespace vardle
