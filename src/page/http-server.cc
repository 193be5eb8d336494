/*
 * Serves the page, its API and its event streams over HTTP, on the one thread that calls run. The
 * constructor binds and listens; run accepts connections, each owned by a Session that reads the
 * headers, asks the Door, reads the body, answers, and starts again when the connection is kept
 * alive. A request for events turns its Session into a writer that sends what the EventHub queues
 * until either side ends it. Sessions share State without a lock because their handlers all run on
 * that thread; a publisher on another thread reaches them only through asio::post.
 */
#include "page/http-server.h"

// Before Boost: its headers of this version use std::exchange unincluded.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <limits>
#include <optional>

#include "page/page-assets.h"

namespace ktu::page {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr std::string_view kSecurityPolicy = "default-src 'self'; frame-ancestors 'none'";
// A comment on every event stream this often keeps a vanished client's
// stream from waiting unnoticed.
constexpr int kPingEveryPolls = 150;  // of 100 ms

// The event stream's head is written out by hand in startEvents, so a change here does not reach
// it.
void addSecurityHeaders(http::fields& fields) {
  fields.set("Content-Security-Policy", kSecurityPolicy);
  fields.set("X-Content-Type-Options", "nosniff");
  fields.set("X-Frame-Options", "DENY");
  fields.set("Referrer-Policy", "no-referrer");
  fields.set(http::field::cache_control, "no-store");
}

// A quote or backslash inside the reason would end or bend the JSON string, so each gets a
// backslash: no "x" becomes no \"x\".
std::string errorJson(std::string_view reason) {
  std::string json = R"({"error": ")";
  for (const char c : reason) {
    if (c == '"' || c == '\\') {
      json += '\\';
    }
    json += c;
  }
  return json + "\"}";
}

}  // namespace

// What the server and its sessions share. The routes, the hub and the door are borrowed and must
// outlive the running server. The acceptor and the timer come after the io_context they use, so
// they are destroyed before it.
struct HttpServer::State {
  State(const ServerLimits& limitsGiven, ApiRoutes& routesGiven, EventHub& eventsGiven)
      : limits(limitsGiven), routes(routesGiven), events(eventsGiven) {}

  ServerLimits limits;
  ApiRoutes& routes;
  EventHub& events;
  const Door* door = nullptr;
  std::function<bool()> shouldStop;
  int polls = 0;
  std::string failure;
  std::uint16_t port = 0;
  bool bound = false;
  // Before the io_context: sessions that it destroys count themselves out.
  std::size_t connections = 0;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer poll{io};

  void accept();
  void pollStop();
};

namespace {

// Each step of a connection starts the next and returns before it runs:
// the chain is asynchronous, not recursive.
// NOLINTBEGIN(misc-no-recursion)
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, HttpServer::State& state)
      : stream_(std::move(socket)), state_(state) {
    ++state_.connections;
    beast::error_code ignored;
    const tcp::endpoint peer = stream_.socket().remote_endpoint(ignored);
    client_ = peer.address().to_string() + ":" + std::to_string(peer.port());
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    // Counted out here and not in close: a closed session still exists until its last pending
    // handler has let go of it, and it keeps its place among the connections until then.
    --state_.connections;
    if (events_) {
      state_.events.close(events_);
    }
  }

  void start() { readHeader(); }

 private:
  void readHeader() {
    // A parser reads one message only, so each request gets a new one. The buffer stays, as it may
    // already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(kMostHeaderBytes));
    // The door bounds the body by its route once the headers are in. Not
    // boost::none: this version's parser takes any length for more than
    // none.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    // The time-out covers the whole read of the headers, not each piece, so a client that sends
    // one byte at a time gains nothing. The handler's shared pointer keeps the session alive
    // meanwhile; a session with no operation pending is destroyed.
    stream_.expires_after(state_.limits.headerWait);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code error, std::size_t) {
                              self->onHeader(error);
                            });
  }

  void onHeader(beast::error_code error) {
    if (error == http::error::header_limit) {
      refuse(431, "the request's headers are too large");
      return;
    }
    if (error) {
      // Timed out, closed, or not HTTP: nothing was asked, nothing is done.
      if (error != beast::error::timeout && error != http::error::end_of_stream &&
          error != asio::error::eof && error != asio::error::operation_aborted) {
        refuse(400, "the request is not well-formed HTTP: " + error.message());
        return;
      }
      close();
      return;
    }
    const auto& request = parser_->get();
    DoorRequest facts;
    // These views point into the parser's message. They hold until readHeader replaces the parser.
    facts.method = std::string_view(request.method_string().data(), request.method_string().size());
    facts.target = std::string_view(request.target().data(), request.target().size());
    // A repeated header counts as absent, so a request with two Host lines is refused by the door
    // with 421.
    const auto single = [&](auto field) -> std::optional<std::string_view> {
      if (request.count(field) != 1) {
        return std::nullopt;  // none, or two to choose from
      }
      const auto value = request[field];
      return std::string_view(value.data(), value.size());
    };
    facts.host = single(http::field::host);
    if (request.count(http::field::origin) > 0) {
      // A repeated Origin becomes an empty one, which matches no origin of ours. As an absent one,
      // it would let the header token decide instead.
      facts.origin = single(http::field::origin).value_or("");
    }
    facts.cookie = single(http::field::cookie);
    if (request.count(kTokenHeader) == 1) {
      const auto value = request[kTokenHeader];
      facts.tokenHeader = std::string_view(value.data(), value.size());
    }
    if (const auto length = parser_->content_length()) {
      facts.contentLength = static_cast<std::size_t>(*length);
    }
    facts.chunked = parser_->chunked();
    verdict_ = state_.door->admit(facts);
    if (verdict_.status != 0) {
      refuse(verdict_.status, verdict_.reason);
      return;
    }
    // Without a body the message is complete once its headers are in, and there is nothing more to
    // wait for.
    if (parser_->is_done()) {
      onRequest();
      return;
    }
    // Replaces the open limit set in readHeader. The door has already refused an announced length
    // above the same bound.
    parser_->body_limit(verdict_.mostBodyBytes);
    stream_.expires_after(state_.limits.bodyWait);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code readError, std::size_t) {
                       if (readError == http::error::body_limit) {
                         self->refuse(413, "the body is too large");
                       } else if (readError) {
                         self->close();
                       } else {
                         self->onRequest();
                       }
                     });
  }

  void onRequest() {
    auto& request = parser_->get();
    // Taken from the request only now that it is admitted and read whole; answer uses it to choose
    // between the next request and closing.
    keepAlive_ = request.keep_alive();
    switch (verdict_.route) {
      case Route::kPage:
        answer(200, "text/html; charset=utf-8", std::string(pageHtml()), verdict_.setsCookie);
        return;
      case Route::kAsset: {
        const std::string_view path =
            pathOf(verdict_.route == Route::kAsset
                       ? std::string_view(request.target().data(), request.target().size())
                       : std::string_view{});
        if (path == "/page.js") {
          answer(200, "text/javascript; charset=utf-8", std::string(pageScript()), false);
        } else {
          answer(200, "text/css; charset=utf-8", std::string(pageStyle()), false);
        }
        return;
      }
      case Route::kEvents:
        startEvents();
        return;
      case Route::kReceivers:
      case Route::kDoctor:
      case Route::kImage:
      case Route::kCampaign:
      case Route::kCurrent:
      case Route::kStop:
        break;
    }
    ApiRequest api;
    api.route = verdict_.route;
    api.target = std::string_view(request.target().data(), request.target().size());
    // The body is moved, not copied. The target stays a view into the same message, which lives
    // until the answer is written.
    api.body = std::move(request.body());
    api.client = client_;
    // Runs on the server's only thread: until it returns, no other connection is served and no
    // stop is polled.
    const ApiAnswer result = state_.routes.answer(api);
    answer(result.status, "application/json", result.json, false);
  }

  void refuse(unsigned status, std::string_view reason) {
    keepAlive_ = false;  // what is left unread of the request is not read
    answer(status, "application/json", errorJson(reason), false);
  }

  void answer(unsigned status, std::string_view type, std::string body, bool setCookie) {
    // Shared with the write's handler, because async_write keeps only a reference to the response
    // until it finishes.
    auto response = std::make_shared<http::response<http::string_body>>();
    response->version(11);
    response->result(static_cast<http::status>(status));
    response->set(http::field::server, "ktu-fleet");
    response->set(http::field::content_type, type);
    addSecurityHeaders(*response);
    if (setCookie) {
      // HttpOnly hides the token from scripts, and SameSite=Strict keeps the browser from sending
      // it along with requests that other sites start. With no expiry given, the cookie lasts for
      // the browser session.
      response->set(http::field::set_cookie, std::string(kTokenCookie) + "=" +
                                                 state_.door->token() +
                                                 "; HttpOnly; SameSite=Strict; Path=/");
    }
    response->body() = std::move(body);
    response->keep_alive(keepAlive_);
    // Sets the Content-Length from the body, so it has to come after the body is in place.
    response->prepare_payload();
    stream_.expires_after(state_.limits.writeWait);
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response](beast::error_code error, std::size_t) {
                        if (error || !self->keepAlive_) {
                          self->close();
                        } else {
                          self->readHeader();
                        }
                      });
  }

  void startEvents() {
    // Written by hand, as the response has no length: it lasts until the connection closes.
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n"
        "Content-Security-Policy: " +
        std::string(kSecurityPolicy) +
        "\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store\r\n\r\n";
    pending_ = std::move(head) + state_.routes.firstEvents();
    // Weak, because the session owns the stream and the stream owns this wake: a shared pointer
    // would close the circle, and neither would ever be freed.
    const std::weak_ptr<Session> weak = weak_from_this();
    auto executor = stream_.get_executor();
    events_ = state_.events.open([weak, executor] {
      // The wake runs on the publisher's thread. Posting moves the work to the server's thread,
      // the only one that may touch the session, and returns without blocking the publisher.
      asio::post(executor, [weak] {
        if (const auto self = weak.lock()) {
          self->pumpEvents();
        }
      });
    });
    // The client sends nothing more: anything it sends, or its closing,
    // ends the stream.
    stream_.socket().async_read_some(
        asio::buffer(discard_),
        [self = shared_from_this()](beast::error_code, std::size_t) { self->close(); });
    // Sends the head and the first events, which wait in pending_. Between writes the read above
    // is what keeps the session alive.
    pumpEvents();
  }

  void pumpEvents() {
    // Only one write may be under way, or the pieces would mix. Events that arrive during a write
    // stay in the stream's bounded queue, so a slow client is noticed there instead of growing
    // pending_ without limit. The write's handler calls this method again and picks them up.
    if (writing_ || closed_) {
      return;
    }
    if (events_->dropped()) {
      close();
      return;
    }
    for (std::string& event : events_->take()) {
      pending_ += event;
    }
    if (pending_.empty()) {
      // An idle stream is no fault of the client, so the time-out of the last write must not end
      // it.
      stream_.expires_never();
      return;
    }
    writing_ = true;
    auto chunk = std::make_shared<std::string>(std::move(pending_));
    // A string that was moved from has no guaranteed content, so it is emptied before events are
    // added again.
    pending_.clear();
    stream_.expires_after(state_.limits.writeWait);
    asio::async_write(stream_, asio::buffer(*chunk),
                      [self = shared_from_this(), chunk](beast::error_code error, std::size_t) {
                        self->writing_ = false;
                        if (error) {
                          self->close();
                        } else {
                          self->pumpEvents();
                        }
                      });
  }

  // May be called more than once: closing makes the pending operations fail, and their handlers
  // come here again. Once those handlers are gone, the session is destroyed.
  void close() {
    if (closed_) {
      return;
    }
    closed_ = true;
    if (events_) {
      state_.events.close(events_);
    }
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  // Holds at most as much as the headers may take. A larger body passes through it piece by piece
  // into the parser's string.
  beast::flat_buffer buffer_{kMostHeaderBytes};
  std::optional<http::request_parser<http::string_body>> parser_;
  HttpServer::State& state_;
  std::string client_;
  Verdict verdict_;
  bool keepAlive_ = false;
  std::shared_ptr<EventStream> events_;
  std::string pending_;
  bool writing_ = false;
  bool closed_ = false;
  std::array<char, 256> discard_{};
};
// NOLINTEND(misc-no-recursion)

}  // namespace

void HttpServer::State::accept() {
  acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
    if (error == asio::error::operation_aborted || !acceptor.is_open()) {
      return;
    }
    if (!error) {
      // Every living Session counts, event streams included. With a limit of 16, the 17th
      // connection is closed without an answer.
      if (connections >= limits.mostConnections) {
        beast::error_code ignored;
        socket.close(ignored);  // one more would starve those it waits behind
      } else {
        std::make_shared<Session>(std::move(socket), *this)->start();
      }
    }
    // One accept is pending at a time, so each one has to ask for the next.
    accept();
  });
}

void HttpServer::State::pollStop() {
  poll.expires_after(std::chrono::milliseconds(100));
  poll.async_wait([this](beast::error_code error) {
    if (error) {
      return;
    }
    // Called about ten times a second on the server's thread, so it has to return quickly.
    if (shouldStop && shouldStop()) {
      io.stop();
      return;
    }
    // 150 polls of 100 ms make a ping about every 15 seconds.
    if (++polls % kPingEveryPolls == 0) {
      events.ping();
    }
    pollStop();
  });
}

// Does not throw for a bad address or a port that is taken: error() then holds the text and
// bound() stays false. Each step runs only when the one before succeeded. Clients can connect as
// soon as this returns, but they wait in the system's queue until run accepts them.
HttpServer::HttpServer(const std::string& address, std::uint16_t port, const ServerLimits& limits,
                       ApiRoutes& routes, EventHub& events)
    : state_(std::make_unique<State>(limits, routes, events)) {
  beast::error_code error;
  const asio::ip::address ip = asio::ip::make_address(address, error);
  if (error) {
    state_->failure = "'" + address + "' is no IP address";
    return;
  }
  const tcp::endpoint where(ip, port);
  auto& acceptor = state_->acceptor;
  // No SO_REUSEADDR: on Windows it would let another program take the
  // port from under this one.
  acceptor.open(where.protocol(), error);
  if (!error) {
    acceptor.bind(where, error);
  }
  if (!error) {
    acceptor.listen(asio::socket_base::max_listen_connections, error);
  }
  if (error) {
    state_->failure = error.message();
    return;
  }
  // Read back from the socket, because for port 0 the system chooses the number.
  state_->port = acceptor.local_endpoint(error).port();
  state_->bound = true;
}

// Defined here, where State is a complete type, as its deletion requires.
HttpServer::~HttpServer() = default;

bool HttpServer::bound() const {
  return state_->bound;
}

const std::string& HttpServer::error() const {
  return state_->failure;
}

std::uint16_t HttpServer::port() const {
  return state_->port;
}

// Blocks until shouldStop returns true or stop is called. The door is kept by address and must
// live until then. The accept and the timer are started first, since the io_context returns at
// once when it has no work.
void HttpServer::run(const Door& door, const std::function<bool()>& shouldStop) {
  state_->door = &door;
  state_->shouldStop = shouldStop;
  state_->accept();
  state_->pollStop();
  state_->io.run();
}

void HttpServer::stop() {
  // Posting is allowed from another thread. When asked for before run, the stop waits in the queue
  // and ends run soon after it starts.
  asio::post(state_->io, [state = state_.get()] { state->io.stop(); });
}

}  // namespace ktu::page
