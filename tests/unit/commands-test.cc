// erase, eraseconfig, run, mac and ip against scripted receivers.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "receiver/protocol.h"
#include "shell/application-commands.h"
#include "shell/identity-commands.h"
#include "shell/tool-link.h"
#include "test-support.h"

namespace ktu {
namespace {

using test::afterSend;
using test::bytes;
using test::datagram;
using test::replyBytes;
using test::timeOut;

constexpr std::string_view kTimeOut = "Receive Socket Error = 10060\n";

using CommandTest = test::ScriptedLinkTest;

// The receiver's answer to the request; none: it stays silent.
test::Event answer(std::uint16_t port, std::optional<std::uint16_t> code) {
  return code ? datagram("127.0.0.1", port, replyBytes(*code)) : timeOut();
}

struct ApplicationCase {
  void (*command)(Console&);
  std::uint16_t port;
  std::optional<std::uint16_t> reply;
  std::string output;
};

TEST_F(CommandTest, ApplicationCommandsReportEachReplyRow) {
  // The same code means opposite things to two commands: 8008 is success for erase and failure for
  // eraseconfig, and 8015 the other way round. For run, 8009 is the one refusal here; the made-up
  // 12345 shows that an unknown code still counts as running.
  const auto cases = std::to_array<ApplicationCase>({
      {cmdErase, PORT_ERASE, 8008, "Application Code Erased.\n"},
      {cmdErase, PORT_ERASE, 8015, "Erase command verification error.\n"},
      {cmdErase, PORT_ERASE, std::nullopt, std::string(kTimeOut)},
      {cmdEraseConfig, PORT_ERASE_CONFIG, 8015, "Configuration erased.\n"},
      {cmdEraseConfig, PORT_ERASE_CONFIG, 8008, "Configuration erase failed.\n"},
      {cmdEraseConfig, PORT_ERASE_CONFIG, std::nullopt, std::string(kTimeOut)},
      {cmdRun, PORT_RUN, 8009, "This Q41 has no application code installed.\n"},
      {cmdRun, PORT_RUN, 8000, "Application running ...\n"},
      {cmdRun, PORT_RUN, 12345, "Application running ...\n"},
      {cmdRun, PORT_RUN, std::nullopt, std::string(kTimeOut)},
  });
  for (const auto& c : cases) {
    endpoint_.reset();
    endpoint_.script({afterSend(), answer(c.port, c.reply)});
    // The word waiting in the input is there to be left alone: a command that read an argument
    // would swallow it.
    test::StringConsole console("run");
    c.command(console);
    EXPECT_EQ(console.output(), c.output) << c.port;
    EXPECT_EQ(console.rest(), "run") << "reads no argument";
    // The request is the port number itself, high byte first. Comparing the whole list also shows
    // that a time-out brings no second send.
    EXPECT_EQ(
        endpoint_.sent,
        (std::vector{test::unicast("127.0.0.1", c.port, bytes({c.port >> 8, c.port & 0xFF}))}));
    EXPECT_EQ(endpoint_.unused(), "") << c.port;
  }
}

TEST_F(CommandTest, ReplyShorterThanTwoBytesTakesTheOtherRow) {
  // 0x1F is the high byte of 8008 (0x1F48), the code for success, so half of a good reply must not
  // pass for one.
  endpoint_.script({afterSend(), datagram("127.0.0.1", PORT_ERASE, bytes({0x1F}))});
  test::StringConsole console;
  cmdErase(console);
  EXPECT_EQ(console.output(), "Erase command verification error.\n");
}

// The empty application version in the scripted report is what prints as "Not installed."
constexpr std::string_view kMacReport =
    "\n Bootloader Firmware:  b\n"
    "Application Firmware:  Not installed.\n"
    "         Receiver IP:  1.2.3.4\n"
    "        Receiver MAC:  00-1b-c5-00-00-2a\n"
    "     Download status:  0\n";

struct MacCase {
  std::optional<std::uint16_t> reply;
  std::string output;
  // Whether the command is expected to go on after the reply: delete the ARP cache, then read and
  // print the status report.
  bool arpAndStatus;
};

TEST_F(CommandTest, MacSendsTheTypedBytesAndHandlesEachReply) {
  const auto cases = std::to_array<MacCase>({
      {8000,
       "\n<" + std::string(commandLineFor(SystemCommand::kDeleteArpCache)) + ">" +
           std::string(kMacReport),
       true},
      {8007, "\nMAC address is write protected.\n", false},
      {8011, "\nThis not a valid Talvo MAC address.\n", false},
      {std::nullopt, "\n" + std::string(kTimeOut), false},
  });
  for (const auto& c : cases) {
    endpoint_.reset();
    // The report comes after the reply; only an accepted address reads it.
    endpoint_.script(
        {afterSend(), answer(PORT_SET_MAC, c.reply),
         datagram("127.0.0.1", PORT_STATUS,
                  test::statusReport("b", {0, 0x1B, 0xC5, 0, 0, 0x2A}, {1, 2, 3, 4}, "", 0))});
    // The second word must stay unread, since it is the shell's next command.
    test::StringConsole console("00-1b-C5-00-00-2a status");
    cmdMac(console);
    EXPECT_EQ(console.output(), c.output);
    EXPECT_EQ(console.commands.size(), c.arpAndStatus ? 1U : 0U);
    EXPECT_EQ(console.rest(), " status");
    // The datagram holds the six address bytes alone, with no request code in front; the port
    // tells what is asked.
    EXPECT_EQ(endpoint_.sent,
              (std::vector{test::unicast("127.0.0.1", PORT_SET_MAC,
                                         bytes({0x00, 0x1B, 0xC5, 0x00, 0x00, 0x2A}))}));
    // The drain counts what the command left queued: 0 when it read the report, 1 when it stopped
    // at the reply or time-out. It also removes that leftover, so it must run before the check of
    // unused().
    EXPECT_EQ(discardQueuedDatagrams(), c.arpAndStatus ? 0 : 1) << "the report read or not";
    EXPECT_EQ(endpoint_.unused(), "");
  }
}

TEST_F(CommandTest, MalformedAddressesSendNothingAndLeaveTheRest) {
  test::StringConsole mac("00:1b:c5:00:00:2a");
  cmdMac(mac);
  EXPECT_EQ(mac.output(), "\nInvalid MAC address.\n");
  EXPECT_EQ(mac.rest(), ":1b:c5:00:00:2a");
  test::StringConsole ip("10,0,0,5");
  cmdIp(ip);
  EXPECT_EQ(ip.output(), "\nInvalid IP address.\n");
  EXPECT_EQ(ip.rest(), ",0,0,5");
  // Here the input ends after a separator, with two of the four numbers read.
  test::StringConsole ended("10.0.");
  cmdIp(ended);
  EXPECT_EQ(ended.output(), "\nInvalid IP address.\n");
  // The record covers all three commands above. It lists drains and opens as well as sends, so an
  // empty one shows that the address is checked before the endpoint is touched at all.
  EXPECT_EQ(endpoint_.calls, std::vector<std::string>{}) << "the endpoint was not used";
}

// The first newline is the one the command prints ahead of its outcome, as in the failure texts;
// the second opens the report.
constexpr std::string_view kMovedReport =
    "\n\n Bootloader Firmware:  b\n"
    "Application Firmware:  Not installed.\n"
    "         Receiver IP:  127.0.0.44\n"
    "        Receiver MAC:  01-02-03-04-05-06\n"
    "     Download status:  0\n";

using IpTest = CommandTest;

TEST_F(IpTest, TheAnsweringHostBecomesTheReceiverWhateverItsAddress) {
  // The new address, the old one (a receiver that answers before it moves,
  // or refuses), or another host: the first answer from the port counts.
  // An answer queued before the request is not one: the request drops it.
  for (const char* answerer : {"127.0.0.44", "127.0.0.1", "127.0.0.66"}) {
    endpoint_.reset();
    // The command under test changes this shared address, so each round has to put the old one
    // back.
    receiverAddress = {127, 0, 0, 1};
    endpoint_.script(
        {datagram("127.0.0.99", PORT_SET_IP, {}), afterSend(), datagram(answerer, PORT_SET_IP, {}),
         datagram("127.0.0.44", PORT_STATUS,
                  test::statusReport("b", {1, 2, 3, 4, 5, 6}, {127, 0, 0, 44}, "", 0))});
    test::StringConsole console("127.0.0.44");
    cmdIp(console);
    EXPECT_EQ(dottedDecimal(receiverAddress), answerer);
    // The request is broadcast, with the wanted address as its four bytes of payload.
    EXPECT_EQ(endpoint_.sent, (std::vector{test::broadcast(PORT_SET_IP, bytes({127, 0, 0, 44}))}));
    EXPECT_EQ(console.output(), kMovedReport) << answerer;
    EXPECT_EQ(endpoint_.unused(), "") << answerer;
  }
}

TEST_F(IpTest, NoAnswerFailsAndKeepsTheOldAddress) {
  // No report is scripted, so a command that went on to read the status after the time-out would
  // fail the test.
  endpoint_.script({afterSend(), timeOut()});
  test::StringConsole console("127.0.0.44");
  cmdIp(console);
  EXPECT_EQ(console.output(), "\n" + std::string(kTimeOut) + "\nFailed to change IP address.\n");
  EXPECT_EQ(dottedDecimal(receiverAddress), "127.0.0.1");
}

}  // namespace
}  // namespace ktu
