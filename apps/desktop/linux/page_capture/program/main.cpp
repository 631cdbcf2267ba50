// qavro-page-capture: fetches and renders public web pages for the window,
// one reply per request, over the socket the window hands it as file
// descriptor 3 (page_capture_service/capture_service.h). It gives up what it
// does not need before it reads anything (reduced_rights.h). Renders run on
// the main thread's event loop (page_capture_render/render_service.h); the
// requests are read and fetched on threads of their own.
//
// The test build (QAVRO_PAGE_CAPTURE_TEST_BUILD) also reads
// QAVRO_PAGE_CAPTURE_TEST_PORT, the one port of 127.0.0.1 its policy admits,
// QAVRO_PAGE_CAPTURE_TEST_TOTAL_MS / _IDLE_MS, shorter transfer limits,
// QAVRO_PAGE_CAPTURE_TEST_HOSTS, names its resolver answers itself
// ("name=address,..."), and QAVRO_PAGE_CAPTURE_TEST_BROKEN_RULES, how many
// compilations of the renders' URL rules fail first. The shipped program has
// no such switch.

#include <curl/curl.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <QApplication>
#include <QMetaObject>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "page_capture_render/render_service.h"
#include "page_capture_service/capture_service.h"
#include "page_capture_service/filtering_proxy.h"
#include "page_capture_service/reduced_rights.h"

#if defined(__SANITIZE_ADDRESS__)
#define QAVRO_PAGE_CAPTURE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QAVRO_PAGE_CAPTURE_ASAN 1
#endif
#endif

#ifdef QAVRO_PAGE_CAPTURE_ASAN
// Sanitizer builds only: the web engine's own code frees some objects with
// a sized delete of another size and keeps a few allocations until exit;
// neither is this program's.
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options() {
  return "new_delete_type_mismatch=0";
}
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libQt6WebEngineCore.so\nleak:libQt6Core.so\nleak:libfontconfig.so\n";
}
#endif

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

// The system's lookup, but the names of QAVRO_PAGE_CAPTURE_TEST_HOSTS
// ("name=address,..."; "name=address@ms" answers only after ms
// milliseconds) answer their address.
qavro::page_capture::HostResolver testResolver() {
  const char* hosts = std::getenv("QAVRO_PAGE_CAPTURE_TEST_HOSTS");
  if (hosts == nullptr || *hosts == '\0') return qavro::page_capture::systemLookup;
  const std::string table = std::string(",") + hosts + ",";
  return [table](const std::string& host) {
    const auto at = table.find("," + host + "=");
    if (at == std::string::npos) return qavro::page_capture::systemLookup(host);
    const auto start = at + host.size() + 2;
    std::string answer = table.substr(start, table.find(',', start) - start);
    if (const auto delay = answer.find('@'); delay != std::string::npos) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(answer.c_str() + delay + 1)));
      answer.resize(delay);
    }
    return qavro::page_capture::systemLookup(answer);
  };
}
#endif

// Serves the socket on a thread of its own while the main thread runs the
// renders' event loop; returns when the window closes the socket.
void serveWithRenders(int argc, char** argv, qavro::page_capture::ServiceSettings settings,
                      int failingRuleCompilations) {
  namespace capture = qavro::page_capture;
  const capture::AddressPolicy proxyPolicy(settings.policy);
  const capture::FilteringProxy proxy(proxyPolicy);
  capture::prepareRenderEngine(proxy.port());
  QApplication application(argc, argv);
  capture::RenderServiceSettings renderSettings;
  renderSettings.context.userAgent = capture::kUserAgent;
  renderSettings.context.acceptLanguage = settings.acceptLanguage;
  renderSettings.context.admittedLoopbackPort = settings.policy.admittedLoopbackPort.value_or(0);
  renderSettings.failingRuleCompilations = failingRuleCompilations;
  capture::RenderService renders(renderSettings);
  if (proxy.port() != 0) {
    settings.render = [&renders](const std::string& url, std::int64_t maxBytes, double timeout,
                                 const std::atomic<bool>* stop) {
      return renders.render({url, maxBytes, timeout}, stop);
    };
  } else {
    std::fprintf(stderr, "qavro-page-capture: no proxy for the renders; rendering is unavailable\n");
  }
  std::thread serving([&] {
    capture::serveRequests(kSocket, settings);
    QMetaObject::invokeMethod(&application, &QCoreApplication::quit, Qt::QueuedConnection);
  });
  QApplication::exec();
  serving.join();
}

}  // namespace

int main(int argc, char** argv) {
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
  settings.policy.resolver = testResolver();
  const int failingRuleCompilations = static_cast<int>(numberFrom("QAVRO_PAGE_CAPTURE_TEST_BROKEN_RULES", 0));
#else
  const int failingRuleCompilations = 0;
#endif
  {
    const qavro::page_capture::ProfileFolder profile;
    qavro::page_capture::reduceRights(profile, qavro::page_capture::ProgramStarts::engineHelpers);
    serveWithRenders(argc, argv, settings, failingRuleCompilations);
  }
  curl_global_cleanup();
  return 0;
}
