// A datagram of 0 to 1500 bytes shown as a status report. The first input
// byte fills the payload behind the datagram, as an earlier receive into
// the same record would have left it; the rest is the datagram.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "fuzz-support.h"
#include "link/datagram.h"
#include "receiver/protocol.h"
#include "shell/receiver-status.h"
#include "shell/tool-link.h"

namespace ktu::fuzz {
namespace {

// What the five lines must say, from the carried bytes alone: a field the
// datagram did not carry reads as zero, a text stops at its zero byte or at
// the end of its field, and a control byte in a text shows as "?".
class ExpectedReport {
 public:
  explicit ExpectedReport(std::span<const std::uint8_t> carried) : carried_(carried) {}

  std::uint8_t byte(std::size_t offset) const {
    return offset < carried_.size() ? carried_[offset] : 0;
  }

  std::string text(std::size_t offset, std::size_t width) const {
    std::string out;
    for (std::size_t i = offset; i < offset + width && byte(i) != 0; ++i) {
      const bool control = byte(i) <= 0x1F || byte(i) == 0x7F;
      out.push_back(control ? '?' : static_cast<char>(byte(i)));
    }
    return out;
  }

  MacAddress mac() const {
    MacAddress mac{};
    for (std::size_t i = 0; i < mac.size(); ++i) {
      mac[i] = byte(10 + i);
    }
    return mac;
  }

  std::string lines() const {
    const std::string application = text(40, 64);
    std::string out = "\n Bootloader Firmware:  " + text(0, 10) + "\n";
    out += application.empty() ? "Application Firmware:  Not installed.\n"
                               : "Application Firmware:  " + application + "\n";
    out += "         Receiver IP:  " + std::to_string(byte(16)) + "." + std::to_string(byte(17)) +
           "." + std::to_string(byte(18)) + "." + std::to_string(byte(19));
    out += "\n        Receiver MAC:  ";
    for (std::size_t i = 0; i < 6; ++i) {
      std::array<char, 4> hex{};
      std::snprintf(hex.data(), hex.size(), i < 5 ? "%02x-" : "%02x", byte(10 + i));
      out += hex.data();
    }
    out += "\n     Download status:  " + std::to_string(byte(104) * 256 + byte(105)) + "\n";
    return out;
  }

 private:
  std::span<const std::uint8_t> carried_;
};

}  // namespace
}  // namespace ktu::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ktu;
  const std::span<const std::uint8_t> input(data, size);
  if (input.empty()) {
    return 0;
  }
  const std::uint8_t leftOver = input[0];
  const auto carried = input.subspan(1, std::min(input.size() - 1, MAX_PAYLOAD));

  Datagram report;
  report.peerAddress = {10, 0, 0, 9};
  report.peerPort = PORT_STATUS;
  report.length = static_cast<std::int32_t>(carried.size());
  std::fill(report.payload.begin(), report.payload.end(), leftOver);
  std::copy(carried.begin(), carried.end(), report.payload.begin());

  // A stale MAC from the report before must not survive a short one.
  receiverMac.fill(0xEE);
  auto console = fuzz::stringConsole("");
  printStatusReport(console, report);

  const fuzz::ExpectedReport expected(carried);
  fuzz::check(receiverMac == expected.mac(),
              "receiverMac is bytes 10 to 15, zero where not carried");
  fuzz::check(console.output() == expected.lines(), "the report's five lines");
  return 0;
}
