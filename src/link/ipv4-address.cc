/*
 * Writes the bytes in array order with dots between them, none before the first.
 */
#include "link/ipv4-address.h"

namespace ktu {

std::string dottedDecimal(const Ipv4Address& address) {
  std::string text;
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (i > 0) {
      text += '.';
    }
    text += std::to_string(address[i]);
  }
  return text;
}

}  // namespace ktu
