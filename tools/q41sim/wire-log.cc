/*
 * Formats datagrams and notes as text and writes them to the caller's stream. Both directions
 * share one formatter, and every line, notes too, goes through a single function that stamps and
 * flushes it. The stream is held by reference, so it must outlive the log.
 */
#include "wire-log.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>

namespace q41sim {
namespace {

std::string timestamp() {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // The remainder is padded to six digits to keep its place value: 5000042 microseconds gives
  // 5.000042, not 5.42.
  std::array<char, 32> text{};
  static_cast<void>(std::snprintf(text.data(), text.size(), "%lld.%06lld",
                                  static_cast<long long>(micros / 1000000),
                                  static_cast<long long>(micros % 1000000)));
  return text.data();
}

std::string endpoint(const Address& address) {
  return std::string(address.host) + ":" + std::to_string(address.port);
}

}  // namespace

void WireLog::received(const Address& from, const Address& to,
                       std::span<const std::uint8_t> payload) {
  datagram("rx", from, to, payload);
}

void WireLog::sent(const Address& from, const Address& to, std::span<const std::uint8_t> payload) {
  datagram("tx", from, to, payload);
}

void WireLog::note(std::string_view text) {
  line("note " + std::string(text));
}

void WireLog::datagram(std::string_view direction, const Address& from, const Address& to,
                       std::span<const std::uint8_t> payload) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text(direction);
  text += ' ' + endpoint(from) + " > " + endpoint(to) + " len=" + std::to_string(payload.size());
  if (!payload.empty()) {
    // Room for the space and two digits per byte, so the loop appends without reallocating.
    text.reserve(text.size() + 1 + payload.size() * 2);
    text += ' ';
    for (const std::uint8_t byte : payload) {
      // High nibble first: 0xa7 becomes "a7".
      text += kDigits[byte >> 4];
      text += kDigits[byte & 0x0f];
    }
  }
  line(text);
}

void WireLog::line(std::string_view text) {
  out_ << timestamp() << ' ' << text << '\n';
  out_.flush();
}

}  // namespace q41sim
