/*
 * Decides from a request's method, target and headers alone whether the server may act on it and
 * how large a body it may bring. Door::admit checks the Host, finds the row for path and method in
 * the route table, then holds token, origin and body length against that row; the first check that
 * fails makes the verdict. A token offered in the header, the cookie or the page's query goes
 * through the same tokenMatches. admit changes nothing in the Door, so no request affects the
 * verdict on another.
 */
#include "page/door.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "page/random-source.h"

namespace ktu::page {
namespace {

struct RouteRow {
  std::string_view method;
  std::string_view path;
  Route route;
  bool changes;     // needs the page's Origin, or the token in a header
  bool needsToken;  // the page and its parts do not: they hold nothing
  std::size_t mostBodyBytes;
};

// Paths are compared whole, so a trailing slash makes a different, unknown path. A bound of 0
// refuses any request that announces a body. RouteLookup points into this array, which lives as
// long as the program.
constexpr std::array kRoutes{
    RouteRow{"GET", "/", Route::kPage, false, false, 0},
    RouteRow{"GET", "/page.js", Route::kAsset, false, false, 0},
    RouteRow{"GET", "/page.css", Route::kAsset, false, false, 0},
    RouteRow{"GET", "/api/receivers", Route::kReceivers, false, true, 0},
    RouteRow{"GET", "/api/events", Route::kEvents, false, true, 0},
    RouteRow{"GET", "/api/doctor", Route::kDoctor, false, true, 0},
    RouteRow{"POST", "/api/images", Route::kImage, true, true, kMostImageBytes},
    RouteRow{"POST", "/api/campaigns", Route::kCampaign, true, true, kMostJsonBytes},
    RouteRow{"GET", "/api/campaigns/current", Route::kCurrent, false, true, 0},
    RouteRow{"POST", "/api/campaigns/current/stop", Route::kStop, true, true, kMostJsonBytes},
};

// The row of `path` for `method`; none with `pathKnown`, when the path
// takes another method.
struct RouteLookup {
  const RouteRow* row = nullptr;
  bool pathKnown = false;
};
RouteLookup routeOf(std::string_view path, std::string_view method) {
  RouteLookup found;
  // The search goes on after a path matches with the wrong method, so a path may have one row for
  // each method it takes. POST to /page.js ends with pathKnown set and no row, which admit answers
  // with 405 instead of 404.
  for (const RouteRow& candidate : kRoutes) {
    if (candidate.path == path) {
      found.pathKnown = true;
      if (candidate.method == method) {
        found.row = &candidate;
      }
    }
  }
  return found;
}

bool isOneOf(std::string_view value, const std::vector<std::string>& taken) {
  return std::find(taken.begin(), taken.end(), value) != taken.end();
}

// Route and body bound keep their defaults here; the status other than 0 is what tells the caller
// not to use them.
Verdict refuse(unsigned status, std::string reason) {
  Verdict verdict;
  verdict.status = status;
  verdict.reason = std::move(reason);
  return verdict;
}

}  // namespace

bool equalInConstantTime(std::string_view a, std::string_view b) {
  // Every byte of the longer is read, whatever the shorter holds.
  const std::size_t length = a.size() > b.size() ? a.size() : b.size();
  // The shorter text is padded with zero bytes below, so the lengths must count on their own:
  // without this, "a" would equal "a" followed by a zero byte.
  unsigned difference = a.size() == b.size() ? 0U : 1U;
  for (std::size_t i = 0; i < length; ++i) {
    const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
    const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
    // Differences are gathered and never end the loop early, which would show in the time how many
    // leading bytes were right.
    difference |= static_cast<unsigned>(x ^ y);
  }
  return difference == 0;
}

// The first pair with the name wins. The result is a view into the header, so it lives no longer
// than the header's text. In "a=1; b=2" the second pair starts with a blank, which is stripped
// before the names are compared.
std::optional<std::string_view> cookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const std::size_t end = header.find(';');
    std::string_view pair = header.substr(0, end);
    header = end == std::string_view::npos ? std::string_view{} : header.substr(end + 1);
    while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t')) {
      pair.remove_prefix(1);
    }
    const std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
      return pair.substr(equals + 1);
    }
  }
  return std::nullopt;
}

std::string_view pathOf(std::string_view target) {
  return target.substr(0, target.find('?'));
}

// Nothing is percent-decoded. The token needs no decoding, as newToken writes only hexadecimal
// digits.
std::optional<std::string_view> queryValue(std::string_view target, std::string_view name) {
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view{} : query.substr(end + 1);
    const std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
      return pair.substr(equals + 1);
    }
  }
  return std::nullopt;
}

std::string newToken(std::size_t bits) {
  // The default 128 bits make 16 bytes and so 32 digits.
  std::string bytes(bits / 8, '\0');
  if (!fillFromSystemRandom(bytes)) {
    return {};
  }
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string hex;
  for (const char byte : bytes) {
    // Without the cast, a byte from 0x80 up could be negative and give an index outside the
    // digits. 0xA7 gives "a7".
    const auto value = static_cast<unsigned char>(byte);
    hex += kDigits[value >> 4U];
    hex += kDigits[value & 0x0FU];
  }
  return hex;
}

Door::Door(std::string token, const std::string& address, unsigned port)
    : token_(std::move(token)) {
  const std::string portText = ":" + std::to_string(port);
  // The origins are built from these entries, so the hosts must be set first. The given address
  // stays in front, because origin() returns the first origin.
  hosts_ = {address + portText, "localhost" + portText};
  origins_ = {"http://" + hosts_[0], "http://" + hosts_[1]};
}

bool Door::tokenMatches(std::string_view offered) const {
  // An empty token, which newToken returns on failure, matches nothing, not even an empty offer.
  return !token_.empty() && equalInConstantTime(offered, token_);
}

Verdict Door::admit(const DoorRequest& request) const {
  // The Host first: a page on a rebinding name reaches this server under
  // that name, and learns nothing, not even whether its token was right.
  if (!request.host || !isOneOf(*request.host, hosts_)) {
    return refuse(421, "this server answers only to its own address");
  }
  const RouteLookup found = routeOf(pathOf(request.target), request.method);
  if (!found.pathKnown) {
    return refuse(404, "no such resource");
  }
  if (found.row == nullptr) {
    return refuse(405, "method not allowed here");
  }
  const RouteRow& row = *found.row;
  const std::optional<std::string_view> cookie =
      request.cookie ? cookieValue(*request.cookie, kTokenCookie) : std::nullopt;
  const bool headerToken = request.tokenHeader && tokenMatches(*request.tokenHeader);
  const bool cookieToken = cookie && tokenMatches(*cookie);
  if (row.needsToken && !headerToken && !cookieToken) {
    return refuse(401, "no valid token: open the address that ktu-fleet serve printed");
  }
  // A cookie goes with any request the browser sends here, a foreign
  // page's too: only the page's own Origin, or a header that a foreign
  // page cannot set without our consent, shows who asks.
  const bool fromThisPage = request.origin ? isOneOf(*request.origin, origins_) : headerToken;
  if (row.changes && !fromThisPage) {
    return refuse(403, "a change must come from this page");
  }
  // Refused on every route, since the length check below would take a missing length as 0.
  if (request.chunked) {
    return refuse(411, "a body needs its length");
  }
  if (request.contentLength.value_or(0) > row.mostBodyBytes) {
    return refuse(413,
                  row.route == Route::kImage
                      ? "the image holds more than 65535 bytes"
                      : "the body is larger than " + std::to_string(row.mostBodyBytes) + " bytes");
  }
  Verdict verdict;
  verdict.route = row.route;
  verdict.mostBodyBytes = row.mostBodyBytes;
  // The page is admitted without a token too; only a right one in the query earns the cookie that
  // later requests present.
  if (row.route == Route::kPage) {
    const auto offered = queryValue(request.target, "token");
    verdict.setsCookie = offered && tokenMatches(*offered);
  }
  return verdict;
}

}  // namespace ktu::page
