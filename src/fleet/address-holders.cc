/*
 * Keeps one entry per source address and words the notes on those that several MACs share. add()
 * appends entries to a vector, which keeps the order first heard, and maps each address to its
 * position there; find() goes through that map. Both texts read the count and the two named MACs
 * that add() left.
 */
#include "fleet/address-holders.h"

#include "link/ipv4-address.h"

namespace ktu::fleet {

void AddressBook::add(const Ipv4Address& address, const MacAddress& mac) {
  // A new address gets the position that push_back is about to fill; a known one keeps its old.
  const auto [found, added] = index_.try_emplace(hostOrderOf(address), holders_.size());
  if (added) {
    holders_.push_back({address, {mac, MacAddress{}}, 0});
  }
  AddressHolders& holders = holders_[found->second];
  if (holders.macs == 1) {
    holders.first[1] = mac;
  }
  ++holders.macs;
}

const AddressHolders* AddressBook::find(const Ipv4Address& address) const {
  const auto found = index_.find(hostOrderOf(address));
  return found == index_.end() ? nullptr : &holders_[found->second];
}

std::string sharedAddressNote(const AddressHolders& holders, const MacAddress& mac) {
  if (!holders.shared()) {
    return {};
  }
  const MacAddress& other = holders.first[0] == mac ? holders.first[1] : holders.first[0];
  std::string note = "shares its address with " + hyphenatedHex(other);
  // macs is at least 2 here, so the subtraction cannot wrap: 4 MACs give " and 2 others".
  if (const std::size_t more = holders.macs - 2; more > 0) {
    note += " and " + std::to_string(more) + (more == 1 ? " other" : " others");
  }
  return note;
}

std::string sharedAddressLine(const AddressHolders& holders) {
  std::string line = dottedDecimal(holders.address) + " is the source of " +
                     std::to_string(holders.macs) + " MACs: " + hyphenatedHex(holders.first[0]);
  if (const std::size_t more = holders.macs - 2; more > 0) {
    line += ", " + hyphenatedHex(holders.first[1]) + " and " + std::to_string(more) + " more";
  } else {
    line += " and " + hyphenatedHex(holders.first[1]);
  }
  return line + "\n";
}

}  // namespace ktu::fleet
