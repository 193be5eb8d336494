/*
 * Turns the command line into an Options value, or into an error text or a request for help.
 * parseOptions looks each argument up in two tables, one of flags and one of options with a value,
 * whose entries write straight into the Options being built. Small parsers below check numbers,
 * ports and texts and report failure by an empty optional or false. Rules that span several
 * options are checked once the loop is through, so the order of arguments does not matter to them.
 * After a failure the half-filled Options is dropped.
 */
#include "options.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>
#include <set>
#include <string>

#include "addresses.h"

namespace q41sim {
namespace {

// Written by hand, not generated from the tables: a new option needs an entry in flags() or
// valuedOptions() and its lines here, and the defaults quoted must be kept in step with those of
// Options.
constexpr std::string_view kUsage =
    R"(Usage: q41sim [OPTION]...
A simulated Q41 receiver. It broadcasts its status report from UDP port 6483
to 255.255.255.255:6482 and answers the tool's requests on ports 6485 to 6492.
Every datagram received or sent is logged as one line on standard output.

Identity and state:
  --bootloader-version TEXT  boot loader version (default "BL 1.04")
  --application-version TEXT application version (default "APP 3.2.1")
  --no-application           no application installed
  --loaded-version TEXT      application version after a completed upload
                             (default "APP uploaded")
  --mac XX-XX-XX-XX-XX-XX    MAC address (default 00-0a-b5-00-00-01)
  --mac-prefix XX-XX-XX      maker's prefix a new MAC needs (default 00-0a-b5)
  --mac-locked               refuse every new MAC with 8007
  --ip A.B.C.D               own IPv4 address, as configured on the interface
                             (default 10.77.0.10)
  --unconfigured             no address yet, in place of --ip: the interface
                             has no IPv4 address, reports carry 0.0.0.0 and
                             leave by --interface from 0.0.0.0, and set-IP
                             gives the first address (--stack linux only)
  --interface NAME           interface that set-IP moves (default eth0)
  --prefix-length N          prefix length of the new address (default 24)
  --stack linux|lwip         the IP stack of the receiver's sockets: the
                             system's (default), or lwIP on the TAP device
                             that --interface names, which then holds the
                             --ip address with --prefix-length
  --ignore-selection         obey every set-IP, whichever receiver the last
                             selection message named
  --load-needs-selection     take and answer firmware blocks only while the
                             last selection message named this receiver
  --keep-address             answer set-IP without moving
  --move-after-answer        answer set-IP from the old address, then move
  --move-on-signal A.B.C.D   on SIGUSR1, move to A.B.C.D as set-IP would,
                             unasked (a receiver that another tool moved, or
                             that went back to its factory address)
  --download-status N        download status in reports (default 0)

Status reports:
  --interval-ms N            time between reports (default 1000)
  --status-count N           send N reports, then no more
  --no-status                send no reports (same as --status-count 0)
  --status-sequence          the download status field counts the reports
                             sent (0, 1, 2, ...), so that they differ

Firmware upload:
  --image-file PATH          write the image collected so far to PATH after
                             every block
  --images-folder DIR        write each image whose last block is taken to
                             DIR/N.bin, N counting from 1
  --lenient-sequence         take a block that does not continue the image
                             (a changed session, a gap or a repeat in the
                             sequence) instead of refusing it with 8002

Faults:
  --silent PORT              never answer or act on PORT (repeatable)
  --replies PORT=CODE,...    answer the next requests on PORT with these codes
                             in order, then as usual (repeatable)
  --delay-ms N               wait N ms before every reply
  --silent-after-blocks N    ignore every firmware block after the first N
  --reply-from-port PORT     send replies from PORT instead of the request's
  --reply-from-address ADDR  send replies from ADDR, an address of this host
  --burst N                  before every reply, N datagrams from port 6499
  --oversized                before every reply, one datagram of 1600 bytes
  --oversized-at-block N     the same before the reply to the Nth firmware
                             block only (counted from 1 over the whole run)
  --late-at-block N=MS       wait MS ms before the reply to the Nth firmware
                             block only (counted from 1 over the whole run)
  --silent-at-block N        ignore the Nth firmware block only (counted from
                             1 over the whole run); a retry is answered
  --empty-reply PORT         answer on PORT with an empty datagram (repeatable)
  --duplicate-replies        send every reply twice

  --help                     show this text

Answers, each from the request's port to the requester's address and port:
  6485 set MAC     8007 when locked, 8011 without the maker's prefix, else 8000
                   (reports then carry the new MAC)
  6486 block       8000, or 8001 for the last block of an image; six words:
                   code, session, sequence, word count, 0, 0; with
                   --load-needs-selection, when not selected, no answer
                   and the block is not taken
  6487 erase       8008; the application then reads as not installed
  6488 run         8009 when no application is installed, else 8000
  6490 selection   no answer; logged. One that carries the MAC the receiver
                   has then selects it, any other deselects it
  6491 set IP      when selected (or with --ignore-selection): moves to the
                   new address (ip address add, then del), then answers two
                   zero bytes from the new address; when not selected, as
                   before any selection, no answer and no move
  6492 erase conf  8015
A malformed request (wrong length or request code, a block whose word count
does not match its data) changes nothing and gets no answer.

A firmware block with fewer than 1024 data bytes is the last one of an image:
it is answered with 8001, every other block with 8000. An image whose size is
a multiple of 1024 therefore never gets 8001. Sequence 0 starts a new image.
Any other block must continue the image, in its session with the next
sequence number; one that does not is refused with 8002 and changes nothing.

Log lines, one per event, on standard output:
  <epoch seconds.micro> rx|tx <addr>:<port> > <addr>:<port> len=<n> [<hex>]
  <epoch seconds.micro> note <event> [<key>=<value>]...
)";

// Accepts plain decimal digits only and a value from minimum to maximum, both included. Anything
// else gives an empty result, never a clamped number.
template <typename T>
std::optional<T> parseNumber(std::string_view text, T minimum, T maximum) {
  // from_chars alone would take a minus sign for signed types and stop quietly at a trailing
  // letter. Leading zeros do pass: "007" is 7.
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow of T is reported as an error rather than wrapped: "70000" read as a 16-bit number
  // fails here, before the range is looked at.
  if (error != std::errc{} || end != text.data() + text.size() || value < minimum ||
      value > maximum) {
    return std::nullopt;
  }
  return value;
}

// Narrower than a port number: only members of kRequestPorts pass, so that a mistyped port is
// refused instead of naming one that gets no requests.
std::optional<std::uint16_t> parseRequestPort(std::string_view text) {
  const auto port = parseNumber<std::uint16_t>(text, 1, 65535);
  if (!port ||
      std::find(kRequestPorts.begin(), kRequestPorts.end(), *port) == kRequestPorts.end()) {
    return std::nullopt;
  }
  return port;
}

// "6486=8000,8003"
bool parseReplyScript(std::string_view text, Options& options) {
  // Splits at the first equals sign. "6486=8000,8003" gives port 6486, then the codes 8000 and
  // 8003 in that order.
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) {
    return false;
  }
  const auto port = parseRequestPort(text.substr(0, equals));
  if (!port) {
    return false;
  }
  // The entry is made on first use and kept after that, so a second --replies for the same port
  // adds its codes behind the earlier ones.
  std::vector<std::uint16_t>& codes = options.scriptedReplies[*port];
  std::string_view rest = text.substr(equals + 1);
  for (;;) {
    const std::size_t comma = rest.find(',');
    // Without a comma the length is npos and substr takes the whole rest. An empty piece, as in
    // "8000,,8003" or after a trailing comma, is refused by parseNumber.
    const auto code = parseNumber<std::uint16_t>(rest.substr(0, comma), 0, 65535);
    if (!code) {
      // Codes before the bad one are already stored; that has no effect, as parseOptions gives up
      // the whole Options on false.
      return false;
    }
    codes.push_back(*code);
    if (comma == std::string_view::npos) {
      return true;
    }
    rest.remove_prefix(comma + 1);
  }
}

// Joins a parser's result to the bool that the table entries return. The target keeps its value,
// such as a default, when parsing failed.
template <typename T>
bool assign(std::optional<T> parsed, T& target) {
  if (!parsed) {
    return false;
  }
  target = *parsed;
  return true;
}

// For fields that are optional themselves. T is deduced from both arguments, so the overload above
// cannot match an optional target of the same T, and this one is chosen.
template <typename T>
bool assign(std::optional<T> parsed, std::optional<T>& target) {
  if (!parsed) {
    return false;
  }
  target = parsed;
  return true;
}

// "3=11000"
bool parseLateBlock(std::string_view text, Options& options) {
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) {
    return false;
  }
  // Blocks are counted from 1, so 0 is refused. "3=11000" means block 3 and a wait of 11000 ms.
  const auto block = parseNumber<std::uint64_t>(text.substr(0, equals), 1,
                                                std::numeric_limits<std::uint64_t>::max());
  const auto delay = parseNumber<std::int64_t>(text.substr(equals + 1), 0, 3'600'000);
  // Both halves are checked before either is stored, so the block number and its delay are set
  // together or not at all.
  if (!block || !delay) {
    return false;
  }
  options.lateBlock = *block;
  options.lateDelay = std::chrono::milliseconds(*delay);
  return true;
}

// The caller sets the lower limit: 1 for the report interval, 0 for the reply delay, where no wait
// is meaningful. The upper limit is one hour.
bool assignMs(std::string_view text, std::chrono::milliseconds& target, std::int64_t minimum) {
  const auto value = parseNumber<std::int64_t>(text, minimum, 3'600'000);
  if (!value) {
    return false;
  }
  target = std::chrono::milliseconds(*value);
  return true;
}

using Flag = std::function<void(Options&)>;
using Valued = std::function<bool(std::string_view, Options&)>;

// Options without a value. The table is built on the first call and shared by later ones; its keys
// view string literals, so they stay valid. A flag cannot fail, hence no result.
const std::map<std::string_view, Flag>& flags() {
  static const std::map<std::string_view, Flag> table{
      {"--no-application", [](Options& o) { o.applicationVersion.clear(); }},
      {"--mac-locked", [](Options& o) { o.macLocked = true; }},
      {"--ignore-selection", [](Options& o) { o.ignoreSelection = true; }},
      {"--load-needs-selection", [](Options& o) { o.loadNeedsSelection = true; }},
      {"--keep-address", [](Options& o) { o.keepAddress = true; }},
      {"--move-after-answer", [](Options& o) { o.moveAfterAnswer = true; }},
      {"--unconfigured",
       [](Options& o) {
         o.unconfigured = true;
         // conflict() refuses --ip next to this flag in either order, so no given address can
         // replace the zeros or be lost to them.
         o.ip = {};
       }},
      {"--no-status", [](Options& o) { o.statusCount = 0; }},
      {"--status-sequence", [](Options& o) { o.statusSequence = true; }},
      {"--oversized", [](Options& o) { o.oversized = true; }},
      {"--duplicate-replies", [](Options& o) { o.duplicateReplies = true; }},
      {"--lenient-sequence", [](Options& o) { o.lenientSequence = true; }},
  };
  return table;
}

// A version text must fit its report field with the ending zero byte.
bool assignText(std::string_view text, std::size_t width, std::string& target, bool allowEmpty) {
  // The length must stay below the width: a field of 20 bytes would take at most 19 characters. A
  // zero byte inside the text would end it early for whoever reads the field.
  if (text.size() >= width || (!allowEmpty && text.empty()) ||
      text.find('\0') != std::string_view::npos) {
    return false;
  }
  target = text;
  return true;
}

// Options that need a value. An entry returns false to refuse it, and parseOptions then words the
// error from the name and the value, so entries print nothing themselves.
const std::map<std::string_view, Valued>& valuedOptions() {
  static const std::map<std::string_view, Valued> table{
      {"--bootloader-version",
       [](std::string_view v, Options& o) {
         // May be empty, unlike the two application versions below.
         return assignText(v, ktu::STATUS_BOOTLOADER_WIDTH, o.bootloaderVersion, true);
       }},
      {"--application-version",
       [](std::string_view v, Options& o) {
         // An empty text is refused because an empty applicationVersion is how --no-application
         // marks that none is installed.
         return assignText(v, ktu::STATUS_APPLICATION_WIDTH, o.applicationVersion, false);
       }},
      {"--loaded-version",
       [](std::string_view v, Options& o) {
         // Same limits as the application version, whose place it takes after an upload.
         return assignText(v, ktu::STATUS_APPLICATION_WIDTH, o.loadedVersion, false);
       }},
      {"--mac", [](std::string_view v, Options& o) { return assign(parseHexPairs<6>(v), o.mac); }},
      {"--mac-prefix",
       [](std::string_view v, Options& o) { return assign(parseHexPairs<3>(v), o.macPrefix); }},
      {"--ip", [](std::string_view v, Options& o) { return assign(parseIpv4(v), o.ip); }},
      {"--interface",
       [](std::string_view v, Options& o) {
         // An interface name is at most 15 characters and never an option.
         if (v.empty() || v.size() > 15 || v.front() == '-' ||
             v.find_first_of("/ \t\n") != std::string_view::npos) {
           // The leading '-' is refused so that "--interface --mac-locked" reports a missing name
           // instead of swallowing the flag.
           return false;
         }
         o.interfaceName = v;
         return true;
       }},
      {"--stack",
       [](std::string_view v, Options& o) {
         if (v == "linux") {
           o.stack = StackKind::kLinux;
         } else if (v == "lwip") {
           o.stack = StackKind::kLwip;
         } else {
           // Names are matched exactly, so "LWIP" is refused too.
           return false;
         }
         return true;
       }},
      {"--prefix-length",
       [](std::string_view v, Options& o) {
         // A prefix of 30 still leaves two host addresses beside the network and broadcast
         // addresses; longer ones are refused.
         return assign(parseNumber<unsigned>(v, 1, 30), o.prefixLength);
       }},
      {"--download-status",
       [](std::string_view v, Options& o) {
         return assign(parseNumber<std::uint16_t>(v, 0, 65535), o.downloadStatus);
       }},
      {"--interval-ms", [](std::string_view v, Options& o) { return assignMs(v, o.interval, 1); }},
      {"--status-count",
       [](std::string_view v, Options& o) {
         // 0 is allowed and does the same as --no-status. Both write this field, so the later one
         // on the command line wins.
         return assign(parseNumber<std::uint64_t>(v, 0, std::numeric_limits<std::uint64_t>::max()),
                       o.statusCount);
       }},
      {"--image-file",
       [](std::string_view v, Options& o) {
         // Stored before the check, which is harmless: an empty path returns false and the Options
         // is dropped. The path is not opened here, so a wrong one is not noticed yet.
         o.imageFile = v;
         return !v.empty();
       }},
      {"--images-folder",
       [](std::string_view v, Options& o) {
         o.imagesFolder = v;
         return !v.empty();
       }},
      {"--silent",
       [](std::string_view v, Options& o) {
         const auto port = parseRequestPort(v);
         // insert gives false for a port that is already in the set, so naming the same port twice
         // is an invalid value, not a repeat without effect.
         return port && o.silentPorts.insert(*port).second;
       }},
      {"--replies", [](std::string_view v, Options& o) { return parseReplyScript(v, o); }},
      {"--delay-ms", [](std::string_view v, Options& o) { return assignMs(v, o.delay, 0); }},
      {"--silent-after-blocks",
       [](std::string_view v, Options& o) {
         // 0 is allowed: then the very first block is ignored already.
         return assign(parseNumber<std::uint64_t>(v, 0, std::numeric_limits<std::uint64_t>::max()),
                       o.silentAfterBlocks);
       }},
      {"--reply-from-port",
       [](std::string_view v, Options& o) {
         // Any port except 0 will do, not just the request ports, since replies are only sent from
         // it.
         return assign(parseNumber<std::uint16_t>(v, 1, 65535), o.replyFromPort);
       }},
      {"--move-on-signal",
       [](std::string_view v, Options& o) {
         const auto address = parseIpv4(v);
         // The order matters: the address is stored only once it has parsed and is one that a host
         // can have.
         return address && isHostAddress(*address) && assign(address, o.moveOnSignal);
       }},
      {"--reply-from-address",
       [](std::string_view v, Options& o) {
         const auto address = parseIpv4(v);
         // Only the form of the address is checked; whether this host has it cannot be seen from
         // here.
         return address && isHostAddress(*address) && assign(address, o.replyFromAddress);
       }},
      {"--late-at-block", parseLateBlock},
      {"--oversized-at-block",
       [](std::string_view v, Options& o) {
         // Starts at 1 because the firmware blocks are counted from 1, so 0 would name none.
         return assign(parseNumber<std::uint64_t>(v, 1, std::numeric_limits<std::uint64_t>::max()),
                       o.oversizedAtBlock);
       }},
      {"--silent-at-block",
       [](std::string_view v, Options& o) {
         return assign(parseNumber<std::uint64_t>(v, 1, std::numeric_limits<std::uint64_t>::max()),
                       o.silentAtBlock);
       }},
      {"--burst",
       [](std::string_view v, Options& o) {
         // Limited to 10,000, as this many datagrams go out before each reply. 0 asks for no
         // burst.
         return assign(parseNumber<std::uint64_t>(v, 0, 10'000), o.burst);
       }},
      {"--empty-reply",
       [](std::string_view v, Options& o) {
         const auto port = parseRequestPort(v);
         // As with --silent, a port given twice is refused.
         return port && o.emptyReplyPorts.insert(*port).second;
       }},
  };
  return table;
}

// What options given together cannot mean; empty when they can.
std::string conflict(const Options& options, const std::set<std::string_view>& given) {
  // The names given are needed here, as the address in options cannot tell whether --ip was used:
  // --unconfigured may have cleared it afterwards.
  if (options.unconfigured && given.contains("--ip")) {
    return "--unconfigured and --ip exclude each other";
  }
  // lwIP takes no datagram but DHCP's before it has an address, so set-IP
  // could never reach an unconfigured receiver there.
  if (options.unconfigured && options.stack != StackKind::kLinux) {
    return "--unconfigured needs --stack linux";
  }
  return {};
}

}  // namespace

ParsedOptions parseOptions(std::span<const std::string_view> arguments) {
  // Starts from the defaults; arguments are applied from left to right, so for a plain field the
  // last one counts.
  Options options;
  std::set<std::string_view> given;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view name = arguments[i];
    std::optional<std::string_view> value;
    // Only the first equals sign divides: "--replies=6486=8000,8003" becomes the name "--replies"
    // and the value "6486=8000,8003". Arguments without the leading "--" are left whole.
    if (const std::size_t equals = name.find('=');
        name.starts_with("--") && equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    // Ends parsing at once, so mistakes after --help go unreported, while one before it has
    // already returned its error. "--help=x" is not taken here and ends as an unknown option.
    if (name == "--help" && !value) {
      return {std::nullopt, true, {}};
    }
    if (const auto flag = flags().find(name); flag != flags().end()) {
      // The optional tells an empty value from none: "--oversized=" is refused as well.
      if (value) {
        return {std::nullopt, false, std::string(name) + " takes no value"};
      }
      flag->second(options);
      continue;
    }
    const auto valued = valuedOptions().find(name);
    if (valued == valuedOptions().end()) {
      return {std::nullopt, false,
              name.starts_with("-") ? "unknown option " + std::string(name)
                                    : "unexpected argument " + std::string(name)};
    }
    // The form "--name value". An empty value written as "--name=" does not come here but goes to
    // the entry, which decides on it.
    if (!value) {
      if (i + 1 >= arguments.size()) {
        return {std::nullopt, false, std::string(name) + " needs a value"};
      }
      // Takes the next argument whatever it looks like and steps over it, so it is not parsed as
      // an option itself: "--ip --help" is an invalid address, not a call for help.
      value = arguments[++i];
    }
    if (!valued->second(*value, options)) {
      return {std::nullopt, false,
              "invalid value for " + std::string(name) + ": '" + std::string(*value) + "'"};
    }
    // Holds only options with a value, since flags have left the loop body by now. The views point
    // into the caller's arguments, which outlast this set.
    given.insert(name);
  }
  // Has to wait until the loop is done, because either half of a conflicting pair may come last.
  if (std::string error = conflict(options, given); !error.empty()) {
    return {std::nullopt, false, error};
  }
  return {options, false, {}};
}

std::string_view usageText() {
  // Views a string literal, so the result stays valid until the program ends.
  return kUsage;
}

}  // namespace q41sim
