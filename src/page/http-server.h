// The site page's HTTP server: every request through the door first, then
// to its route; the event streams fed from the event hub. Runs on the
// caller's thread, in run(), until stop().
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "page/campaign-door.h"
#include "page/door.h"
#include "page/event-hub.h"

namespace ktu::page {

// What a route of the API is asked, once the door let it in.
struct ApiRequest {
  Route route = Route::kReceivers;
  std::string_view target;  // path and query, as sent
  std::string body;
  std::string client;  // "ADDRESS:PORT" of the connection
};

class ApiRoutes {
 public:
  virtual ~ApiRoutes() = default;
  // Every route but the page, its parts and the event stream.
  virtual ApiAnswer answer(const ApiRequest& request) = 0;
  // The first events of a new stream: the table as it stands.
  virtual std::string firstEvents() = 0;
};

struct ServerLimits {
  // A request's headers, and then its body, must be in within these; a
  // connection kept open waits for its next request's headers as long.
  std::chrono::milliseconds headerWait{10000};
  std::chrono::milliseconds bodyWait{30000};
  // An event that the client does not take within this ends its stream.
  std::chrono::milliseconds writeWait{10000};
  std::size_t mostConnections = kMostConnections;
};

class HttpServer {
 public:
  // Binds `address`:`port` (0: a free port). On failure, bound() is false
  // and error() says why.
  HttpServer(const std::string& address, std::uint16_t port, const ServerLimits& limits,
             ApiRoutes& routes, EventHub& events);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  [[nodiscard]] bool bound() const;
  [[nodiscard]] const std::string& error() const;
  [[nodiscard]] std::uint16_t port() const;

  // Opens the door with `door`, which must outlive the server; then
  // serves until stop() or `shouldStop` says so (asked every 100 ms).
  void run(const Door& door, const std::function<bool()>& shouldStop);
  void stop();

  struct State;  // the io_context, the acceptor, the sessions' shared state

 private:
  std::unique_ptr<State> state_;
};

}  // namespace ktu::page
