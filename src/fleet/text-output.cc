/*
 * Builds the text people read and the CSV, each function returning a string and printing nothing.
 * Table rows, target lines and the confirmation question are put together from small helpers:
 * column() pads a cell, and printable() filters versions, error texts and the values before and
 * after a change. The CSV takes another path: receiverLine()'s JSON is parsed back, and its keys
 * and values become the fields that csvRecord() quotes and joins. No state is kept between calls,
 * so they may come in any order.
 */
#include "fleet/text-output.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <vector>

namespace ktu::fleet {
namespace {

// Left-aligned in `width` columns, with two blanks after.
std::string column(std::string_view text, std::size_t width) {
  // A text longer than `width` is not cut: it keeps its whole length and pushes the rest of its
  // row to the right, still with two blanks after it.
  std::string cell(text);
  if (cell.size() < width) {
    cell.append(width - cell.size(), ' ');
  }
  return cell + "  ";
}

constexpr std::size_t kMacWidth = 17;
constexpr std::size_t kAddressWidth = 15;
constexpr std::size_t kInterfaceWidth = 9;
constexpr std::size_t kStatusWidth = 8;
constexpr std::size_t kBootLoaderWidth = 11;

// The length of the well-formed UTF-8 character at the start of `text`: 1
// to 4, or 0 when it starts with no such character (a stray continuation
// byte, an overlong form, a surrogate, above U+10FFFF, or cut short).
std::size_t utf8Length(std::string_view text) {
  // The cast matters where char is signed: 0xC2 would compare as a negative number and pass for
  // ASCII. `text` must not be empty, as byte(0) is read unasked; printable() calls this only while
  // bytes are left.
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(0);
  if (first < 0x80) {
    return 1;
  }
  std::size_t length = 0;
  // The range the second byte must lie in, which rules out the overlong
  // forms, the surrogates and what lies above U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII. They, the
  // continuation bytes 80 to BF and all from F5 up end in the last branch.
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    // E0 80 80 would be an overlong U+0000, so after E0 the second byte starts at A0. ED A0 80
    // would be the surrogate U+D800, so after ED it ends at 9F.
    low = first == 0xE0 ? 0xA0 : low;
    high = first == 0xED ? 0x9F : high;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    low = first == 0xF0 ? 0x90 : low;
    high = first == 0xF4 ? 0x8F : high;
  } else {
    return 0;
  }
  // The length is tested first, so that byte(1) is not read past the end of a character cut short.
  if (text.size() < length || byte(1) < low || byte(1) > high) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) {
      return 0;
    }
  }
  return length;
}

}  // namespace

std::string printable(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = utf8Length(text.substr(at));
    if (length == 0) {
      shown += '?';  // one byte that starts no character
      ++at;
      continue;
    }
    const std::string_view character = text.substr(at, length);
    at += length;
    // A C1 control is two bytes but becomes one '?': C2 85 is replaced, while C2 A0 is kept.
    // Looking at `first` alone is enough for C0 and DEL, which are one byte long.
    const auto first = static_cast<unsigned char>(character[0]);
    // C1: U+0080 to U+009F, written C2 80 to C2 9F.
    const bool c1 = length == 2 && first == 0xC2 && static_cast<unsigned char>(character[1]) < 0xA0;
    if (first < 0x20 || first == 0x7F || c1) {
      shown += '?';
    } else {
      shown += character;
    }
  }
  return shown;
}

std::string lowerHex(std::span<const std::uint8_t> bytes) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    // The high half comes first, and a small byte keeps its leading zero: 0xB5 gives "b5" and 0x05
    // gives "05".
    text += kDigits[byte >> 4U];
    text += kDigits[byte & 0x0FU];
  }
  return text;
}

// The widths and their order must match receiverRow(), or the headings no longer stand above their
// values. The last column is not padded.
std::string receiverHeader() {
  return column("MAC", kMacWidth) + column("ADDRESS", kAddressWidth) +
         column("REPORTED IP", kAddressWidth) + column("INTERFACE", kInterfaceWidth) +
         column("DOWNLOAD", kStatusWidth) + column("BOOT LOADER", kBootLoaderWidth) +
         "APPLICATION\n";
}

std::string receiverRow(const ReceiverRecord& receiver, std::string_view note) {
  // The reported address is shown only where it differs from the one the receiver has in
  // `address`, so that a mismatch stands out among the "-" cells.
  const std::string reported =
      receiver.reportedIp == receiver.address ? "-" : dottedDecimal(receiver.reportedIp);
  std::string row =
      column(hyphenatedHex(receiver.mac), kMacWidth) +
      column(dottedDecimal(receiver.address), kAddressWidth) + column(reported, kAddressWidth) +
      column(receiver.interfaceName.empty() ? "?" : receiver.interfaceName, kInterfaceWidth) +
      column(std::to_string(receiver.downloadStatus), kStatusWidth) +
      column(printable(receiver.bootloaderVersion), kBootLoaderWidth) +
      (receiver.applicationVersion.empty() ? std::string("not installed")
                                           : printable(receiver.applicationVersion));
  if (!note.empty()) {
    row += "  (" + std::string(note) + ")";
  }
  return row + "\n";
}

std::string targetText(const TargetRecord& target) {
  // The line grows by optional parts in a fixed order: error, code, versions, other versions,
  // addresses, attempts, retry. What the record does not hold is left out.
  std::string line = hyphenatedHex(target.mac) + " " +
                     (target.address ? dottedDecimal(*target.address) : std::string("-")) + " " +
                     std::string(commandWord(target.operation)) + ": " +
                     (target.ok ? "ok" : "failed");
  if (target.error) {
    line += ": " + printable(*target.error);
  }
  if (target.code) {
    line += ", code " + std::to_string(*target.code);
  }
  // A failed upload has no version after to show: the arrow would promise
  // a change that did not happen.
  if (target.applicationAfter || (target.ok && target.applicationBefore)) {
    // A success that has no version after reads "App 1.0 -> ?".
    line += ", " + printable(target.applicationBefore.value_or("not installed")) + " -> " +
            printable(target.applicationAfter.value_or("?"));
  }
  // The versions its reports showed besides the one after.
  std::string others;
  // With App 2.0 after and the list App 2.0, App 1.0, this adds ", also reported: App 1.0".
  for (const std::string& version : target.otherVersions) {
    if (version != target.applicationAfter.value_or("")) {
      others += (others.empty() ? ", also reported: " : ", ") +
                (version.empty() ? std::string("not installed") : printable(version));
    }
  }
  line += others;
  // An absent addressAfter does not equal addressBefore, so a receiver that was not heard from is
  // not reported as being there already.
  if (const auto& move = target.move;
      target.ok && target.attempts == 0 && move && move->addressAfter == move->addressBefore) {
    line += ", at " + dottedDecimal(move->addressBefore) + " already: nothing sent";
  } else if (move && target.attempts > 0) {
    // The old address and the one it was heard from after, as it moved.
    line += ", " + dottedDecimal(move->addressBefore) + " -> " +
            (move->addressAfter ? dottedDecimal(*move->addressAfter) : std::string("not heard"));
  }
  if (target.attempts > 1) {
    line += ", " + std::to_string(target.attempts) + " attempts";
  }
  if (target.retriedAlone) {
    line += ", retried alone";
  }
  return line + "\n";
}

// `ok` includes `current` and must not be smaller, as the unsigned difference would wrap round.
// With ok 20 and current 18 the text starts "2 loaded, 18 current already, ".
std::string summaryText(std::size_t ok, std::size_t failed, std::size_t retriedAlone,
                        std::size_t notBegun, std::size_t current) {
  // The targets that were current already are no loads: they are told
  // apart, as "20 ok" would hide that 18 of them were sent nothing.
  const std::string done = current > 0 ? std::to_string(ok - current) + " loaded, " +
                                             std::to_string(current) + " current already, "
                                       : std::to_string(ok) + " ok, ";
  return done + std::to_string(failed) + " failed" +
         (retriedAlone > 0 ? ", " + std::to_string(retriedAlone) + " retried alone" : "") +
         (notBegun > 0 ? ", " + std::to_string(notBegun) + " not begun" : "") + "\n";
}

std::string confirmationQuestion(Command command, std::span<const ConfirmedChange> changes) {
  std::string question = std::string(commandWord(command)) + " on " +
                         std::to_string(changes.size()) +
                         (changes.size() == 1 ? " receiver:\n" : " receivers:\n");
  for (const ConfirmedChange& change : changes) {
    question += "  " + hyphenatedHex(change.mac) + "  " + dottedDecimal(change.address) + "  " +
                printable(change.before) + " -> " + printable(change.after) + "\n";
  }
  return question + "Go on? [y/N] ";
}

// The comma goes by position and not by content, so empty fields keep their place: a, nothing, c
// gives "a,,c". No fields at all give a bare line end.
std::string csvRecord(std::span<const std::string> fields) {
  std::string record;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string& field = fields[i];
    if (i > 0) {
      record += ',';
    }
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
      record += field;
      continue;
    }
    record += '"';
    // The field say "hi" is written as "say ""hi""".
    for (const char c : field) {
      record += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    record += '"';
  }
  return record + "\r\n";
}

namespace {

using OrderedJson = nlohmann::ordered_json;

// ordered_json keeps the keys in the order of the line; the plain json type would sort them and so
// reorder the CSV's columns.
OrderedJson receiverObject(const ReceiverRecord& receiver) {
  return OrderedJson::parse(receiverLine(receiver));
}

}  // namespace

std::string receiverCsvHeader() {
  std::vector<std::string> keys;
  // A default record serves for the keys alone. This relies on receiverLine() writing the same
  // keys in the same order for every record, or rows would not fit the header. The object needs a
  // name because items() refers to it during the loop.
  const OrderedJson object = receiverObject(ReceiverRecord{});
  for (const auto& [key, value] : object.items()) {
    keys.push_back(key);
  }
  return csvRecord(keys);
}

std::string receiverCsvRow(const ReceiverRecord& receiver) {
  std::vector<std::string> values;
  const OrderedJson object = receiverObject(receiver);
  for (const auto& [key, value] : object.items()) {
    if (value.is_null()) {
      values.emplace_back();
    } else if (value.is_string()) {
      // dump() would leave a string in its JSON quotes, which csvRecord() would then double.
      // Numbers and other values have no such quotes and go through dump() below.
      values.push_back(value.get<std::string>());
    } else {
      values.push_back(value.dump());
    }
  }
  return csvRecord(values);
}

}  // namespace ktu::fleet
