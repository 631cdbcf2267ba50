#pragma once

// The floor of benchmarks that fetch over HTTP: one GET with a bare libcurl
// handle, and the median of a run's timings.

#include <curl/curl.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qavro::bench {

inline std::size_t keepCurlBytes(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

inline std::string bareGet(const std::string& address) {
  std::string body;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &keepCurlBytes);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return body;
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace qavro::bench
