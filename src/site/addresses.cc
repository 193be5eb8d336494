/*
 * Reads MAC and IPv4 addresses in one strict form and judges whether a receiver may be given them.
 * The parsers return nothing on the first deviation; the refusal functions return the first rule
 * that applies, so the order of their tests decides which reason is given.
 */
#include "site/addresses.h"

#include <algorithm>

namespace ktu {
namespace {

// Six pairs of digits and five separators: 6 * 2 + 5 = 17.
constexpr std::size_t kMacTextLength = 17;  // "00-0a-b5-01-02-ff"

std::optional<std::uint8_t> hexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return static_cast<std::uint8_t>(c - '0');
  }
  if (c >= 'a' && c <= 'f') {
    return static_cast<std::uint8_t>(c - 'a' + 10);
  }
  if (c >= 'A' && c <= 'F') {
    return static_cast<std::uint8_t>(c - 'A' + 10);
  }
  return std::nullopt;
}

// One part of a dotted address: "0" or 1 to 3 digits without a leading zero.
std::optional<std::uint8_t> decimalPart(std::string_view part) {
  // At most three digits keep the value at 999 or below, so the sum cannot overflow before the
  // test against 255. "07" and "" stop here; "256" passes and is refused after the loop.
  if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) {
    return std::nullopt;
  }
  unsigned value = 0;
  for (const char c : part) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 255) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

}  // namespace

std::optional<MacAddress> parseMac(std::string_view text) {
  // The exact length comes first: it keeps every index below in range, up to text[16] for the last
  // digit.
  if (text.size() != kMacTextLength) {
    return std::nullopt;
  }
  const char separator = text[2];
  if (separator != '-' && separator != ':') {
    return std::nullopt;
  }
  MacAddress mac{};
  for (std::size_t i = 0; i < mac.size(); ++i) {
    const std::size_t at = i * 3;
    // Each later separator must equal the first, so "00-0a:b5-01-02-ff" is refused.
    if (i > 0 && text[at - 1] != separator) {
      return std::nullopt;
    }
    const auto high = hexDigit(text[at]);
    const auto low = hexDigit(text[at + 1]);
    if (!high || !low) {
      return std::nullopt;
    }
    // The first digit is the high half: "b5" gives 11 << 4 | 5 = 0xB5.
    mac[i] = static_cast<std::uint8_t>(*high << 4U | *low);
  }
  return mac;
}

std::optional<Ipv4Address> parseIpv4(std::string_view text) {
  Ipv4Address address{};
  for (std::size_t i = 0; i < address.size(); ++i) {
    const std::size_t dot = text.find('.');
    const bool last = i + 1 == address.size();
    // The last part runs to the end; any other ends at a point.
    if (last != (dot == std::string_view::npos)) {
      return std::nullopt;
    }
    const auto part = decimalPart(text.substr(0, dot));
    if (!part) {
      return std::nullopt;
    }
    address[i] = *part;
    text = last ? std::string_view{} : text.substr(dot + 1);
  }
  return address;
}

AddressRefusal refusalOfAddress(const Ipv4Address& address) {
  if (address == Ipv4Address{0, 0, 0, 0}) {
    return AddressRefusal::kUnspecified;
  }
  // Tested before the reserved range, which would otherwise claim it: 255 & 0xF0 is 240.
  if (address == Ipv4Address{255, 255, 255, 255}) {
    return AddressRefusal::kBroadcast;
  }
  // The mask keeps the top four bits, so first bytes 224 to 239 match; 239 & 0xF0 is 224.
  if ((address[0] & 0xF0U) == 224) {
    return AddressRefusal::kMulticast;
  }
  if (address[0] == 127) {
    return AddressRefusal::kLoopback;
  }
  if ((address[0] & 0xF0U) == 240) {
    return AddressRefusal::kReserved;
  }
  return AddressRefusal::kNone;
}

AddressRefusal refusalOfNewAddress(const Ipv4Address& address,
                                   std::span<const Ipv4Address> othersAddresses,
                                   std::span<const Ipv4Address> ownAddresses) {
  if (const AddressRefusal refusal = refusalOfAddress(address); refusal != AddressRefusal::kNone) {
    return refusal;
  }
  // This host's addresses are tested before the other receivers', so an address in both lists is
  // reported as kThisHost.
  if (std::find(ownAddresses.begin(), ownAddresses.end(), address) != ownAddresses.end()) {
    return AddressRefusal::kThisHost;
  }
  if (std::find(othersAddresses.begin(), othersAddresses.end(), address) != othersAddresses.end()) {
    return AddressRefusal::kHeldByReceiver;
  }
  return AddressRefusal::kNone;
}

MacRefusal refusalOfMac(const MacAddress& mac) {
  if (mac == MacAddress{}) {
    return MacRefusal::kZero;
  }
  // Broadcast goes before multicast, because 0xFF has the group bit set too.
  if (mac == MacAddress{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}) {
    return MacRefusal::kBroadcast;
  }
  if ((mac[0] & 0x01U) != 0) {
    return MacRefusal::kMulticast;
  }
  return MacRefusal::kNone;
}

bool isMacTaken(const MacAddress& mac, std::span<const MacAddress> othersMacs) {
  // The caller leaves the receiver's own MAC out of the list, or it would count as taken.
  return std::find(othersMacs.begin(), othersMacs.end(), mac) != othersMacs.end();
}

}  // namespace ktu
