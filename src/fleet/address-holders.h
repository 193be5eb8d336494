// Which MACs each source address was heard from, kept short: the first two
// named and the rest counted, so that what the list says of an address
// that many MACs share stays one short note, however many share it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "receiver/protocol.h"

namespace ktu::fleet {

struct AddressHolders {
  Ipv4Address address{};
  std::array<MacAddress, 2> first{};  // the first two MACs heard from it
  std::size_t macs = 0;               // how many MACs were heard from it

  [[nodiscard]] bool shared() const { return macs > 1; }
};

class AddressBook {
 public:
  // `mac` was heard from `address`, and not from it before.
  void add(const Ipv4Address& address, const MacAddress& mac);

  // Null when no MAC was heard from `address`.
  [[nodiscard]] const AddressHolders* find(const Ipv4Address& address) const;
  // In the order first heard.
  [[nodiscard]] std::span<const AddressHolders> all() const { return holders_; }

 private:
  std::vector<AddressHolders> holders_;
  std::unordered_map<std::uint32_t, std::size_t> index_;
};

// The row's note for `mac`, one of the MACs heard from a shared address:
// "shares its address with 00-0a-b5-00-00-01", and " and 2 others" where
// more share it. Empty when the address is not shared.
std::string sharedAddressNote(const AddressHolders& holders, const MacAddress& mac);

// The one line after the list for a shared address: "10.77.0.14 is the
// source of 3 MACs: 00-0a-b5-00-00-01, 00-0a-b5-00-00-02 and 1 more\n".
std::string sharedAddressLine(const AddressHolders& holders);

}  // namespace ktu::fleet
