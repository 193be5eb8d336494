// Stands in for netsh.exe in a test's Wine prefix, whose own netsh knows no
// advfirewall: appends the command line it was started with, as it was
// given, to the file that KTU_NETSH_RECORD names, one line a run, in UTF-8,
// and ends with the status that KTU_NETSH_STATUS holds, 0 without it, as a
// netsh that cannot reach the firewall would. Without a record it fails, so
// that a run that lost the variable is not taken for one that called
// nothing.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>

int main() {
  const wchar_t* record = _wgetenv(L"KTU_NETSH_RECORD");
  if (record == nullptr) {
    std::fputs("netsh stand-in: KTU_NETSH_RECORD is not set\n", stderr);
    return 2;
  }
  const std::wstring line = GetCommandLineW();
  const int size = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), bytes.data(), size,
                      nullptr, nullptr);
  bytes += '\n';
  const std::unique_ptr<std::FILE, decltype(&std::fclose)> file(_wfopen(record, L"ab"),
                                                                &std::fclose);
  if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
    std::fputs("netsh stand-in: cannot append to KTU_NETSH_RECORD\n", stderr);
    return 2;
  }
  const wchar_t* status = _wgetenv(L"KTU_NETSH_STATUS");
  const long code = status == nullptr ? 0 : std::wcstol(status, nullptr, 10);
  if (code != 0) {
    std::puts("The requested operation requires elevation or a running firewall service.");
    return static_cast<int>(code);
  }
  std::puts("Ok.");
  return 0;
}
