// The simulator's log: one line per event on an output stream, flushed at
// once so that a test can follow it while the simulator runs.
//
//   <seconds.micro> rx <from addr>:<port> > <to addr>:<port> len=<n> <hex>
//   <seconds.micro> tx <from addr>:<port> > <to addr>:<port> len=<n> <hex>
//   <seconds.micro> note <event> [key=value]...
//
// The hex field is the whole payload in lower case, absent when len=0.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string_view>

namespace q41sim {

struct Address {
  std::string_view host;
  std::uint16_t port;
};

class WireLog {
 public:
  explicit WireLog(std::ostream& out) : out_(out) {}

  void received(const Address& from, const Address& to, std::span<const std::uint8_t> payload);
  void sent(const Address& from, const Address& to, std::span<const std::uint8_t> payload);
  // `text` is "<event> key=value ...", without a line end.
  void note(std::string_view text);

 private:
  void datagram(std::string_view direction, const Address& from, const Address& to,
                std::span<const std::uint8_t> payload);
  void line(std::string_view text);

  std::ostream& out_;
};

}  // namespace q41sim
