// ktu-fleet's command line: good lines give the settings written out here;
// bad ones one line naming the cause, and the status the issues give.
#include "fleet/command-line.h"

#include <gtest/gtest.h>

#include <array>

#include <functional>
#include <string>
#include <vector>

namespace ktu::fleet {
namespace {

// The first two differ in the last byte only, and the third shares no byte with them. A list in
// the wrong order, or a MAC read with bytes shifted, therefore never compares equal by accident.
constexpr MacAddress kMacA{0x00, 0x0a, 0xb5, 0x00, 0x00, 0x01};
constexpr MacAddress kMacB{0x00, 0x0a, 0xb5, 0x00, 0x00, 0x02};
constexpr MacAddress kMacC{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

ParsedCommandLine parse(const std::vector<std::string>& arguments) {
  return parseCommandLine(arguments, "9.8");
}

// Names a case in a failure message. Each argument gets a space in front, so {"list", "--json"}
// gives " list --json". Nothing is quoted: an empty argument shows only as one more space, and one
// holding a space looks like two.
std::string joined(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& argument : arguments) {
    line += " " + argument;
  }
  return line;
}

// One accepted line and what it changes. The function writes only the fields that differ from the
// defaults, so each case also claims that every other field is left alone.
struct GoodCase {
  std::vector<std::string> arguments;
  std::function<void(Settings&)> expect;  // applied to the defaults
};

TEST(CommandLineTest, GoodLinesGiveTheirSettings) {
  // The element type is named because nested braces give the compiler nothing to deduce it from.
  // The count is deduced, so a case can be added without changing a number.
  const auto cases = std::to_array<GoodCase>({
      {{"list"}, [](Settings&) {}},
      {{"serve"}, [](Settings& s) { s.command = Command::kServe; }},
      {{"serve", "--http", "10.77.0.1:0", "--open", "--listen", "2", "--log", "site.log"},
       [](Settings& s) {
         s.command = Command::kServe;
         s.httpAddress = Ipv4Address{10, 77, 0, 1};
         // Port 0 is a valid value, the lowest of the range from 0 to 65535 that the refusal of
         // 65536 names.
         s.httpPort = 0;
         s.open = true;
         // Options take seconds and the settings hold milliseconds, so 2 becomes 2000.
         s.listenMs = 2000;
         s.logPath = "site.log";
       }},
      {{"list", "--listen", "0.5", "--json"},
       [](Settings& s) {
         // Half a second is the shortest window that list takes; 0.499 is among the refused lines
         // below.
         s.listenMs = 500;
         s.json = true;
       }},
      {{"list", "--listen=60", "--trace"},
       [](Settings& s) {
         // This is the longest window, and 60.001 is refused. The value is joined with an equals
         // sign here and stands as an argument of its own in the case before; both forms must be
         // read alike.
         s.listenMs = 60000;
         s.trace = true;
       }},
      {{"status", "--all"},
       [](Settings& s) {
         s.command = Command::kStatus;
         s.all = true;
       }},
      {{"status", "--mac", "00-0a-b5-00-00-01", "--listen", "2.25"},
       [](Settings& s) {
         s.command = Command::kStatus;
         s.macs = {kMacA};
         // A fraction is kept to the millisecond: 2.25 s gives 2250.
         s.listenMs = 2250;
       }},
      // The order given is the order worked, across commas and repeats.
      {{"load", "fw.bin", "--mac", "00:0A:B5:00:00:02,00-0a-b5-00-00-01", "--mac",
        "AA-BB-CC-DD-EE-FF"},
       [](Settings& s) {
         s.command = Command::kLoad;
         s.image = "fw.bin";
         // B comes before A although A is the lower address, so sorting the list would fail here.
         // The second --mac adds to the first instead of replacing it. Colons, dashes and upper
         // case all lead to the same bytes.
         s.macs = {kMacB, kMacA, kMacC};
       }},
      {{"load", "--all", "--retries", "5", "--expect-version", "App 2.0", "--timeout", "1",
        "--dry-run", "--log", "fleet.log", "--json", "--trace", "images/fw.bin"},
       [](Settings& s) {
         s.command = Command::kLoad;
         // The image stands last, behind all the options, while other cases put it right after the
         // command. An argument without a leading dash is therefore found wherever it stands, as
         // long as no option takes it as its value.
         s.image = "images/fw.bin";
         s.all = true;
         // Five is the highest count of retries taken; 6 is refused below.
         s.retries = 5;
         s.expectVersion = "App 2.0";
         s.timeoutMs = 1000;
         s.dryRun = true;
         s.logPath = "fleet.log";
         s.json = true;
         s.trace = true;
       }},
      {{"load", "--mac", "00-0a-b5-00-00-01", "--", "-odd.bin"},
       [](Settings& s) {
         s.command = Command::kLoad;
         // The "--" ends the options. Without it the leading dash would make this name read as an
         // option.
         s.image = "-odd.bin";
         s.macs = {kMacA};
       }},
      {{"load", "fw.bin", "--all", "--expect-version", "App 2.0", "--skip-current"},
       [](Settings& s) {
         s.command = Command::kLoad;
         s.image = "fw.bin";
         s.all = true;
         s.expectVersion = "App 2.0";
         // This is accepted only because --expect-version is given too: without a version to
         // compare with, the line is refused, as a case below shows.
         s.skipCurrent = true;
       }},
      {{"load", "fw.bin", "--all", "--progress", "lines"},
       [](Settings& s) {
         s.command = Command::kLoad;
         s.image = "fw.bin";
         s.all = true;
         s.progress = ProgressStyle::kLines;
       }},
      {{"load", "fw.bin", "--all", "--progress=bar"},
       [](Settings& s) {
         s.command = Command::kLoad;
         s.image = "fw.bin";
         s.all = true;
         s.progress = ProgressStyle::kBar;
       }},
      {{"load", "fw.bin", "--all", "--progress", "json", "--json"},
       [](Settings& s) {
         s.command = Command::kLoad;
         s.image = "fw.bin";
         s.all = true;
         s.json = true;
         // The json style is tied to --json. The same line without --json is refused, so both
         // fields are set together here.
         s.progress = ProgressStyle::kJson;
       }},
      // The order and the form of the receivers shown.
      {{"list", "--sort", "address", "--csv"},
       [](Settings& s) {
         // The settings call it an order where the option says --sort. The next case gives
         // --sort=heard and changes nothing, so it passes only while heard is the default order.
         s.order = ReceiverOrder::kAddress;
         s.csv = true;
       }},
      {{"list", "--sort=heard"}, [](Settings&) {}},
      {{"status", "--all", "--sort", "mac"},
       [](Settings& s) {
         s.command = Command::kStatus;
         s.all = true;
         s.order = ReceiverOrder::kMac;
       }},
      {{"status", "--all", "--sort", "version", "--json"},
       [](Settings& s) {
         s.command = Command::kStatus;
         s.all = true;
         s.order = ReceiverOrder::kVersion;
         s.json = true;
       }},
      // From one at a time to a whole segment at once, or every target.
      {{"load", "fw.bin", "--all", "--parallel", "254"},
       [](Settings& s) {
         // The top of the range: 254 is taken and 255 refused.
         s.command = Command::kLoad;
         s.image = "fw.bin";
         s.all = true;
         s.parallel = 254;
       }},
      {{"load", "fw.bin", "--all", "--parallel=1"},
       [](Settings& s) {
         // No parallel is written here although the line gives --parallel=1. The case passes only
         // while 1 is the default, that is, one receiver at a time.
         s.command = Command::kLoad;
         s.image = "fw.bin";
         s.all = true;
       }},
      {{"load", "fw.bin", "--all", "--parallel", "all"},
       [](Settings& s) {
         s.command = Command::kLoad;
         s.image = "fw.bin";
         s.all = true;
         // The word stands for a constant of its own here and is matched by case: ALL is refused
         // below.
         s.parallel = kParallelAll;
       }},
      // The file alone names the targets, or adds to --mac; "-" is stdin.
      {{"run", "--mac-file", "-"},
       [](Settings& s) {
         s.command = Command::kRun;
         // The name is handed on as typed and macs stays empty, so the line is complete with no
         // MAC known yet. A lone dash must not be taken for an option.
         s.macFile = "-";
       }},
      {{"status", "--mac", "00-0a-b5-00-00-01", "--mac-file", "site.macs"},
       [](Settings& s) {
         s.command = Command::kStatus;
         s.macs = {kMacA};
         // A file may join --mac, and the two are kept in separate fields. With --all it is
         // refused, since that already names every receiver.
         s.macFile = "site.macs";
       }},
      {{"erase", "--all", "--yes"},
       [](Settings& s) {
         s.command = Command::kErase;
         s.all = true;
         s.yes = true;
       }},
      {{"eraseconfig", "--mac", "00-0a-b5-00-00-01", "--timeout", "60"},
       [](Settings& s) {
         s.command = Command::kEraseConfig;
         s.macs = {kMacA};
         // The longest --timeout. A value of 61 is refused, and so is 0.999, since this option
         // starts at 1 s where --listen starts at 0.5 s.
         s.timeoutMs = 60000;
       }},
      {{"run", "--all", "--dry-run"},
       [](Settings& s) {
         s.command = Command::kRun;
         s.all = true;
         s.dryRun = true;
       }},
      // ADDRESS right behind --mac is not taken for a second MAC.
      {{"ip", "--mac", "00-0a-b5-00-00-01", "10.77.0.50", "--yes"},
       [](Settings& s) {
         s.command = Command::kIp;
         s.macs = {kMacA};
         s.newAddress = {10, 77, 0, 50};
         s.yes = true;
       }},
      // Their shortest window: the protocol's 10 s.
      {{"ip", "--mac", "00-0a-b5-00-00-01", "10.77.0.50", "--listen", "10"},
       [](Settings& s) {
         // No listenMs is written, because 10 s is also the default. The case shows that the bound
         // itself is let through; 9.999 is refused below.
         s.command = Command::kIp;
         s.macs = {kMacA};
         s.newAddress = {10, 77, 0, 50};
       }},
      {{"mac", "--mac", "00-0a-b5-00-00-01", "aa:bb:cc:dd:ee:ff", "--log", "ids.log"},
       [](Settings& s) {
         s.command = Command::kMac;
         s.macs = {kMacA};
         // The new MAC is typed with colons here and is held apart from macs, which names the
         // receiver to change.
         s.newMac = kMacC;
         s.logPath = "ids.log";
       }},
  });
  for (const GoodCase& c : cases) {
    // The trace adds the case's line to each failure until the end of this turn of the loop, so a
    // failing comparison tells which case it belongs to.
    SCOPED_TRACE(joined(c.arguments));
    const ParsedCommandLine parsed = parse(c.arguments);
    // A refused line has no settings worth comparing, so this stops the test at once and shows the
    // refusal. The cases after it are then not run.
    ASSERT_EQ(parsed.kind, ParsedCommandLine::Kind::kRun) << parsed.text;
    Settings expected;
    c.expect(expected);
    // The settings are compared whole, not field by field. An option that also touches a field its
    // case does not write fails here, and a field added to Settings is covered as far as its
    // equality takes it in.
    EXPECT_EQ(parsed.settings, expected);
  }
}

// The numbers are written out because the test above starts its expected settings from the same
// defaults. A changed default would shift both sides there and go unnoticed; here it fails.
TEST(CommandLineTest, DefaultsAreTenSecondsAndNoRetries) {
  const ParsedCommandLine parsed = parse({"load", "fw.bin", "--all"});
  EXPECT_EQ(parsed.settings.listenMs, 10000);
  EXPECT_EQ(parsed.settings.timeoutMs, 10000);
  EXPECT_EQ(parsed.settings.retries, 0);
}

// One refused line. The status is the number the shell sees: 2 for a line that is malformed or
// incomplete, 4 for a well-formed one that asks for something refused, such as a broadcast address
// or ip on two receivers.
struct BadCase {
  std::vector<std::string> arguments;
  int status;
  std::string cause;  // found in the line
  std::string help;   // the --help named, or empty for none
};

TEST(CommandLineTest, BadLinesStopWithOneLineNamingTheCause) {
  // The two are spelled in the dashed, lower-case form that messages use. The duplicate case adds
  // the first one again with colons and capitals and still expects it to be named twice, so MACs
  // are compared by value and not by spelling.
  const std::string a = "00-0a-b5-00-00-01";
  const std::string b = "00-0a-b5-00-00-02";
  // The cause need only occur somewhere in the message. Where a case gives just an option's name,
  // such as --all, the wording around it is free; where it gives a whole phrase, changing the
  // phrase means changing the case. A line with several mistakes expects the one reported first:
  // --lisen is named, not the --jsno behind it.
  const auto cases = std::to_array<BadCase>({
      {{}, 2, "no command given", "ktu-fleet --help"},
      {{"lsit"}, 2, "'lsit' is no command (did you mean list?)", "ktu-fleet --help"},
      {{"lst"}, 2, "'lst' is no command (did you mean list?)", "ktu-fleet --help"},
      {{"erasecnofig", "--all"},
       2,
       "'erasecnofig' is no command (did you mean eraseconfig?)",
       "ktu-fleet --help"},
      {{"--verison"}, 2, "unknown option --verison (did you mean --version?)", "ktu-fleet --help"},
      {{"--bogus"}, 2, "unknown option --bogus; see", "ktu-fleet --help"},
      {{"list", "--bogus"}, 2, "unknown option --bogus for list; see", "ktu-fleet list --help"},
      // In the order typed, and the nearest of the command's own options.
      {{"load", "fw.bin", "--macs", "00-0a-b5-00-00-01"},
       2,
       "unknown option --macs for load (did you mean --mac?)",
       "ktu-fleet load --help"},
      {{"status", "--all", "--lisen=5", "--jsno"},
       2,
       "unknown option --lisen for status (did you mean --listen?)",
       "ktu-fleet status --help"},
      {{"list", "extra"},
       2,
       "'extra' was not expected: list takes no argument but its options",
       "ktu-fleet list --help"},
      // Options of other commands are unknown here.
      {{"list", "--all"}, 2, "--all", "ktu-fleet list --help"},
      {{"serve", "--http", "127.0.0.1"},
       2,
       "--http: '127.0.0.1' is not ADDRESS:PORT",
       "ktu-fleet serve --help"},
      {{"serve", "--http", "localhost:8482"}, 2, "is not ADDRESS:PORT", "ktu-fleet serve --help"},
      {{"serve", "--http", "127.0.0.1:65536"},
       2,
       "a port from 0 to 65535",
       "ktu-fleet serve --help"},
      {{"serve", "--http", "0.0.0.0:8482"}, 2, "0.0.0.0 is no address", "ktu-fleet serve --help"},
      {{"serve", "--all"}, 2, "--all", "ktu-fleet serve --help"},
      {{"list", "--timeout", "5"}, 2, "--timeout", "ktu-fleet list --help"},
      {{"status", "--all", "--yes"}, 2, "--yes", "ktu-fleet status --help"},
      {{"run", "--all", "--yes"}, 2, "--yes", "ktu-fleet run --help"},
      {{"load", "fw.bin", "--all", "--yes"}, 2, "--yes", "ktu-fleet load --help"},
      {{"erase", "--all", "--retries", "1"}, 2, "--retries", "ktu-fleet erase --help"},
      {{"ip", "--all", "10.77.0.50"}, 2, "--all", "ktu-fleet ip --help"},
      // The targets.
      {{"status"}, 2, "status needs --mac MAC[,MAC...] or --all", "ktu-fleet status --help"},
      {{"load", "fw.bin"}, 2, "load needs --mac", "ktu-fleet load --help"},
      {{"erase", "--all", "--mac", a}, 2, "not both", "ktu-fleet erase --help"},
      {{"run", "--mac", "00-0a-b5-00-00"}, 2, "'00-0a-b5-00-00' is no MAC", "ktu-fleet run --help"},
      {{"run", "--mac", a + ",,"}, 2, "is no MAC", "ktu-fleet run --help"},
      {{"run", "--mac", a + "," + "00:0A:B5:00:00:01"},
       2,
       "00-0a-b5-00-00-01 is named twice",
       "ktu-fleet run --help"},
      {{"run", "--mac"}, 2, "--mac", "ktu-fleet run --help"},
      {{"load", "--all"}, 2, "IMAGE", "ktu-fleet load --help"},
      {{"load", "a.bin", "b.bin", "--all"},
       2,
       "'b.bin' was not expected: load takes one IMAGE",
       "ktu-fleet load --help"},
      {{"load", "--parallel", "2", "a.bin", "--all", "b.bin"},
       2,
       "'b.bin' was not expected: load takes one IMAGE",
       "ktu-fleet load --help"},
      {{"erase", "--all", "--mac-file", "site.macs"},
       2,
       "--mac-file or --all, not both",
       "ktu-fleet erase --help"},
      {{"run", "--mac-file", ""}, 2, "--mac-file needs a file name", "ktu-fleet run --help"},
      {{"ip", "--mac-file", "site.macs", "10.77.0.50"}, 2, "--mac-file", "ktu-fleet ip --help"},
      {{"load", "f.bin", "--all", "--skip-current"},
       2,
       "--skip-current needs --expect-version",
       "ktu-fleet load --help"},
      {{"run", "--all", "--skip-current"}, 2, "--skip-current", "ktu-fleet run --help"},
      {{"load", "f.bin", "--all", "--progress", "bars"},
       2,
       "--progress: 'bars' is not auto, bar, lines, json or none",
       "ktu-fleet load --help"},
      {{"load", "f.bin", "--all", "--progress", "JSON", "--json"},
       2,
       "--progress: 'JSON'",
       "ktu-fleet load --help"},
      {{"load", "f.bin", "--all", "--progress", "json"},
       2,
       "--progress json needs --json",
       "ktu-fleet load --help"},
      {{"run", "--all", "--progress", "lines"}, 2, "--progress", "ktu-fleet run --help"},
      // The values.
      {{"list", "--listen", "0.499"}, 2, "--listen: '0.499'", "ktu-fleet list --help"},
      {{"list", "--listen", "60.001"}, 2, "--listen: '60.001'", "ktu-fleet list --help"},
      {{"list", "--listen", "60.0001"}, 2, "--listen: '60.0001'", "ktu-fleet list --help"},
      {{"list", "--listen", "-1"}, 2, "--listen", "ktu-fleet list --help"},
      {{"list", "--listen", "nan"}, 2, "--listen: 'nan'", "ktu-fleet list --help"},
      {{"list", "--listen", "1e1"}, 2, "--listen: '1e1'", "ktu-fleet list --help"},
      {{"list", "--listen", ""}, 2, "--listen: ''", "ktu-fleet list --help"},
      {{"list", "--listen", "5."}, 2, "--listen: '5.'", "ktu-fleet list --help"},
      {{"list", "--listen", ".5"}, 2, "--listen: '.5'", "ktu-fleet list --help"},
      {{"run", "--all", "--timeout", "0.999"}, 2, "--timeout: '0.999'", "ktu-fleet run --help"},
      {{"run", "--all", "--timeout", "61"}, 2, "--timeout: '61'", "ktu-fleet run --help"},
      {{"load", "f.bin", "--all", "--retries", "6"}, 2, "--retries: '6'", "ktu-fleet load --help"},
      {{"load", "f.bin", "--all", "--retries", "-1"}, 2, "--retries", "ktu-fleet load --help"},
      {{"load", "f.bin", "--all", "--retries", "01"},
       2,
       "--retries: '01'",
       "ktu-fleet load --help"},
      {{"load", "f.bin", "--all", "--expect-version", ""},
       2,
       "--expect-version",
       "ktu-fleet load --help"},
      {{"load", "f.bin", "--all", "--expect-version", std::string(64, 'v')},
       2,
       "1 to 63 characters",
       "ktu-fleet load --help"},
      {{"erase", "--all", "--log", ""}, 2, "--log needs a file name", "ktu-fleet erase --help"},
      {{"list", "--sort", "ip"},
       2,
       "--sort: 'ip' is not mac, address, version or heard",
       "ktu-fleet list --help"},
      {{"status", "--all", "--csv", "--json"},
       2,
       "--csv and --json: one or the other",
       "ktu-fleet status --help"},
      {{"load", "f.bin", "--all", "--csv"},
       2,
       "unknown option --csv for load",
       "ktu-fleet load --help"},
      {{"load", "f.bin", "--all", "--parallel", "0"},
       2,
       "--parallel: '0' is not a number from 1 to 254, nor all",
       "ktu-fleet load --help"},
      {{"load", "f.bin", "--all", "--parallel", "255"},
       2,
       "--parallel: '255'",
       "ktu-fleet load --help"},
      {{"load", "f.bin", "--all", "--parallel", "032"},
       2,
       "--parallel: '032'",
       "ktu-fleet load --help"},
      {{"load", "f.bin", "--all", "--parallel", "ALL"},
       2,
       "--parallel: 'ALL'",
       "ktu-fleet load --help"},
      {{"load", "f.bin", "--all", "--parallel", "-1"}, 2, "--parallel", "ktu-fleet load --help"},
      // ip and mac work on one receiver; ip's ADDRESS is checked for safety.
      {{"ip", "10.77.0.50"}, 2, "ip needs --mac MAC", "ktu-fleet ip --help"},
      {{"ip", "--mac", a + "," + b, "10.77.0.50"},
       4,
       "ip works on one receiver only",
       "ktu-fleet ip --help"},
      {{"ip", "--mac", a, "--mac", b, "10.77.0.50"},
       4,
       "ip works on one receiver only",
       "ktu-fleet ip --help"},
      // A malformed address is a usage error; a well-formed unsafe one, 4.
      {{"ip", "--mac", a, "10.77.0.050"},
       2,
       "'10.77.0.050' is no IPv4 address",
       "ktu-fleet ip --help"},
      {{"ip", "--mac", a, "10.77.0"}, 2, "'10.77.0' is no IPv4 address", "ktu-fleet ip --help"},
      {{"ip", "--mac", a, "240.0.0.1"}, 4, "240.0.0.1 is a reserved address", ""},
      {{"ip", "--mac", a, "0.0.0.0"}, 4, "0.0.0.0 is no address", ""},
      {{"ip", "--mac", a, "255.255.255.255"}, 4, "255.255.255.255 is the broadcast address", ""},
      {{"ip", "--mac", a, "239.1.2.3"}, 4, "239.1.2.3 is a multicast address", ""},
      {{"ip", "--mac", a}, 2, "ADDRESS", "ktu-fleet ip --help"},
      // ip and mac check against every receiver: never a window shorter
      // than a receiver may go without a report.
      {{"ip", "--mac", a, "10.77.0.50", "--listen", "9.999"},
       2,
       "--listen: ip listens for at least 10 s",
       "ktu-fleet ip --help"},
      {{"mac", "--mac", a, "00-0a-b5-00-00-09", "--listen", "2"},
       2,
       "--listen: mac listens for at least 10 s",
       "ktu-fleet mac --help"},
      {{"mac", "--mac", a + "," + b, "aa-bb-cc-dd-ee-ff"},
       4,
       "mac works on one receiver only",
       "ktu-fleet mac --help"},
      {{"mac", "--mac", a, "aa-bb-cc-dd-ee"},
       2,
       "'aa-bb-cc-dd-ee' is no MAC",
       "ktu-fleet mac --help"},
      {{"mac", "--mac", a}, 2, "NEW-MAC", "ktu-fleet mac --help"},
      {{"mac", "--mac", a, "ff-ff-ff-ff-ff-ff"},
       4,
       "ff-ff-ff-ff-ff-ff is the broadcast address",
       ""},
      {{"mac", "--mac", a, "01:00:5E:00:00:01"}, 4, "01-00-5e-00-00-01 is a multicast", ""},
      {{"mac", "--mac", a, "00-00-00-00-00-00"}, 4, "00-00-00-00-00-00 is no MAC address", ""},
  });
  for (const BadCase& c : cases) {
    SCOPED_TRACE(joined(c.arguments));
    const ParsedCommandLine parsed = parse(c.arguments);
    // The checks below read the text and the status as those of a refusal, so a line that was
    // accepted ends the test here.
    ASSERT_EQ(parsed.kind, ParsedCommandLine::Kind::kError);
    EXPECT_EQ(exitCode(parsed.status), c.status) << parsed.text;
    // The text holds no line break at all, not even at its end. This differs from the version
    // text, which carries its own, so whoever prints a refusal has to end the line.
    EXPECT_EQ(parsed.text.find('\n'), std::string::npos) << parsed.text;
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // test of the prefix.
    EXPECT_EQ(parsed.text.rfind("ktu-fleet: ", 0), 0U) << parsed.text;
    EXPECT_NE(parsed.text.find(c.cause), std::string::npos) << parsed.text;
    // A refused address was typed in the right form, so its message points to no help. The status
    // does not decide this: two receivers for ip also give 4, yet that message does name the help.
    if (c.help.empty()) {
      EXPECT_EQ(parsed.text.find("--help"), std::string::npos) << parsed.text;
    } else {
      // The quotes are part of the match, so the general 'ktu-fleet --help' cannot pass where the
      // help of one command is wanted, nor the other way round.
      EXPECT_NE(parsed.text.find("see '" + c.help + "'"), std::string::npos) << parsed.text;
    }
  }
}

// A command behind --version is not run or complained about: the version is shown all the same.
// The short form gives the same text.
TEST(CommandLineTest, VersionShowsTheProgramAndItsVersion) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--version"}, std::vector<std::string>{"--version", "list"},
        std::vector<std::string>{"-V"}}) {
    const ParsedCommandLine parsed = parse(arguments);
    EXPECT_EQ(parsed.kind, ParsedCommandLine::Kind::kShow);
    // The text is compared whole, with the line break at its end, so nothing may be added around
    // it.
    EXPECT_EQ(parsed.text, "ktu-fleet 9.8\n");
    EXPECT_EQ(exitCode(parsed.status), 0);
  }
}

TEST(CommandLineTest, TopLevelHelpListsEveryCommand) {
  const ParsedCommandLine parsed = parse({"--help"});
  ASSERT_EQ(parsed.kind, ParsedCommandLine::Kind::kShow);
  EXPECT_EQ(exitCode(parsed.status), 0);
  for (const char* word : {"list", "status", "load", "erase", "eraseconfig", "run", "ip", "mac",
                           "serve", "-V,--version"}) {
    // The line break and two spaces in front and the space behind pin a whole entry of the list.
    // Without them "erase" would be found in "eraseconfig" and "mac" in "--mac", and a missing
    // command would pass.
    EXPECT_NE(parsed.text.find(std::string("\n  ") + word + " "), std::string::npos)
        << word << " in\n"
        << parsed.text;
  }
  EXPECT_NE(parsed.text.find("\nCommands:\n"), std::string::npos) << parsed.text;
  // The space after the 0 keeps this to the first status of the list and leaves its wording free.
  EXPECT_NE(parsed.text.find("\nExit status: 0 "), std::string::npos) << parsed.text;
}

// What the help of one command must hold. An option is given as its entry begins, with the name of
// its value where that matters, as in "--sort KEY".
struct HelpCase {
  std::string command;
  std::string usage;  // the synopsis, as the issues write it
  std::vector<std::string> options;
};

TEST(CommandLineTest, EachCommandsHelpShowsItsSynopsisAndOptions) {
  // The usage may be just the beginning of the synopsis: for load it stops at --retries although
  // the command takes more options. For status it runs over the wrapped line and its indent, so a
  // change of the wrapping width fails there.
  const auto cases = std::to_array<HelpCase>({
      {"list",
       "Usage: ktu-fleet list [--sort KEY] [--csv] [--listen SECONDS] [--json]",
       {"--sort KEY", "--csv", "--listen", "--json"}},
      {"status",
       "Usage: ktu-fleet status (--mac MAC[,MAC...] | --all) [--sort KEY] [--csv] [--listen "
       "SECONDS]\n                 [--json]",
       {"--mac", "--all", "--sort KEY", "--csv", "--listen", "--json"}},
      {"load",
       "Usage: ktu-fleet load IMAGE (--mac MAC[,MAC...] | --all) [--parallel N|all] [--retries N]",
       // Each option that takes a value shows its name.
       {"IMAGE", "--mac MAC[,MAC...]", "--mac-file FILE", "--all", "--parallel N|all",
        "--retries N", "--expect-version TEXT", "--skip-current", "--progress STYLE",
        "--timeout SECONDS", "--listen SECONDS", "--dry-run", "--log FILE", "--json", "--trace"}},
      {"erase",
       "Usage: ktu-fleet erase (--mac MAC[,MAC...] | --all) [--yes]",
       {"--mac", "--mac-file", "--all", "--yes", "--timeout", "--dry-run", "--log"}},
      {"eraseconfig",
       "Usage: ktu-fleet eraseconfig (--mac MAC[,MAC...] | --all) [--yes]",
       {"--mac", "--all", "--yes"}},
      {"run", "Usage: ktu-fleet run (--mac MAC[,MAC...] | --all)", {"--mac", "--all"}},
      {"ip", "Usage: ktu-fleet ip --mac MAC ADDRESS [--yes]", {"ADDRESS", "--mac", "--yes"}},
      {"mac", "Usage: ktu-fleet mac --mac MAC NEW-MAC [--yes]", {"NEW-MAC", "--mac", "--yes"}},
  });
  for (const HelpCase& c : cases) {
    SCOPED_TRACE(c.command);
    // None of these lines gives an IMAGE, an ADDRESS or a target. The help must therefore be shown
    // before the parser looks for what is missing, or load --help would be refused.
    const ParsedCommandLine parsed = parse({c.command, "--help"});
    ASSERT_EQ(parsed.kind, ParsedCommandLine::Kind::kShow);
    EXPECT_NE(parsed.text.find(c.usage), std::string::npos) << parsed.text;
    for (const std::string& option : c.options) {
      // The space behind the option keeps "--mac" from being met by the entry for "--mac-file".
      // Arguments such as IMAGE are listed in the same form and are found the same way.
      EXPECT_NE(parsed.text.find("\n  " + option + " "), std::string::npos) << option << " in\n"
                                                                            << parsed.text;
    }
  }
}

TEST(NearestWordTest, OffersTheWordOneOrTwoSlipsAway) {
  // The test brings its own words, so commands can be added to the program without moving these
  // results. Their order matters only between words that are equally near.
  const std::vector<std::string> words{"list", "status", "load", "erase", "eraseconfig",
                                       "run",  "ip",     "mac",  "doctor"};
  // An empty nearest means that no word is offered.
  struct Case {
    std::string typed;
    std::optional<std::string> nearest;
  };
  // How many slips are forgiven depends on the length typed. Five letters allow two: "stuts"
  // becomes "status" by changing the u to an a and adding a u. A single letter does not: "x" would
  // need one letter changed and one added to become "ip", and almost any key would then get an
  // offer.
  const auto cases = std::to_array<Case>({
      {"lst", "list"},       // a letter left out
      {"lists", "list"},     // one added
      {"stauts", "status"},  // two swapped
      {"erse", "erase"},     // the first of the nearest: erase before eraseconfig
      {"docter", "doctor"},  // one changed
      {"eraseconfg", "eraseconfig"},
      {"stuts", "status"},  // two slips in a word of five
      {"rn", "run"},
      {"x", std::nullopt},  // no slip for ip, one letter away
      {"zzzz", std::nullopt},
      {"loadall", std::nullopt},  // three letters too many
      {"list", std::nullopt},     // a word known is no slip
      {"", std::nullopt},
  });
  for (const Case& c : cases) {
    EXPECT_EQ(nearestWord(c.typed, words), c.nearest) << c.typed;
  }
}

// An empty ms means that the text is refused.
struct SecondsCase {
  std::string text;
  std::optional<std::int32_t> ms;
};

TEST(ParseSecondsTest, ReadsDecimalSecondsWithinTheBounds) {
  // Digits past the third decimal are cut, not rounded: 0.5009 gives 500. The bounds are held
  // against the number as typed, before the cut, or 60.0001 would shrink to 60000 and pass. The
  // row of nines does not fit in 64 bits and must be refused, not wrapped into the range. Signs,
  // blanks, exponents, hex and a point without digits on both sides are refused too.
  const auto cases = std::to_array<SecondsCase>({
      {"0.5", 500},   {"0.50", 500},     {"0.5009", 500},
      {"1", 1000},    {"10", 10000},     {"2.25", 2250},
      {"60", 60000},  {"60.000", 60000}, {"060", 60000},
      {"0.4999", {}}, {"60.0001", {}},   {"61", {}},
      {"", {}},       {".", {}},         {"1.", {}},
      {".5", {}},     {"1.2.3", {}},     {"+1", {}},
      {"-1", {}},     {" 1", {}},        {"1 ", {}},
      {"1e1", {}},    {"0x10", {}},      {"inf", {}},
      {"nan", {}},    {"1,5", {}},       {"99999999999999999999", {}},
  });
  for (const SecondsCase& c : cases) {
    // The bounds are in milliseconds although the text is in seconds. The quotes in the message
    // make the blank in " 1" and "1 " visible.
    EXPECT_EQ(parseSeconds(c.text, 500, 60000), c.ms) << "'" << c.text << "'";
  }
}

}  // namespace
}  // namespace ktu::fleet
