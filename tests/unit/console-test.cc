/*
 * Feeds fixed strings to a console and checks where readWord starts and stops, what it keeps of a
 * long word and how it reports the end of input. Reading on after each word shows which characters
 * were consumed.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include "test-support.h"

namespace ktu {
namespace {

using Kind = Console::Word::Kind;

TEST(ConsoleWords, SkipWhiteSpaceAndLeaveTheEndingCharacterUnread) {
  test::StringConsole console(" \t\r\n\v\fload  fw.bin\nrest");
  EXPECT_EQ(console.readWord(63).text, "load");
  EXPECT_EQ(console.get(), ' ');
  EXPECT_EQ(console.readWord(63).text, "fw.bin");
  EXPECT_EQ(console.rest(), "\nrest");
}

TEST(ConsoleWords, LongWordIsReadWholeButKeptShort) {
  test::StringConsole console(std::string(10000, 'a') + " next");
  const Console::Word word = console.readWord(63);
  EXPECT_EQ(word.kind, Kind::kTooLong);
  // The limit of 63 bounds what is kept, not what is read: the other 9937 letters are consumed
  // too, or the next call would return them as a word.
  EXPECT_EQ(word.text.size(), 63U);
  EXPECT_EQ(console.readWord(63).text, "next");
}

TEST(ConsoleWords, EndOfInputAtAnyPoint) {
  test::StringConsole empty("");
  EXPECT_EQ(empty.readWord(63).kind, Kind::kEnd);
  test::StringConsole blanks("   \n\t ");
  EXPECT_EQ(blanks.readWord(63).kind, Kind::kEnd);
  test::StringConsole unfinished("word");
  EXPECT_EQ(unfinished.readWord(63).text, "word");
  EXPECT_EQ(unfinished.readWord(63).kind, Kind::kEnd);
  EXPECT_EQ(unfinished.get(), Console::kEnd);
}

TEST(ConsoleWords, BytesThatAreNotAsciiBelongToTheWord) {
  // The length is given because the text holds a zero byte, at which a plain literal would end.
  test::StringConsole console(std::string("\xff\x80\x01\0x y", 7));
  const Console::Word word = console.readWord(63);
  EXPECT_EQ(word.text, std::string("\xff\x80\x01\0x", 5));
  EXPECT_EQ(console.readWord(63).text, "y");
}

}  // namespace
}  // namespace ktu
