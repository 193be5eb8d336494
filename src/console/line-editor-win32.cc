// The line editor at a Windows console: the keys are read one by one
// (ReadConsoleInput) with the console's own line editing off while a line is
// edited, and EditedLine does what each does. History lives in memory only.
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "console/line-editor-keys.h"
#include "console/line-editor.h"

namespace ktu {
namespace {

constexpr std::size_t kHistorySize = 500;

constexpr wchar_t kCtrlA = 0x01;
constexpr wchar_t kCtrlD = 0x04;
constexpr wchar_t kCtrlE = 0x05;
constexpr wchar_t kCtrlZ = 0x1A;

std::string utf8Of(std::wstring_view wide) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                          nullptr, nullptr);
  }
  return text;
}

std::wstring wideOf(std::string_view text) {
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) {
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                          size);
  }
  return wide;
}

// The line in the ANSI code page, in which the C run time opens the file
// names it holds: a name completed or typed with a character of that code
// page opens (the console's own line input would give its input code page).
std::string inAnsiCodePage(std::string_view text) {
  const std::wstring wide = wideOf(text);
  const int size = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), size,
                          nullptr, nullptr);
  }
  return bytes;
}

// The console's input modes as the user had them, for the control handler:
// Ctrl-C, Ctrl-Break or a closed console end the program in the middle of a
// line, and the console goes back to the program that started it.
HANDLE userInput = nullptr;
DWORD userModes = 0;

BOOL WINAPI restoreUserModes(DWORD /*event*/) {
  static_cast<void>(::SetConsoleMode(userInput, userModes));
  return FALSE;  // the next handler, the default one, ends the program as before
}

// The console's input modes as the user had them, back once the line is
// read; processed input stays on, so that Ctrl-C ends the program as before.
class KeyByKey {
 public:
  explicit KeyByKey(HANDLE input) : input_(input) {
    known_ = ::GetConsoleMode(input_, &previous_) != 0;
    if (known_) {
      userInput = input_;
      userModes = previous_;
      static_cast<void>(::SetConsoleCtrlHandler(restoreUserModes, TRUE));
    }
    static_cast<void>(::SetConsoleMode(
        input_,
        ENABLE_PROCESSED_INPUT |
            (previous_ & (ENABLE_EXTENDED_FLAGS | ENABLE_QUICK_EDIT_MODE | ENABLE_INSERT_MODE))));
  }
  ~KeyByKey() {
    if (known_) {
      static_cast<void>(::SetConsoleMode(input_, previous_));
      static_cast<void>(::SetConsoleCtrlHandler(restoreUserModes, FALSE));
    }
  }
  KeyByKey(const KeyByKey&) = delete;
  KeyByKey& operator=(const KeyByKey&) = delete;

 private:
  HANDLE input_;
  DWORD previous_ = 0;
  bool known_ = false;
};

class ConsoleEditor final : public LineEditor {
 public:
  ConsoleEditor(HANDLE input, HANDLE output, Completer completer)
      : input_(input), output_(output), completer_(std::move(completer)) {}

  std::optional<std::string> readLine(std::string_view prompt) override {
    // What the output wrote of the prompt goes out before the editor draws.
    static_cast<void>(std::fflush(stdout));
    const KeyByKey keys(input_);
    EditedLine line(prompt, history_, completer_, screenWidth());
    show(line.takeOutput());
    while (true) {
      const std::optional<KeyPress> key = nextKey();
      if (!key) {
        show("\r\n");
        return std::nullopt;  // the console has gone
      }
      const EditedLine::State state = line.press(*key);
      show(line.takeOutput());
      if (state == EditedLine::State::kEnded) {
        return std::nullopt;
      }
      if (state == EditedLine::State::kEntered) {
        history_.remember(line.text());
        return inAnsiCodePage(line.text()) + "\n";
      }
    }
  }

 private:
  // The columns of the console's lines, where a line moves on to the next.
  [[nodiscard]] std::size_t screenWidth() const {
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    if (::GetConsoleScreenBufferInfo(output_, &screen) == 0 || screen.dwSize.X <= 0) {
      return 0;
    }
    return static_cast<std::size_t>(screen.dwSize.X);
  }

  void show(std::string_view text) const {
    const std::wstring wide = wideOf(text);
    DWORD written = 0;
    static_cast<void>(
        ::WriteConsoleW(output_, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr));
  }

  std::optional<KeyPress> nextKey() {
    while (true) {
      if (repeats_ > 0) {
        --repeats_;
        return repeated_;
      }
      INPUT_RECORD record{};
      DWORD count = 0;
      if (::ReadConsoleInputW(input_, &record, 1, &count) == 0 || count == 0) {
        return std::nullopt;
      }
      if (record.EventType != KEY_EVENT || record.Event.KeyEvent.bKeyDown == 0) {
        continue;
      }
      if (const std::optional<KeyPress> key = keyOf(record.Event.KeyEvent)) {
        repeated_ = *key;
        repeats_ =
            record.Event.KeyEvent.wRepeatCount > 0 ? record.Event.KeyEvent.wRepeatCount - 1U : 0U;
        return key;
      }
    }
  }

  std::optional<KeyPress> keyOf(const KEY_EVENT_RECORD& event) {
    switch (event.wVirtualKeyCode) {
      case VK_RETURN:
        return KeyPress{EditKey::kEnter, {}};
      case VK_BACK:
        return KeyPress{EditKey::kBackspace, {}};
      case VK_DELETE:
        return KeyPress{EditKey::kDelete, {}};
      case VK_LEFT:
        return KeyPress{EditKey::kLeft, {}};
      case VK_RIGHT:
        return KeyPress{EditKey::kRight, {}};
      case VK_HOME:
        return KeyPress{EditKey::kHome, {}};
      case VK_END:
        return KeyPress{EditKey::kEnd, {}};
      case VK_UP:
        return KeyPress{EditKey::kUp, {}};
      case VK_DOWN:
        return KeyPress{EditKey::kDown, {}};
      case VK_TAB:
        return KeyPress{EditKey::kTab, {}};
      case VK_ESCAPE:
        return KeyPress{EditKey::kEscape, {}};
      default:
        break;
    }
    const wchar_t unit = event.uChar.UnicodeChar;
    switch (unit) {
      case L'\r':
      case L'\n':
        return KeyPress{EditKey::kEnter, {}};
      case L'\b':
        return KeyPress{EditKey::kBackspace, {}};
      case L'\t':
        return KeyPress{EditKey::kTab, {}};
      case kCtrlA:
        return KeyPress{EditKey::kHome, {}};
      case kCtrlE:
        return KeyPress{EditKey::kEnd, {}};
      case kCtrlD:
      case kCtrlZ:
        return KeyPress{EditKey::kEndOfInput, {}};
      default:
        break;
    }
    if (unit >= 0xD800 && unit < 0xDC00) {
      highSurrogate_ = unit;  // the first half of a character beyond 16 bits
      return std::nullopt;
    }
    if (unit >= 0xDC00 && unit < 0xE000) {
      const wchar_t pair[2] = {highSurrogate_, unit};
      highSurrogate_ = 0;
      return pair[0] == 0 ? std::nullopt
                          : std::optional<KeyPress>(
                                KeyPress{EditKey::kCharacter, utf8Of(std::wstring_view(pair, 2))});
    }
    if (unit < L' ' || unit == 0x7F) {
      return std::nullopt;  // other control keys, and shifts alone
    }
    return KeyPress{EditKey::kCharacter, utf8Of(std::wstring_view(&unit, 1))};
  }

  HANDLE input_;
  HANDLE output_;
  Completer completer_;
  LineHistory history_{kHistorySize};
  KeyPress repeated_{EditKey::kCharacter, {}};
  unsigned repeats_ = 0;
  wchar_t highSurrogate_ = 0;
};

}  // namespace

std::unique_ptr<LineEditor> openTerminalEditor(Completer completer) {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  // Pipes and files are read as they come, as without an editor.
  if (::GetConsoleMode(input, &mode) == 0 || ::GetConsoleMode(output, &mode) == 0) {
    return nullptr;
  }
  return std::make_unique<ConsoleEditor>(input, output, std::move(completer));
}

}  // namespace ktu
