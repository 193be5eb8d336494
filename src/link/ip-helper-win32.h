// What the -win32 files of the link share of the IP helper: its tables and
// the wide text it answers with. Include it after <iphlpapi.h>.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace ktu {

// `wide` in UTF-8; empty when it cannot be converted.
inline std::string utf8Of(const wchar_t* wide) {
  if (wide == nullptr) {
    return {};
  }
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) {
    return {};
  }
  std::string text(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
  text.pop_back();  // the terminating zero
  return text;
}

// A table the IP helper fills: asked again with the size it names until
// it fits, since the table may grow between the calls. `fill` is a call
// (buffer, size in bytes) that returns the helper's answer. Element's
// alignment is that of the table's records.
template <typename Element, typename Fill>
std::pair<DWORD, std::vector<Element>> helperTable(Fill fill) {
  ULONG size = 16 * 1024;
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::vector<Element> buffer((size + sizeof(Element) - 1) / sizeof(Element));
    size = static_cast<ULONG>(buffer.size() * sizeof(Element));
    const DWORD answer = fill(buffer.data(), &size);
    if (answer != ERROR_BUFFER_OVERFLOW && answer != ERROR_INSUFFICIENT_BUFFER) {
      return {answer, std::move(buffer)};
    }
  }
  return {ERROR_INSUFFICIENT_BUFFER, {}};
}

}  // namespace ktu
