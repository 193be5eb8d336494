/*
 * Builds the receiver's messages as byte vectors for the tests, and puts an exchange's result into
 * words for GoogleTest's output. Each builder returns a new vector, and they share no state.
 */
#include "test-support.h"

#include "receiver/protocol.h"

namespace ktu {

void PrintTo(const ExchangeResult& result, std::ostream* out) {
  switch (result.end) {
    case ExchangeResult::End::kAccepted:
      *out << "accepted";
      return;
    case ExchangeResult::End::kSocketError:
      *out << "socket error " << result.socketError;
      return;
    // The count printed is the constant limit; this case takes no number from the result.
    case ExchangeResult::End::kTooManyUnrelated:
      *out << AWAIT_ATTEMPTS << " unrelated datagrams";
      return;
  }
}

}  // namespace ktu

namespace ktu::test {

std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int value : values) {
    // The cast keeps the low eight bits: 255 stays 255, 256 becomes 0.
    out.push_back(static_cast<std::uint8_t>(value));
  }
  return out;
}

std::vector<std::uint8_t> replyBytes(std::uint16_t code) {
  std::vector<std::uint8_t> reply(12, 0);
  writeWord(reply, 0, code);
  return reply;
}

std::vector<std::uint8_t> statusReport(std::string_view bootloader, std::array<std::uint8_t, 6> mac,
                                       std::array<std::uint8_t, 4> ip, std::string_view application,
                                       std::uint16_t downloadStatus) {
  // Sized in full first, because writeStatusReport fills storage it is given.
  std::vector<std::uint8_t> report(STATUS_REPORT_LENGTH);
  writeStatusReport(report, bootloader, mac, ip, application, downloadStatus);
  return report;
}

}  // namespace ktu::test
