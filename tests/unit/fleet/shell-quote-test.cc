// The words ktu-fleet prints for pasting: a name that a shell would read
// as more than one word, or as a command, is quoted; a plain one is left
// as typed. Both platforms' shells take single quotes as literal, so the
// cases hold for each; a quote inside is each shell's own (see the files).
#include "fleet/shell-quote.h"

#include <gtest/gtest.h>

#include <string>

namespace ktu::fleet {
namespace {

TEST(ShellQuoteTest, AnythingAShellWouldReadIsQuoted) {
  struct Case {
    const char* word;
    const char* quoted;
  };
  for (const Case& c : {
           Case{"fw.bin", "fw.bin"},
           Case{"images/fw-2.0_a.bin", "images/fw-2.0_a.bin"},
           Case{"fw 1.bin; rm -rf ~", "'fw 1.bin; rm -rf ~'"},
           Case{"$(id>pwned).bin", "'$(id>pwned).bin'"},
           Case{"`id`.bin", "'`id`.bin'"},
           Case{"*.bin", "'*.bin'"},
           Case{"fw\".bin", "'fw\".bin'"},
           Case{"", "''"},
       }) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(shellQuoted(c.word), c.quoted);
  }
}

TEST(ShellQuoteTest, AQuoteInsideCannotEndTheQuoting) {
  const std::string quoted = shellQuoted("it's.bin");
  // POSIX: 'it'\''s.bin'; PowerShell: 'it''s.bin'. Either way no quote
  // stands alone between two letters.
  EXPECT_TRUE(quoted == "'it'\\''s.bin'" || quoted == "'it''s.bin'") << quoted;
}

}  // namespace
}  // namespace ktu::fleet
