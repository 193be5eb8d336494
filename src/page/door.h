// The rules every request to the site page passes before anything is done
// for it: who may ask (the token), which name it was sent to (the Host,
// against rebinding names), from which page (the Origin, for what changes
// anything), and how much it may send. Pure: the server gives it the
// request's headers and does what the verdict says.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ktu::page {

// What a request may carry at most.
inline constexpr std::size_t kMostHeaderBytes = std::size_t{8} * 1024;
inline constexpr std::size_t kMostImageBytes = 65535;
inline constexpr std::size_t kMostJsonBytes = std::size_t{64} * 1024;
inline constexpr std::size_t kMostConnections = 16;

// The header in which a script, or the page, may send the token.
inline constexpr std::string_view kTokenHeader = "X-KTU-Token";
// The cookie the page's own address trades the token for.
inline constexpr std::string_view kTokenCookie = "ktu_token";

// The request as far as the door reads it.
struct DoorRequest {
  std::string_view method;  // as sent: "GET", "POST", ...
  std::string_view target;  // path and query, as sent
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> cookie;       // the Cookie header, whole
  std::optional<std::string_view> tokenHeader;  // kTokenHeader's value
  // The length the request says its body has; none: no body announced.
  std::optional<std::size_t> contentLength;
  bool chunked = false;  // a body of unknown length
};

// What the request is for, once admitted.
enum class Route {
  kPage,       // GET /: the page, and with ?token= its cookie
  kAsset,      // GET /page.js, /page.css: the page's own parts
  kReceivers,  // GET /api/receivers
  kEvents,     // GET /api/events
  kDoctor,     // GET /api/doctor
  kImage,      // POST /api/images
  kCampaign,   // POST /api/campaigns
  kCurrent,    // GET /api/campaigns/current
  kStop,       // POST /api/campaigns/current/stop
};

struct Verdict {
  unsigned status = 0;  // 0: admitted; else the status to answer with
  std::string reason;   // for the refusal's {"error": ...}; never holds the token
  Route route = Route::kPage;
  std::size_t mostBodyBytes = 0;  // what the admitted route may read
  bool setsCookie = false;        // the page, asked with the right token
};

class Door {
 public:
  // `token`: the run's secret. `address` and `port`: where the page is
  // served, as a Host header names them ("127.0.0.1:8482").
  Door(std::string token, const std::string& address, unsigned port);

  [[nodiscard]] Verdict admit(const DoorRequest& request) const;

  [[nodiscard]] const std::string& token() const { return token_; }
  // The page's own origin, "http://ADDRESS:PORT".
  [[nodiscard]] const std::string& origin() const { return origins_.front(); }

 private:
  [[nodiscard]] bool tokenMatches(std::string_view offered) const;

  std::string token_;
  std::vector<std::string> hosts_;    // the Host values taken
  std::vector<std::string> origins_;  // the Origin values taken, the page's first
};

// Whether `a` and `b` are equal, in a time that depends on their lengths
// only, not on where they first differ.
bool equalInConstantTime(std::string_view a, std::string_view b);

// The value of `name` in a Cookie header ("a=1; b=2"); none when absent.
std::optional<std::string_view> cookieValue(std::string_view header, std::string_view name);

// The value of `name` in the query of `target` ("/?token=..."), as sent.
std::optional<std::string_view> queryValue(std::string_view target, std::string_view name);

// The path of `target`, without its query.
std::string_view pathOf(std::string_view target);

// A new token: `bits` bits (a multiple of 8) from the system's random
// source, in lower-case hexadecimal. Empty when the source fails.
std::string newToken(std::size_t bits = 128);

}  // namespace ktu::page
