#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fleet/system.h"

namespace ktu::fleet {
namespace {

std::string systemMessage(DWORD code) {
  std::array<char, 256> text{};
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                     text.data(), static_cast<DWORD>(text.size()), nullptr);
  std::string message(text.data(), length);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == '.' || message.back() == ' ')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(code) : message;
}

// File names come in the ANSI code page, as the C library's fopen takes them.
std::wstring widened(const std::string& path) {
  const int length = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
  if (length <= 0) {
    return {};
  }
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), length);
  wide.pop_back();  // the ending zero
  return wide;
}

}  // namespace

struct AppendFile::Handle {
  explicit Handle(HANDLE opened) : file(opened) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // All that was written has been flushed already; a failed close loses nothing.
  ~Handle() { static_cast<void>(CloseHandle(file)); }
  HANDLE file;
};

AppendFile::AppendFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
AppendFile::~AppendFile() = default;

namespace {

// Offsets that make a write go to the end of the file, as FILE_APPEND_DATA
// alone would; the handle also reads and truncates.
OVERLAPPED atEnd() {
  OVERLAPPED place{};
  place.Offset = 0xFFFFFFFF;
  place.OffsetHigh = 0xFFFFFFFF;
  return place;
}

OVERLAPPED at(LONGLONG offset) {
  OVERLAPPED place{};
  place.Offset = static_cast<DWORD>(static_cast<ULONGLONG>(offset) & 0xFFFFFFFFU);
  place.OffsetHigh = static_cast<DWORD>(static_cast<ULONGLONG>(offset) >> 32U);
  return place;
}

}  // namespace

std::unique_ptr<AppendFile> AppendFile::open(const std::string& path, std::string& error) {
  const std::wstring wide = widened(path);
  // Every write names the end of the file as its place, so the lines
  // already there are never rewritten; reading finds a torn last line,
  // writing cuts back a record that did not fit. Others may read the log
  // meanwhile.
  HANDLE file = CreateFileW(
      wide.c_str(),
      FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
      FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = systemMessage(GetLastError());
    return nullptr;
  }
  auto opened = std::make_unique<AppendFile>(std::make_unique<Handle>(file));
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file, &size) == 0) {
    error = systemMessage(GetLastError());
    return nullptr;
  }
  char last = '\n';
  if (size.QuadPart > 0) {
    OVERLAPPED place = at(size.QuadPart - 1);
    DWORD read = 0;
    if (ReadFile(file, &last, 1, &read, &place) == 0 || read != 1) {
      error = systemMessage(GetLastError());
      return nullptr;
    }
  }
  if (last != '\n') {
    if (std::string reason = opened->appendAndSync("\n"); !reason.empty()) {
      error = std::move(reason);
      return nullptr;
    }
  }
  return opened;
}

std::string AppendFile::appendAndSync(std::string_view text) {
  const HANDLE file = handle_->file;
  LARGE_INTEGER start{};
  if (GetFileSizeEx(file, &start) == 0) {
    return systemMessage(GetLastError());
  }
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1U << 20U));
    OVERLAPPED place = atEnd();
    if (WriteFile(file, text.data() + done, chunk, &written, &place) == 0 || written == 0) {
      const DWORD cause = GetLastError();
      if (done > 0 || written > 0) {
        FILE_END_OF_FILE_INFO end{};
        end.EndOfFile = start;
        static_cast<void>(SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end));
      }
      return systemMessage(cause);
    }
    done += written;
  }
  if (FlushFileBuffers(file) == 0) {
    return systemMessage(GetLastError());
  }
  return {};
}

namespace {

StopRequests requests;
std::atomic<bool> endsAtOnce{false};

BOOL WINAPI onConsoleControl(DWORD event) {
  const StopRequest request =
      event == CTRL_C_EVENT ? StopRequest::kInterrupt : StopRequest::kTerminate;
  // Noted before endsAtOnce is read, as setStopEndsAtOnce sets that before
  // it reads the request: one of the two sees the other. Only at the
  // question does a request end the program at once; else every one ends
  // the work between whole records.
  static_cast<void>(requests.note(request, StopRequests::Clock::now()));
  if (endsAtOnce.load()) {
    std::_Exit(exitCodeOf(requests.first()));
  }
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // The system ends the process as soon as this returns, or after its
    // own grace of some seconds: wait here while the work completes the
    // log, and the program's end ends this thread too.
    Sleep(INFINITE);
  }
  return TRUE;
}

}  // namespace

void watchForStopRequests() {
  // A closed pipe is a failed write already; no signal ends the program.
  static_cast<void>(SetConsoleCtrlHandler(onConsoleControl, TRUE));
}

StopRequest stopRequested() {
  return requests.first();
}

bool stopRepeated() {
  return requests.repeated();
}

void setStopEndsAtOnce(bool atOnce) {
  endsAtOnce.store(atOnce);
  if (const StopRequest pending = requests.first(); atOnce && pending != StopRequest::kNone) {
    std::_Exit(exitCodeOf(pending));
  }
}

std::string hostName() {
  std::array<char, 256> name{};
  auto size = static_cast<DWORD>(name.size());
  if (GetComputerNameExA(ComputerNameDnsHostname, name.data(), &size) == 0) {
    return {};
  }
  return std::string(name.data(), size);
}

bool isTerminal(StandardStream stream) {
  // _isatty takes every character device for a terminal, the null device
  // among them: "< NUL" would then be asked, not refused. A console is the
  // one handle that has a console mode.
  const HANDLE handle =
      GetStdHandle(stream == StandardStream::kInput ? STD_INPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

std::size_t errorTerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) == 0 ||
      info.srWindow.Right < info.srWindow.Left) {
    return 0;
  }
  // The window's width: the buffer may be wider, and scroll sideways.
  return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

}  // namespace ktu::fleet
