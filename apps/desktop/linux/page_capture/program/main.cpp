// qavro-page-capture: fetches public web pages for the window, one reply per
// request, over the socket the window hands it as file descriptor 3
// (page_capture_service/capture_service.h). It gives up what it does not
// need before it reads anything (reduced_rights.h).
//
// The test build (QAVRO_PAGE_CAPTURE_TEST_BUILD) also reads
// QAVRO_PAGE_CAPTURE_TEST_PORT, the one port of 127.0.0.1 its policy admits,
// and QAVRO_PAGE_CAPTURE_TEST_TOTAL_MS / _IDLE_MS, shorter transfer limits.
// The shipped program has no such switch.

#include <curl/curl.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "page_capture_service/capture_service.h"
#include "page_capture_service/reduced_rights.h"

namespace {

constexpr int kSocket = 3;

std::string firstSet(std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return value;
  return {};
}

#ifdef QAVRO_PAGE_CAPTURE_TEST_BUILD
long numberFrom(const char* name, long fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtol(value, nullptr, 10) : fallback;
}
#endif

}  // namespace

int main() {
  struct stat socketState {};
  if (fstat(kSocket, &socketState) != 0 || !S_ISSOCK(socketState.st_mode)) {
    std::fprintf(stderr, "qavro-page-capture: started without its socket; the window starts it\n");
    return 2;
  }
  fcntl(kSocket, F_SETFD, FD_CLOEXEC);
  // One heap for the request threads: a page's buffers, freed, serve the
  // next request on any thread instead of staying with the one that ran it.
  mallopt(M_ARENA_MAX, 1);
  std::signal(SIGPIPE, SIG_IGN);
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;

  qavro::page_capture::ServiceSettings settings;
  settings.acceptLanguage =
      qavro::page_capture::acceptLanguageOf(firstSet({"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}));
#ifdef QAVRO_PAGE_CAPTURE_TEST_BUILD
  if (const long port = numberFrom("QAVRO_PAGE_CAPTURE_TEST_PORT", 0); port > 0 && port < 65536)
    settings.policy.admittedLoopbackPort = static_cast<std::uint16_t>(port);
  settings.limits.total = std::chrono::milliseconds(numberFrom("QAVRO_PAGE_CAPTURE_TEST_TOTAL_MS", 60'000));
  settings.limits.idle = std::chrono::milliseconds(numberFrom("QAVRO_PAGE_CAPTURE_TEST_IDLE_MS", 20'000));
#endif
  {
    const qavro::page_capture::ProfileFolder profile;
    qavro::page_capture::reduceRights(profile);
    qavro::page_capture::serveRequests(kSocket, settings);
  }
  curl_global_cleanup();
  return 0;
}
