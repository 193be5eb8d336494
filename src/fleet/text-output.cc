#include "fleet/text-output.h"

#include <array>
#include <cstdio>

namespace ktu::fleet {
namespace {

// Left-aligned in `width` columns, with two blanks after.
std::string column(std::string_view text, std::size_t width) {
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

}  // namespace

std::string printable(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    shown += byte < 0x20 || byte == 0x7f ? '?' : c;
  }
  return shown;
}

std::string lowerHex(std::span<const std::uint8_t> bytes) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4U];
    text += kDigits[byte & 0x0FU];
  }
  return text;
}

std::string receiverHeader() {
  return column("MAC", kMacWidth) + column("ADDRESS", kAddressWidth) +
         column("REPORTED IP", kAddressWidth) + column("INTERFACE", kInterfaceWidth) +
         column("DOWNLOAD", kStatusWidth) + column("BOOT LOADER", kBootLoaderWidth) +
         "APPLICATION\n";
}

std::string receiverRow(const ReceiverRecord& receiver, std::string_view note) {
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
    line += ", " + printable(target.applicationBefore.value_or("not installed")) + " -> " +
            printable(target.applicationAfter.value_or("?"));
  }
  if (target.attempts > 1) {
    line += ", " + std::to_string(target.attempts) + " attempts";
  }
  return line + "\n";
}

std::string summaryText(std::size_t ok, std::size_t failed) {
  return std::to_string(ok) + " ok, " + std::to_string(failed) + " failed\n";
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

}  // namespace ktu::fleet
