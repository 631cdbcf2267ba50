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

}  // namespace vardle
