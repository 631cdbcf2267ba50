#pragma once

// The one way out of the page renderer: an HTTP proxy on 127.0.0.1 that the
// web engine is told to use for every request (documents, frames, images,
// scripts, style sheets, requests of scripts, WebSockets, workers).
//
// Per connection it reads one request head (at most 64 KiB, within 20 s):
// "CONNECT host:port" (TLS and WebSockets, tunnelled) or an absolute
// "http://" request (forwarded in origin form with "Connection: close"; the
// proxy's own headers are dropped). The target is judged by the address
// policy (form, one lookup, every address public), the connection goes to a
// judged address only, and each address is checked again when the socket
// is opened, so a name that resolves to a private address, or a second
// answer of the resolver (DNS rebinding), reaches nothing. A refused or
// unreachable CONNECT target is answered "403 Forbidden" or "502 Bad
// Gateway"; a refused plain request is closed without an answer. Then bytes
// are relayed both ways until one side closes or 60 s pass without a byte.
//
// The listening socket is bound to 127.0.0.1 only. Other local processes of
// the same user could connect to it as well; what they reach is what the
// policy allows anyone: public addresses.
//
// Threads: one accepting thread and one thread per connection (at most
// `maxConnections`; more are closed at once). The lookups run there, never
// on the caller's thread. The destructor stops accepting, ends every
// connection within about a quarter second and joins the threads.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "page_capture_service/address_policy.h"

namespace qavro::page_capture {

class FilteringProxy {
 public:
  // Listens at once; `port()` is 0 when it could not. `policy` must outlive
  // the proxy.
  explicit FilteringProxy(const AddressPolicy& policy, std::size_t maxConnections = 96);
  ~FilteringProxy();
  FilteringProxy(const FilteringProxy&) = delete;
  FilteringProxy& operator=(const FilteringProxy&) = delete;

  std::uint16_t port() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qavro::page_capture
