#include "console/console.h"

#include <cstdlib>
#include <istream>
#include <ostream>

namespace ktu {

Console::Console(std::istream& in, std::ostream& out) : in_(in), out_(out) {}

int Console::get() {
  if (pushedBack_ != kEnd) {
    const int byte = pushedBack_;
    pushedBack_ = kEnd;
    return byte;
  }
  std::streambuf* buffer = in_.rdbuf();
  if (buffer == nullptr) {
    return kEnd;
  }
  const auto next = buffer->sbumpc();
  if (std::istream::traits_type::eq_int_type(next, std::istream::traits_type::eof())) {
    return kEnd;
  }
  return static_cast<unsigned char>(std::istream::traits_type::to_char_type(next));
}

void Console::unget(int byte) {
  pushedBack_ = byte;
}

Console::Word Console::readWord(std::size_t maxLength) {
  int byte = get();
  while (isWhiteSpace(byte)) {
    byte = get();
  }
  if (byte == kEnd) {
    return {Word::Kind::kEnd, {}};
  }
  Word word{Word::Kind::kWord, {}};
  for (; byte != kEnd && !isWhiteSpace(byte); byte = get()) {
    if (word.text.size() < maxLength) {
      word.text.push_back(static_cast<char>(byte));
    } else {
      word.kind = Word::Kind::kTooLong;
    }
  }
  unget(byte);
  return word;
}

void Console::write(std::string_view text) {
  out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  out_.flush();
}

void Console::runSystemCommand(SystemCommand command) {
  out_.flush();  // the interpreter writes to the same output directly
  const std::string line(commandLineFor(command));
  // How the command ended is not looked at. Kept in a variable: the
  // fortified C library marks the result as one to use, which a cast to
  // void does not quiet in GCC.
  // NOLINTNEXTLINE(cert-env33-c): a fixed command line, nothing typed by the user
  [[maybe_unused]] const int status = std::system(line.c_str());
}

}  // namespace ktu
