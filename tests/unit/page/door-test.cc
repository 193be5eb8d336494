/*
 * Puts requests before a Door and checks its verdict: the status, the route, the limit on the body
 * and whether the token cookie is set. Requests start out from get() or post(), which build ones
 * the door admits on a fitting route, and with() then changes what a case is about. The last tests
 * call the helpers for cookies, queries, tokens and comparison directly.
 */
#include "page/door.h"

#include <gtest/gtest.h>

#include <array>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ktu::page {
namespace {

constexpr std::string_view kToken = "00112233445566778899aabbccddeeff";
// Host and Origin have to agree with the address and port that each test gives its Door; a change
// to one of them needs the others changed too.
constexpr std::string_view kHost = "127.0.0.1:8482";
constexpr std::string_view kOrigin = "http://127.0.0.1:8482";
// A Cookie header that carries the token beside a cookie of another's.
const std::string& cookieWithToken() {
  // Static, so the text lives until the program ends and a request that only views it stays valid.
  static const std::string header = "theme=dark; ktu_token=" + std::string(kToken);
  return header;
}

struct Case {
  const char* what;
  DoorRequest request;
  unsigned status;  // 0: admitted
};

// Sends the token in its header, so a case about the cookie or about no token has to reset that
// header first.
DoorRequest get(std::string_view target) {
  DoorRequest request;
  request.method = "GET";
  request.target = target;
  request.host = kHost;
  request.tokenHeader = kToken;
  return request;
}

// The length is only declared; no body exists here, which lets the cases name large sizes at no
// cost.
DoorRequest post(std::string_view target, std::size_t length) {
  DoorRequest request = get(target);
  request.method = "POST";
  request.origin = kOrigin;
  request.contentLength = length;
  return request;
}

// Works on its own copy and returns it, so a table row can change a request in place. `Change` is
// a template parameter because each lambda has its own type.
template <typename Change>
DoorRequest with(DoorRequest request, Change change) {
  change(request);
  return request;
}

TEST(DoorTest, EachRuleRefusesWithItsStatus) {
  const Door door(std::string(kToken), "127.0.0.1", 8482);
  // The limits are tried on both sides: 65535 and 65536 bytes for an image, 65536 and 65537 for
  // JSON. A POST without Origin passes with the token in its header but not with the cookie alone,
  // since a browser adds cookies by itself while a header must be set by the sender's code.
  const auto cases = std::to_array<Case>({
      {"the page, without a token", with(get("/"), [](auto& r) { r.tokenHeader.reset(); }), 0},
      {"the script, without a token", with(get("/page.js"), [](auto& r) { r.tokenHeader.reset(); }),
       0},
      {"the API with the token in its header", get("/api/receivers"), 0},
      {"the API with the token in its cookie",
       with(get("/api/receivers"),
            [](auto& r) {
              r.tokenHeader.reset();
              r.cookie = cookieWithToken();
            }),
       0},
      {"localhost with the port",
       with(get("/api/receivers"), [](auto& r) { r.host = "localhost:8482"; }), 0},
      {"no token", with(get("/api/receivers"), [](auto& r) { r.tokenHeader.reset(); }), 401},
      {"a wrong token",
       with(get("/api/events"),
            [](auto& r) { r.tokenHeader = "00112233445566778899aabbccddeefe"; }),
       401},
      {"the token and one byte more",
       with(get("/api/events"),
            [](auto& r) {
              // Begins with the whole right token, so a comparison that stopped at the token's
              // length would let it in.
              static const std::string longer = std::string(kToken) + "0";
              r.tokenHeader = longer;
            }),
       401},
      {"an empty token", with(get("/api/events"), [](auto& r) { r.tokenHeader = ""; }), 401},
      {"the token in the query of an API call",
       with(get("/api/receivers?token=00112233445566778899aabbccddeeff"),
            [](auto& r) { r.tokenHeader.reset(); }),
       401},
      {"a foreign Host",
       with(get("/api/receivers"), [](auto& r) { r.host = "rebound.example:8482"; }), 421},
      {"the right address on another port",
       with(get("/api/receivers"), [](auto& r) { r.host = "127.0.0.1:8483"; }), 421},
      {"no Host", with(get("/api/receivers"), [](auto& r) { r.host.reset(); }), 421},
      {"a foreign Host asking for the page",
       with(get("/"), [](auto& r) { r.host = "rebound.example:8482"; }), 421},
      {"a foreign Host, no token either",
       with(get("/api/receivers"),
            [](auto& r) {
              // Breaks two rules at once: 421 instead of 401 shows that the Host is judged before
              // the token.
              r.host = "rebound.example:8482";
              r.tokenHeader.reset();
            }),
       421},
      {"a POST from the page", post("/api/campaigns", 20), 0},
      {"a POST from a foreign Origin",
       with(post("/api/campaigns", 20), [](auto& r) { r.origin = "http://evil.example"; }), 403},
      {"a POST from a foreign Origin with the cookie",
       with(post("/api/images?name=a.bin", 20),
            [](auto& r) {
              // The cookie is right, and the answer is still 403: a valid token does not make up
              // for a foreign Origin.
              r.origin = "http://evil.example";
              r.tokenHeader.reset();
              r.cookie = cookieWithToken();
            }),
       403},
      {"a POST without Origin, the token in its header",
       with(post("/api/campaigns/current/stop", 0), [](auto& r) { r.origin.reset(); }), 0},
      {"a POST without Origin, the token only in the cookie",
       with(post("/api/campaigns/current/stop", 0),
            [](auto& r) {
              r.origin.reset();
              r.tokenHeader.reset();
              r.cookie = cookieWithToken();
            }),
       403},
      {"an Origin of null", with(post("/api/campaigns", 2), [](auto& r) { r.origin = "null"; }),
       403},
      {"an image of 65535 bytes", post("/api/images?name=a.bin", 65535), 0},
      {"an image of 65536 bytes", post("/api/images?name=a.bin", 65536), 413},
      {"a JSON body of 64 KiB", post("/api/campaigns", std::size_t{64} * 1024), 0},
      {"a JSON body over 64 KiB", post("/api/campaigns", std::size_t{64} * 1024 + 1), 413},
      {"a body of unknown length",
       with(post("/api/campaigns", 0),
            [](auto& r) {
              // Without a declared length there is nothing to hold against the route's limit
              // before reading, hence 411 and not 413.
              r.contentLength.reset();
              r.chunked = true;
            }),
       411},
      {"a body on a GET", with(get("/api/receivers"), [](auto& r) { r.contentLength = 1; }), 413},
      {"a POST to a GET route", with(post("/api/receivers", 0), [](auto&) {}), 405},
      {"a GET of a POST route", get("/api/campaigns"), 405},
      {"a path on the PC", get("/../../etc/passwd"), 404},
      {"a file beside the page", get("/page.html"), 404},
  });
  for (const Case& c : cases) {
    const Verdict verdict = door.admit(c.request);
    EXPECT_EQ(verdict.status, c.status) << c.what;
    // Holds for every case, admitted or refused: the reason may be shown or logged, so it must not
    // carry the token.
    EXPECT_EQ(verdict.reason.find(kToken), std::string::npos) << c.what;
  }
}

TEST(DoorTest, OnlyThePageAskedWithTheRightTokenSetsTheCookie) {
  const Door door(std::string(kToken), "127.0.0.1", 8482);
  const std::string right = "/?token=" + std::string(kToken);
  // Drops the first digit and adds a 0 at the end: as long as the right token, but different.
  const std::string wrong = "/?token=" + std::string(kToken.substr(1)) + "0";
  EXPECT_TRUE(door.admit(get(right)).setsCookie);
  // get() still sends the right token in the header, so this shows that the cookie depends on the
  // query's token alone.
  EXPECT_FALSE(door.admit(get(wrong)).setsCookie);
  EXPECT_FALSE(door.admit(get("/")).setsCookie);
  EXPECT_EQ(door.admit(get(right)).route, Route::kPage);
}

TEST(DoorTest, RoutesBoundTheirBodies) {
  const Door door(std::string(kToken), "127.0.0.1", 8482);
  // The limit belongs to the route and not to the request, which declares a single byte here.
  EXPECT_EQ(door.admit(post("/api/images?name=a.bin", 1)).mostBodyBytes, 65535U);
  EXPECT_EQ(door.admit(post("/api/campaigns", 1)).mostBodyBytes, 65536U);
  EXPECT_EQ(door.admit(get("/api/events")).mostBodyBytes, 0U);
}

TEST(DoorTest, AnEmptyTokenAdmitsNothing) {
  // equalInConstantTime("", "") is true, so comparing alone would admit an empty token to a door
  // that has none. The door has to refuse this case separately.
  const Door door("", "127.0.0.1", 8482);
  EXPECT_EQ(door.admit(with(get("/api/receivers"), [](auto& r) { r.tokenHeader = ""; })).status,
            401U);
}

TEST(DoorTest, HeaderPartsAreReadByName) {
  EXPECT_EQ(cookieValue("a=1; ktu_token=xyz; b=2", "ktu_token"), "xyz");
  // The wanted name is the end of this longer one, so a plain search for "ktu_token=" would
  // wrongly find it.
  EXPECT_EQ(cookieValue("not_ktu_token=xyz", "ktu_token"), std::nullopt);
  EXPECT_EQ(cookieValue("", "ktu_token"), std::nullopt);
  // The bare "b" without an equals sign must not disturb the reading of the parameters before it.
  EXPECT_EQ(queryValue("/?a=1&token=t&b", "token"), "t");
  EXPECT_EQ(queryValue("/?xtoken=t", "token"), std::nullopt);
  EXPECT_EQ(queryValue("/api/images", "name"), std::nullopt);
  EXPECT_EQ(pathOf("/api/images?name=a.bin"), "/api/images");
}

TEST(DoorTest, TokensAreNewEachTimeAndOfTheirLength) {
  const std::string first = newToken(128);
  const std::string second = newToken(128);
  // 128 bits at 4 bits per hex digit make 32 digits.
  EXPECT_EQ(first.size(), 32U);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, second);
}

TEST(DoorTest, ConstantTimeEqualityIsEquality) {
  EXPECT_TRUE(equalInConstantTime("abc", "abc"));
  EXPECT_FALSE(equalInConstantTime("abc", "abd"));
  // The explicit length keeps the NUL as a fourth byte; built from the pointer alone, the view
  // would end before it and equal "abc".
  EXPECT_FALSE(equalInConstantTime("abc", std::string_view("abc\0", 4)));
  EXPECT_FALSE(equalInConstantTime("", "a"));
  EXPECT_TRUE(equalInConstantTime("", ""));
}

}  // namespace
}  // namespace ktu::page
