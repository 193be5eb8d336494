// The text for people: the list rows, the target lines and the question,
// written out by hand.
#include "fleet/text-output.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace ktu::fleet {
namespace {

// Compares text output with strings written out in full, so a change of spacing, wording or line
// end fails a test; only the row with control characters is searched instead. The list and CSV
// tests start from the record that receiver() builds and change single fields of a fresh copy. The
// target and question tests fill in records of their own, and printable() is also called directly
// with raw bytes.
constexpr MacAddress kMac{0x00, 0x0a, 0xb5, 0x00, 0x00, 0x01};

ReceiverRecord receiver() {
  ReceiverRecord record;
  record.mac = kMac;
  record.address = {10, 77, 0, 10};
  record.reportedIp = {10, 77, 0, 10};
  record.bootloaderVersion = "BL 1.4";
  record.applicationVersion = "App 2.0";
  record.downloadStatus = 0;
  record.interfaceName = "eth0";
  return record;
}

TEST(CsvTest, QuotesOnlyTheFieldsThatNeedIt) {
  struct Case {
    std::vector<std::string> fields;
    std::string record;
  };
  // A comma, a quote, a line feed or a carriage return makes a field quoted, and a quote inside is
  // doubled: say "hi" becomes "say ""hi""". Empty fields stay bare, and a record with no fields is
  // still a line end.
  const auto cases = std::to_array<Case>({
      {{"a", "b"}, "a,b\r\n"},
      {{"", "", ""}, ",,\r\n"},
      {{"App 2,0"}, "\"App 2,0\"\r\n"},
      {{R"(say "hi")", "x"}, "\"say \"\"hi\"\"\",x\r\n"},
      {{"two\nlines", "cr\r"}, "\"two\nlines\",\"cr\r\"\r\n"},
      {{}, "\r\n"},
  });
  for (const Case& c : cases) {
    EXPECT_EQ(csvRecord(c.fields), c.record);
  }
}

TEST(CsvTest, TheColumnsAreTheReceiverObjectsKeys) {
  EXPECT_EQ(receiverCsvHeader(),
            "type,mac,address,reported_ip,bootloader_version,application_version,download_status,"
            "interface,changed\r\n");
  // The reported address is written out here even though it equals the address; the list row for
  // the same record shows "-" in its place.
  EXPECT_EQ(receiverCsvRow(receiver()),
            "receiver,00-0a-b5-00-00-01,10.77.0.10,10.77.0.10,BL 1.4,App 2.0,0,eth0,false\r\n");
  ReceiverRecord bare = receiver();
  bare.applicationVersion.clear();  // null in the JSON: an empty field
  bare.interfaceName.clear();
  EXPECT_EQ(receiverCsvRow(bare),
            "receiver,00-0a-b5-00-00-01,10.77.0.10,10.77.0.10,BL 1.4,,0,,false\r\n");
}

TEST(TextOutputTest, ListRowsLineUpUnderTheHeader) {
  // Both address columns are 17 wide, which is the longest dotted address, 15 characters, and two
  // spaces. Header and row must keep the same widths; the last column is not padded.
  EXPECT_EQ(receiverHeader(),
            "MAC                ADDRESS          REPORTED IP      INTERFACE  DOWNLOAD  "
            "BOOT LOADER  APPLICATION\n");
  EXPECT_EQ(receiverRow(receiver()),
            "00-0a-b5-00-00-01  10.77.0.10       -                eth0       0         "
            "BL 1.4       App 2.0\n");
}

TEST(TextOutputTest, ARowShowsTheReportedAddressOnlyWhenItDiffers) {
  ReceiverRecord record = receiver();
  record.reportedIp = {192, 168, 1, 50};
  record.applicationVersion.clear();
  // An empty application version reads "not installed", and the second argument follows in
  // brackets at the end of the row.
  EXPECT_EQ(receiverRow(record, "no address"),
            "00-0a-b5-00-00-01  10.77.0.10       192.168.1.50     eth0       0         "
            "BL 1.4       not installed  (no address)\n");
}

TEST(TextOutputTest, AReceiversControlCharactersCannotReachTheTerminal) {
  ReceiverRecord record = receiver();
  record.bootloaderVersion = "B\rL\x1b[2J";
  record.applicationVersion = "App\n\x7f\xc3\xa9";
  const std::string row = receiverRow(record);
  EXPECT_EQ(row.find_first_of("\r\x1b\x7f"), std::string::npos);
  // The line feed inside the application version must be replaced too, so the only one left is the
  // row's own end.
  EXPECT_EQ(row.find('\n'), row.size() - 1);
  EXPECT_NE(row.find("B?L?[2J"), std::string::npos) << row;
  EXPECT_NE(row.find("App??\xc3\xa9"), std::string::npos) << row;  // UTF-8 kept
}

TEST(TextOutputTest, OnlyWellFormedPrintableUtf8ReachesTheTerminal) {
  struct Case {
    const char* what;
    std::string text;
    std::string shown;
  };
  // A well-formed control character gives one "?" however many bytes it has: C2 9B is one.
  // Ill-formed input gives one per byte, so the three bytes of a surrogate give three. Some
  // literals are split because a hex escape would otherwise take in the following digit, and the
  // text with a NUL needs its length, 8, given.
  const std::vector<Case> cases = {
      {"ASCII and a tab", "App\t1.0", "App?1.0"},
      {"ESC, NUL and DEL", std::string("a\x1b[2J\0b\x7f", 8), "a?[2J?b?"},
      {"C1 as raw bytes",
       "a\x80\x9b"
       "1m\x9f",
       "a??1m?"},
      {"C1 as UTF-8 (CSI, NEL)",
       "a\xc2\x9b"
       "1m\xc2\x85z",
       "a?1m?z"},
      {"U+00A0 and U+00E9 kept", "\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9"},
      {"three and four bytes kept", "\xe2\x82\xac\xf0\x9f\x98\x80", "\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"Latin-1 e acute", "caf\xe9!", "caf?!"},
      {"stray continuation byte",
       "\xbf"
       "x",
       "?x"},
      {"overlong slash", "\xc0\xaf", "??"},
      {"overlong three-byte NUL", "\xe0\x80\x80", "???"},
      {"a surrogate", "\xed\xa0\x80", "???"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "????"},
      {"cut short at the end", "ok\xe2\x82", "ok??"},
      {"cut short by ASCII", "\xe2\x82z", "??z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(printable(c.text), c.shown) << c.what;
  }
}

TEST(TextOutputTest, TargetLinesSayWhatHappened) {
  TargetRecord loaded;
  loaded.mac = kMac;
  loaded.address = Ipv4Address{10, 77, 0, 10};
  loaded.operation = Command::kLoad;
  loaded.ok = true;
  loaded.code = 8001;
  loaded.applicationBefore = "App 1.0";
  loaded.applicationAfter = "App 2.0";
  loaded.attempts = 2;
  EXPECT_EQ(targetText(loaded),
            "00-0a-b5-00-00-01 10.77.0.10 load: ok, code 8001, App 1.0 -> App 2.0, 2 attempts\n");

  // No address is set, so "-" stands in its place, and the line names no code, versions or
  // attempts.
  TargetRecord unheard;
  unheard.mac = kMac;
  unheard.operation = Command::kErase;
  unheard.error = "not heard in the window";
  EXPECT_EQ(targetText(unheard), "00-0a-b5-00-00-01 - erase: failed: not heard in the window\n");

  // Starts as a copy of the loaded record, so whatever must not show has to be reset. The error
  // comes before the code, and a single attempt is not mentioned, unlike the two above.
  TargetRecord refused = loaded;
  refused.ok = false;
  refused.code = 8002;
  refused.error = "download failed";
  refused.applicationBefore.reset();
  refused.applicationAfter.reset();
  refused.attempts = 1;
  EXPECT_EQ(targetText(refused),
            "00-0a-b5-00-00-01 10.77.0.10 load: failed: download failed, code 8002\n");
}

TEST(TextOutputTest, SummaryCountsBoth) {
  EXPECT_EQ(summaryText(2, 1), "2 ok, 1 failed\n");
}

TEST(TextOutputTest, TheQuestionNamesEachTargetWithOldAndNewValue) {
  const std::vector<ConfirmedChange> changes{
      {kMac, {10, 77, 0, 10}, "10.77.0.10", "10.77.0.50"},
  };
  EXPECT_EQ(confirmationQuestion(Command::kIp, changes),
            "ip on 1 receiver:\n"
            "  00-0a-b5-00-00-01  10.77.0.10  10.77.0.10 -> 10.77.0.50\n"
            "Go on? [y/N] ");
  // Two targets bring the plural "receivers" and one line each, in the order given.
  const std::vector<ConfirmedChange> two{
      {kMac, {10, 77, 0, 10}, "App 1.0", "erased"},
      {{0x00, 0x0a, 0xb5, 0x00, 0x00, 0x02}, {10, 77, 0, 11}, "App 1.1", "erased"},
  };
  EXPECT_EQ(confirmationQuestion(Command::kErase, two),
            "erase on 2 receivers:\n"
            "  00-0a-b5-00-00-01  10.77.0.10  App 1.0 -> erased\n"
            "  00-0a-b5-00-00-02  10.77.0.11  App 1.1 -> erased\n"
            "Go on? [y/N] ");
}

}  // namespace
}  // namespace ktu::fleet
