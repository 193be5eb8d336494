// The server on a real socket, on loopback: what the door's verdict
// becomes on the wire, and the clients that would hold it up.
#include "page/http-server.h"

#include <gtest/gtest.h>

#include <array>

// Before Boost: its headers of this version use std::exchange unincluded.
#include <utility>

#include <boost/asio.hpp>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace ktu::page {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// Stands in for the real API behind the server. The count shows whether a request got past the
// door at all, and the body what the server handed on.
class CountingRoutes final : public ApiRoutes {
 public:
  ApiAnswer answer(const ApiRequest& request) override {
    ++answered;
    lastBody = request.body;
    return {200, "[]"};
  }
  std::string firstEvents() override { return "event: receivers\ndata: []\n\n"; }
  int answered = 0;
  std::string lastBody;
};

class HttpServerTest : public ::testing::Test {
 protected:
  // The order matters: port 0 lets the system pick a free port, which is known only once the
  // server is bound, and the door needs it to judge the Host. The thread starts last, when server
  // and door both exist.
  void SetUp() override {
    // Short waits keep the tests of slow and silent clients quick; a test that holds connections
    // open has to finish its work within them.
    limits_.headerWait = std::chrono::milliseconds(300);
    limits_.writeWait = std::chrono::milliseconds(300);
    limits_.mostConnections = 4;
    server_.emplace("127.0.0.1", 0, limits_, routes_, hub_);
    ASSERT_TRUE(server_->bound()) << server_->error();
    door_.emplace(kToken, "127.0.0.1", server_->port());
    thread_ = std::thread([this] { server_->run(*door_, [] { return false; }); });
  }
  void TearDown() override {
    // stop() comes first: join() waits until run() returns.
    server_->stop();
    thread_.join();
  }

  tcp::socket connect() {
    tcp::socket socket(io_);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->port()));
    return socket;
  }
  [[nodiscard]] std::string host() const { return "127.0.0.1:" + std::to_string(server_->port()); }

  // Sends `request` whole and reads until the server closes.
  std::string exchange(const std::string& request) {
    tcp::socket socket = connect();
    asio::write(socket, asio::buffer(request));
    return readToEnd(socket);
  }
  static std::string readToEnd(tcp::socket& socket) {
    std::string answer;
    boost::system::error_code error;
    std::array<char, 4096> buffer{};
    for (;;) {
      // read_some may return any part of the answer, so the pieces are gathered until an error
      // comes. Every error counts as the end, a reset just like an orderly close, and what arrived
      // before it is returned.
      const std::size_t got = socket.read_some(asio::buffer(buffer), error);
      if (error) {
        return answer;
      }
      answer.append(buffer.data(), got);
    }
  }

  // Limits, routes and hub are declared before the server that is given them, and so are destroyed
  // after it.
  ServerLimits limits_;
  CountingRoutes routes_;
  EventHub hub_{8};
  std::optional<HttpServer> server_;
  std::optional<Door> door_;
  std::thread thread_;
  asio::io_context io_;
};

TEST_F(HttpServerTest, RefusalsReachTheWireAndNothingIsAnswered) {
  struct Case {
    const char* what;
    std::string request;
    const char* statusLine;
  };
  const std::string h = host();
  const std::string token = std::string("X-KTU-Token: ") + kToken + "\r\n";
  // The two bodies that are too large are only announced: the 413 has to come from Content-Length,
  // before any body is sent. With two Host headers the request is refused although the first one
  // is right.
  const auto cases = std::to_array<Case>({
      {"no token", "GET /api/receivers HTTP/1.1\r\nHost: " + h + "\r\n\r\n", "HTTP/1.1 401"},
      {"a foreign Host",
       "GET /api/receivers HTTP/1.1\r\nHost: rebound.example\r\n" + token + "\r\n", "HTTP/1.1 421"},
      {"a foreign Origin",
       "POST /api/campaigns HTTP/1.1\r\nHost: " + h + "\r\n" + token +
           "Origin: http://evil.example\r\nContent-Length: 2\r\n\r\n{}",
       "HTTP/1.1 403"},
      {"an image over 65535 bytes",
       "POST /api/images?name=a.bin HTTP/1.1\r\nHost: " + h + "\r\n" + token +
           "Content-Length: 65536\r\n\r\n",
       "HTTP/1.1 413"},
      {"a JSON body over 64 KiB",
       "POST /api/campaigns HTTP/1.1\r\nHost: " + h + "\r\n" + token +
           "Content-Length: 65537\r\n\r\n",
       "HTTP/1.1 413"},
      {"headers over 8 KiB",
       "GET /api/receivers HTTP/1.1\r\nHost: " + h + "\r\nX-Pad: " + std::string(9000, 'a') +
           "\r\n\r\n",
       "HTTP/1.1 431"},
      {"not HTTP", "HELLO\r\n\r\n", "HTTP/1.1 400"},
      {"two Host headers",
       "GET /api/receivers HTTP/1.1\r\nHost: " + h + "\r\nHost: rebound.example\r\n" + token +
           "\r\n",
       "HTTP/1.1 421"},
  });
  for (const Case& c : cases) {
    const std::string answer = exchange(c.request);
    // rfind with position 0 looks only at the start, so this asks whether the answer begins with
    // the status line.
    EXPECT_EQ(answer.rfind(c.statusLine, 0), 0U) << c.what << ": " << answer.substr(0, 80);
    EXPECT_NE(answer.find("Content-Security-Policy: default-src 'self'; frame-ancestors 'none'"),
              std::string::npos)
        << c.what;
    EXPECT_NE(answer.find("X-Content-Type-Options: nosniff"), std::string::npos) << c.what;
    // Without such a header a browser does not let a page of another origin read the answer.
    EXPECT_EQ(answer.find("Access-Control-"), std::string::npos) << c.what;
    EXPECT_EQ(answer.find(kToken), std::string::npos) << c.what;
  }
  // Checked after all cases: not one of the refused requests reached the routes.
  EXPECT_EQ(routes_.answered, 0);
}

TEST_F(HttpServerTest, ThePageTradesTheTokenForAStrictCookie) {
  // The token comes in the query alone, as on the first visit, and the answer carries both the
  // page and the cookie. HttpOnly hides the cookie from scripts, and SameSite=Strict keeps it out
  // of requests that other sites start.
  const std::string answer =
      exchange("GET /?token=" + std::string(kToken) + " HTTP/1.1\r\nHost: " + host() +
               "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0U);
  EXPECT_NE(answer.find("Set-Cookie: ktu_token=" + std::string(kToken) +
                        "; HttpOnly; SameSite=Strict; Path=/"),
            std::string::npos);
  EXPECT_NE(answer.find("<!DOCTYPE html>"), std::string::npos);
}

TEST_F(HttpServerTest, AnAdmittedRequestGetsItsBody) {
  const std::string answer =
      exchange("POST /api/campaigns HTTP/1.1\r\nHost: " + host() + "\r\nX-KTU-Token: " + kToken +
               "\r\nContent-Length: 7\r\nConnection: close\r\n\r\n{\"a\":1}");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0U) << answer;
  EXPECT_EQ(routes_.answered, 1);
  EXPECT_EQ(routes_.lastBody, "{\"a\":1}");
}

TEST_F(HttpServerTest, ASlowClientIsClosedAndTheOthersAreServed) {
  // Headers a byte at a time, never ended: the header wait closes it.
  tcp::socket slow = connect();
  asio::write(slow, asio::buffer(std::string("GET /api/receivers HTTP/1.1\r\nX-Slow: ")));
  // Past the header wait: the writes fail once the server closed it.
  boost::system::error_code writeError;
  // Ten bytes 100 ms apart take about a second, well past the header wait of 300 ms. A write can
  // still succeed just after the server has closed, so the loop goes on until one fails or the ten
  // are sent.
  for (int i = 0; i < 10 && !writeError; ++i) {
    asio::write(slow, asio::buffer(std::string("a")), writeError);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const std::string served =
      exchange("GET /api/receivers HTTP/1.1\r\nHost: " + host() + "\r\nX-KTU-Token: " + kToken +
               "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(served.rfind("HTTP/1.1 200", 0), 0U);
  EXPECT_EQ(readToEnd(slow), "");  // closed, with nothing said
}

TEST_F(HttpServerTest, ConnectionsBeyondTheBoundAreClosed) {
  std::vector<tcp::socket> held;
  for (std::size_t i = 0; i < limits_.mostConnections; ++i) {
    // The vector keeps the sockets open; one that went out of scope would close and free its
    // place.
    held.push_back(connect());
  }
  // Long enough for the server to accept all four, yet far below the header wait of 300 ms, after
  // which they would be closed for their silence and make room for the extra one.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  tcp::socket extra = connect();
  asio::write(extra, asio::buffer("GET / HTTP/1.1\r\nHost: " + host() + "\r\n\r\n"));
  EXPECT_EQ(readToEnd(extra), "");
}

TEST_F(HttpServerTest, AnEventStreamNeverReadIsDroppedWithoutHoldingUpThePublisher) {
  tcp::socket stream = connect();
  asio::write(stream, asio::buffer("GET /api/events HTTP/1.1\r\nHost: " + host() +
                                   "\r\nX-KTU-Token: " + kToken + "\r\n\r\n"));
  const auto opened = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The stream is opened on the server's thread, so the test polls for it, for at most 5 seconds.
  while (hub_.streams() == 0 && std::chrono::steady_clock::now() < opened) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(hub_.streams(), 1U);
  // Far more than the socket's buffers and the queue hold, and never read.
  const std::string big(std::size_t{64} * 1024, 'x');
  // Up to 200 events of 64 KiB are 12.5 MiB. If publish() waited for the socket, this loop would
  // hang, as nobody reads the other end.
  for (int i = 0; i < 200 && hub_.streams() > 0; ++i) {
    hub_.publish("progress", R"({"pad":")" + big + R"("})");
  }
  const auto dropped = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The stream may leave the hub only after the write wait has run out on the server's thread, so
  // small events go on for up to 5 seconds.
  while (hub_.streams() > 0 && std::chrono::steady_clock::now() < dropped) {
    hub_.publish("progress", "{}");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(hub_.streams(), 0U);
}

}  // namespace
}  // namespace ktu::page
