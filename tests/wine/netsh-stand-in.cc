// Stands in for netsh.exe in a test's Wine prefix, whose own netsh knows no
// advfirewall: appends the command line it was started with, as it was
// given, to the file that KTU_NETSH_RECORD names, one line a run, in UTF-8,
// and ends with the status that KTU_NETSH_STATUS holds, 0 without it, as a
// netsh that cannot reach the firewall would. Without a record it fails, so
// that a run that lost the variable is not taken for one that called
// nothing.
//
// "show rule name=N" lists, as Windows' netsh does with verbose, a
// "Program:" line for each rule of that name that the record's earlier
// runs added and did not delete since, so that an installer that looks its
// rules up finds those it added.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                      nullptr, nullptr);
  return bytes;
}

// The quoted value of `key` ("name=", "program=") in `line`, or empty.
std::string valueOf(const std::string& line, const std::string& key) {
  const std::string start = key + "\"";
  const std::size_t at = line.find(start);
  if (at == std::string::npos) {
    return {};
  }
  const std::size_t from = at + start.size();
  const std::size_t end = line.find('"', from);
  return end == std::string::npos ? std::string{} : line.substr(from, end - from);
}

// The programs of the rules named `name` that the recorded lines leave.
std::vector<std::string> rulePrograms(const std::wstring& record, const std::string& name) {
  std::vector<std::string> programs;
  std::ifstream in{std::filesystem::path(record)};
  std::string line;
  while (std::getline(in, line)) {
    if (valueOf(line, "name=") != name) {
      continue;
    }
    const std::string program = valueOf(line, "program=");
    if (line.find(" add rule ") != std::string::npos) {
      programs.push_back(program);
    } else if (line.find(" delete rule ") != std::string::npos) {
      std::erase(programs, program);
    }
  }
  return programs;
}

}  // namespace

int main() {
  const wchar_t* record = _wgetenv(L"KTU_NETSH_RECORD");
  if (record == nullptr) {
    std::fputs("netsh stand-in: KTU_NETSH_RECORD is not set\n", stderr);
    return 2;
  }
  const std::string line = utf8(GetCommandLineW());
  const wchar_t* status = _wgetenv(L"KTU_NETSH_STATUS");
  const long code = status == nullptr ? 0 : std::wcstol(status, nullptr, 10);
  // Listed before this run is recorded: a listing changes nothing.
  std::vector<std::string> shown;
  const bool show = line.find(" show rule ") != std::string::npos;
  if (show && code == 0) {
    shown = rulePrograms(record, valueOf(line, "name="));
  }
  const std::string bytes = line + '\n';
  {
    const std::unique_ptr<std::FILE, decltype(&std::fclose)> file(_wfopen(record, L"ab"),
                                                                  &std::fclose);
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
      std::fputs("netsh stand-in: cannot append to KTU_NETSH_RECORD\n", stderr);
      return 2;
    }
  }
  if (code != 0) {
    std::puts("The requested operation requires elevation or a running firewall service.");
    return static_cast<int>(code);
  }
  if (show) {
    if (shown.empty()) {
      std::puts("No rules match the specified criteria.");
      return 1;
    }
    for (const std::string& program : shown) {
      std::printf("Rule Name:                            %s\n", valueOf(line, "name=").c_str());
      std::printf("Program:                              %s\n", program.c_str());
    }
    return 0;
  }
  std::puts("Ok.");
  return 0;
}
