// The simulated receiver's command line: strict, and each option lands in
// its own field and no other.
#include "options.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace q41sim {
namespace {

// Turns a braced list into the vector that parseOptions reads. The views point at string literals
// here, so they outlive the parsed result.
ParsedOptions parse(const std::vector<std::string_view>& arguments) {
  return parseOptions(arguments);
}

// Joins the arguments with single spaces to name the failing row in a trace. An empty argument
// adds just its space, so --application-version with an empty value ends in a blank.
std::string joined(const std::vector<std::string_view>& arguments) {
  std::string text;
  for (const std::string_view argument : arguments) {
    text += (text.empty() ? "" : " ") + std::string(argument);
  }
  return text;
}

// Compares the whole error text, so its wording and the quoted value are part of what parseOptions
// must keep. A missing value and an empty one are told apart: --ip alone "needs a value", while
// --ip= has an invalid one, shown as ''.
TEST(ParseOptionsTest, RefusesWhatItDoesNotKnowWithItsReason) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::string_view error;
  };
  // Several rows sit just outside a range whose end the accepting table below takes: 31 against 30
  // for the prefix length, ten characters against nine for the boot loader version, 0 against 1
  // for the interval. 70000 is more than 16 bits hold. A value that starts with a dash, such as -5
  // or -eth0, is still read as the value and then refused. The name of a stack is case-sensitive,
  // and naming a port twice for --silent is refused.
  const auto cases = std::to_array<Case>({
      {{"--bogus"}, "unknown option --bogus"},
      {{"-x"}, "unknown option -x"},
      {{"extra"}, "unexpected argument extra"},
      {{"--help=yes"}, "unknown option --help"},
      {{"--ip"}, "--ip needs a value"},
      {{"--ip", "10.77.0.256"}, "invalid value for --ip: '10.77.0.256'"},
      {{"--ip", "10.77.0"}, "invalid value for --ip: '10.77.0'"},
      {{"--ip="}, "invalid value for --ip: ''"},
      {{"--mac", "00-0a-b5-00-00"}, "invalid value for --mac: '00-0a-b5-00-00'"},
      {{"--mac", "00-0a-b5-00-00-0g"}, "invalid value for --mac: '00-0a-b5-00-00-0g'"},
      {{"--mac-prefix", "000ab5"}, "invalid value for --mac-prefix: '000ab5'"},
      {{"--interval-ms", "0"}, "invalid value for --interval-ms: '0'"},
      {{"--interval-ms", "-5"}, "invalid value for --interval-ms: '-5'"},
      {{"--status-count", "x"}, "invalid value for --status-count: 'x'"},
      {{"--silent", "6483"}, "invalid value for --silent: '6483'"},
      {{"--silent", "6487", "--silent", "6487"}, "invalid value for --silent: '6487'"},
      {{"--replies", "6486"}, "invalid value for --replies: '6486'"},
      {{"--replies", "6486="}, "invalid value for --replies: '6486='"},
      {{"--replies", "6486=8000,,8001"}, "invalid value for --replies: '6486=8000,,8001'"},
      {{"--replies", "6486=70000"}, "invalid value for --replies: '6486=70000'"},
      {{"--replies", "6489=8000"}, "invalid value for --replies: '6489=8000'"},
      {{"--empty-reply", "80"}, "invalid value for --empty-reply: '80'"},
      {{"--reply-from-address", "255.255.255.255"},
       "invalid value for --reply-from-address: '255.255.255.255'"},
      {{"--move-on-signal", "0.0.0.0"}, "invalid value for --move-on-signal: '0.0.0.0'"},
      {{"--oversized-at-block", "0"}, "invalid value for --oversized-at-block: '0'"},
      {{"--silent-at-block", "0"}, "invalid value for --silent-at-block: '0'"},
      {{"--silent-at-block"}, "--silent-at-block needs a value"},
      {{"--late-at-block", "3"}, "invalid value for --late-at-block: '3'"},
      {{"--bootloader-version", "ten chars!"},
       "invalid value for --bootloader-version: 'ten chars!'"},
      {{"--application-version", ""}, "invalid value for --application-version: ''"},
      {{"--interface", "-eth0"}, "invalid value for --interface: '-eth0'"},
      {{"--stack", "lwIP"}, "invalid value for --stack: 'lwIP'"},
      {{"--no-status=1"}, "--no-status takes no value"},
      {{"--prefix-length", "31"}, "invalid value for --prefix-length: '31'"},
      // Without an address there is none to give, in either order.
      {{"--unconfigured", "--ip", "10.77.0.10"}, "--unconfigured and --ip exclude each other"},
      {{"--ip=0.0.0.0", "--unconfigured"}, "--unconfigured and --ip exclude each other"},
      {{"--unconfigured", "--stack", "lwip"}, "--unconfigured needs --stack linux"},
      {{"--unconfigured=yes"}, "--unconfigured takes no value"},
      {{"--ignore-selection=no"}, "--ignore-selection takes no value"},
      // The first fault is the one told, even before a later --help.
      {{"--mac-locked", "--bogus", "--help"}, "unknown option --bogus"},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.arguments));
    const ParsedOptions parsed = parse(c.arguments);
    // A refusal leaves neither options nor help set, so a caller can tell the three outcomes
    // apart.
    EXPECT_FALSE(parsed.options.has_value());
    EXPECT_FALSE(parsed.help);
    EXPECT_EQ(parsed.error, c.error);
  }
}

// The options before --help are valid here, yet none are handed back and the error stays empty. A
// fault before --help would win instead, as the last refusal row shows.
TEST(ParseOptionsTest, HelpWinsOverTheOptionsBeforeIt) {
  const ParsedOptions parsed = parse({"--ip", "10.77.0.5", "--help"});
  EXPECT_TRUE(parsed.help);
  EXPECT_FALSE(parsed.options.has_value());
  EXPECT_EQ(parsed.error, "");
}

// Applies each row's change to a default Options and compares that with the parsed one, so a field
// set by mistake fails just as a field left unset does. This rests on operator== covering the
// fields concerned, so a new option needs its field in that comparison as well as a row here.
TEST(ParseOptionsTest, EachOptionSetsItsFieldAndNoOther) {
  using Change = std::function<void(Options&)>;
  struct Case {
    std::vector<std::string_view> arguments;
    Change change;
  };
  // The empty command line must give the defaults unchanged. When --stack is given twice the last
  // one counts: lwip and then linux ends at linux, which is the default, so that row changes
  // nothing.
  const auto cases = std::to_array<Case>({
      {{}, [](Options&) {}},
      // Texts: the boot loader's field may be empty, an application's not.
      {{"--bootloader-version", "BL 2.00"}, [](Options& o) { o.bootloaderVersion = "BL 2.00"; }},
      {{"--bootloader-version", "nine char"},
       [](Options& o) { o.bootloaderVersion = "nine char"; }},
      {{"--bootloader-version="}, [](Options& o) { o.bootloaderVersion.clear(); }},
      {{"--application-version", "APP 4"}, [](Options& o) { o.applicationVersion = "APP 4"; }},
      {{"--loaded-version", "APP new"}, [](Options& o) { o.loadedVersion = "APP new"; }},
      // Flags.
      {{"--no-application"}, [](Options& o) { o.applicationVersion.clear(); }},
      {{"--mac-locked"}, [](Options& o) { o.macLocked = true; }},
      {{"--keep-address"}, [](Options& o) { o.keepAddress = true; }},
      {{"--move-after-answer"}, [](Options& o) { o.moveAfterAnswer = true; }},
      {{"--ignore-selection"}, [](Options& o) { o.ignoreSelection = true; }},
      {{"--load-needs-selection"}, [](Options& o) { o.loadNeedsSelection = true; }},
      {{"--no-status"}, [](Options& o) { o.statusCount = 0; }},
      {{"--status-sequence"}, [](Options& o) { o.statusSequence = true; }},
      {{"--oversized"}, [](Options& o) { o.oversized = true; }},
      {{"--duplicate-replies"}, [](Options& o) { o.duplicateReplies = true; }},
      {{"--lenient-sequence"}, [](Options& o) { o.lenientSequence = true; }},
      {{"--unconfigured"},
       [](Options& o) {
         o.unconfigured = true;
         o.ip = {};
       }},
      // Addresses, in either separator and case, and after '='.
      {{"--mac", "00:0A:b5:12:34:56"},
       [](Options& o) { o.mac = {0x00, 0x0a, 0xb5, 0x12, 0x34, 0x56}; }},
      {{"--mac-prefix=00-1b-c5"},
       [](Options& o) {
         // The prefix is three bytes and needs its separators: 000ab5 is refused above.
         o.macPrefix = {0x00, 0x1b, 0xc5};
       }},
      {{"--ip=10.77.0.50"},
       [](Options& o) {
         o.ip = {10, 77, 0, 50};
       }},
      {{"--reply-from-address", "10.77.0.77"},
       [](Options& o) {
         o.replyFromAddress = ktu::Ipv4Address{10, 77, 0, 77};
       }},
      {{"--move-on-signal", "10.77.0.255"},
       [](Options& o) {
         // Ending in 255 is no fault in itself, since whether this is a broadcast address depends
         // on the prefix length.
         o.moveOnSignal = ktu::Ipv4Address{10, 77, 0, 255};
       }},
      {{"--interface", "veth-rx1"}, [](Options& o) { o.interfaceName = "veth-rx1"; }},
      {{"--stack", "lwip"}, [](Options& o) { o.stack = StackKind::kLwip; }},
      {{"--stack=lwip", "--stack", "linux"}, [](Options&) {}},
      // Numbers at the ends of their ranges.
      {{"--prefix-length", "30"}, [](Options& o) { o.prefixLength = 30; }},
      {{"--download-status", "65535"}, [](Options& o) { o.downloadStatus = 65535; }},
      {{"--interval-ms", "1"}, [](Options& o) { o.interval = std::chrono::milliseconds(1); }},
      {{"--status-count", "3"}, [](Options& o) { o.statusCount = 3; }},
      {{"--delay-ms", "0"}, [](Options& o) { o.delay = std::chrono::milliseconds(0); }},
      {{"--silent-after-blocks", "0"}, [](Options& o) { o.silentAfterBlocks = 0; }},
      {{"--reply-from-port", "6499"}, [](Options& o) { o.replyFromPort = 6499; }},
      {{"--oversized-at-block", "2"}, [](Options& o) { o.oversizedAtBlock = 2; }},
      {{"--silent-at-block", "1"}, [](Options& o) { o.silentAtBlock = 1; }},
      {{"--silent-at-block=3"}, [](Options& o) { o.silentAtBlock = 3; }},
      {{"--burst", "10000"}, [](Options& o) { o.burst = 10000; }},
      {{"--late-at-block", "3=11000"},
       [](Options& o) {
         // The value is a block number and a delay in milliseconds joined by '=', and both fields
         // are set together. A bare 3 is refused above.
         o.lateBlock = 3;
         o.lateDelay = std::chrono::milliseconds(11000);
       }},
      {{"--image-file", "/tmp/collected.img"},
       [](Options& o) { o.imageFile = "/tmp/collected.img"; }},
      {{"--images-folder", "/tmp/images"}, [](Options& o) { o.imagesFolder = "/tmp/images"; }},
      // Repeatable ones gather.
      {{"--silent", "6486", "--silent", "6487"}, [](Options& o) { o.silentPorts = {6486, 6487}; }},
      {{"--empty-reply", "6488"}, [](Options& o) { o.emptyReplyPorts = {6488}; }},
      {{"--replies", "6486=8000,8003", "--replies", "6487=7999", "--replies", "6486=8001"},
       [](Options& o) {
         // A later list for the same port is added behind the earlier one, even with another port
         // in between: 8000,8003 and then 8001 give 8000, 8003, 8001 for port 6486.
         o.scriptedReplies = {{6486, {8000, 8003, 8001}}, {6487, {7999}}};
       }},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.arguments));
    const ParsedOptions parsed = parse(c.arguments);
    // Must stop here on failure, because the comparison below dereferences the options. ASSERT
    // leaves the test function, so the rows after a refused one are not run.
    ASSERT_TRUE(parsed.options.has_value()) << parsed.error;
    Options expected;
    c.change(expected);
    // A mismatch prints no field values; the traced command line tells which row differs.
    EXPECT_TRUE(*parsed.options == expected);
    EXPECT_FALSE(parsed.help);
  }
}

}  // namespace
}  // namespace q41sim
