#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdio>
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

std::unique_ptr<AppendFile> AppendFile::open(const std::string& path, std::string& error) {
  const std::wstring wide = widened(path);
  // FILE_APPEND_DATA without FILE_WRITE_DATA: the system itself writes only
  // at the end. Others may read the log meanwhile.
  HANDLE file = CreateFileW(wide.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = systemMessage(GetLastError());
    return nullptr;
  }
  return std::make_unique<AppendFile>(std::make_unique<Handle>(file));
}

std::string AppendFile::appendAndSync(std::string_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1U << 20U));
    if (WriteFile(handle_->file, text.data(), chunk, &written, nullptr) == 0) {
      return systemMessage(GetLastError());
    }
    text.remove_prefix(written);
  }
  if (FlushFileBuffers(handle_->file) == 0) {
    return systemMessage(GetLastError());
  }
  return {};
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

}  // namespace ktu::fleet
