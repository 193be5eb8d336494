// ktu-fleet's text for people: the list table, a line per target, the
// summary and the confirmation question. Pure functions of the records the
// JSON is made from, so that both outputs say the same.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "fleet/command.h"
#include "fleet/json-lines.h"

namespace ktu::fleet {

// Text from the network or a file name made safe to print: each C0 and C1
// control character, DEL, and each byte that is not part of well-formed
// UTF-8 becomes '?', so that no byte a receiver sends or a name holds can
// move the cursor, end a line or start an escape sequence.
std::string printable(std::string_view text);

// "000ab50102ff": two lower-case hexadecimal digits a byte, as the digest
// and the trace show bytes.
std::string lowerHex(std::span<const std::uint8_t> bytes);

// The list's header, and one row per receiver. `note` ("ambiguous: also
// heard from 10.77.0.12", "no address", "cannot answer: no IPv4 address on
// eth1") follows the row when not empty. Each ends in '\n'.
std::string receiverHeader();
std::string receiverRow(const ReceiverRecord& receiver, std::string_view note = {});

// One CSV record of `fields`, ending in CR LF: a field that holds a comma,
// a double quote, CR or LF is quoted, its quotes doubled.
std::string csvRecord(std::span<const std::string> fields);
// list's and status' CSV: the keys of the receiver object (records/
// json-lines.h) as the header, and each receiver's values below them, null
// as an empty field.
std::string receiverCsvHeader();
std::string receiverCsvRow(const ReceiverRecord& receiver);

// "00-0a-b5-00-00-01 10.77.0.10 load: ok, code 8001, App 1.0 -> App 2.0\n"
std::string targetText(const TargetRecord& target);

// "2 ok, 1 failed\n"; "3 ok, 0 failed, 2 retried alone\n" when some were;
// "1 ok, 4 failed, 3 not begun\n" when some were not begun (counted among
// the failed). With targets current already (load --skip-current), "2
// loaded, 18 current already, 0 failed".
std::string summaryText(std::size_t ok, std::size_t failed, std::size_t retriedAlone = 0,
                        std::size_t notBegun = 0, std::size_t current = 0);

// One target as the question names it: its MAC, address, and the value
// before and after ("App 1.0" and "erased", "10.77.0.10" and "10.77.0.50").
struct ConfirmedChange {
  MacAddress mac{};
  Ipv4Address address{};
  std::string before;
  std::string after;
};

// The question asked once before erase, eraseconfig, ip and mac, ending in
// "Go on? [y/N] " without a line end.
std::string confirmationQuestion(Command command, std::span<const ConfirmedChange> changes);

}  // namespace ktu::fleet
