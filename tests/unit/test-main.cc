// The endpoint's tests send broadcasts, so the unit test programs refuse to
// run anywhere but in a private network namespace whose only interface is
// the loopback one (netns-run.sh makes such a namespace; for the Windows
// build, wine/wine-prefix.sh run).
// Windows Sockets first: iphlpapi.h needs it before windows.h, which
// GoogleTest brings in.
#ifdef _WIN32
#include <winsock2.h>

#include <iphlpapi.h>

#include <vector>
#else
#include <fstream>
#endif

#include <gtest/gtest.h>

#include <iostream>
#include <string>

namespace {

#ifdef _WIN32
// The adapters that the sockets layer sees: under Wine, those of its
// wineserver's network namespace.
bool onlyLoopback() {
  constexpr ULONG kFlags =
      GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16384;
  std::vector<unsigned char> buffer(size);
  auto* first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
  if (GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr, first, &size) != NO_ERROR) {
    std::cerr << "refusing to run: the network adapters cannot be listed\n";
    return false;
  }
  bool any = false;
  for (const auto* adapter = first; adapter != nullptr; adapter = adapter->Next) {
    if (adapter->IfType != IF_TYPE_SOFTWARE_LOOPBACK) {
      std::cerr << "refusing to run: adapter " << adapter->AdapterName
                << " is present; run the tests through tests/wine/wine-prefix.sh run\n";
      return false;
    }
    any = true;
  }
  return any;
}
#else
// /proc/self/net/dev lists the interfaces of this process's namespace.
bool onlyLoopback() {
  std::ifstream devices("/proc/self/net/dev");
  std::string line;
  std::getline(devices, line);  // two header lines
  std::getline(devices, line);
  bool any = false;
  while (std::getline(devices, line)) {
    const auto start = line.find_first_not_of(' ');
    const auto colon = line.find(':');
    if (start == std::string::npos || colon == std::string::npos) {
      return false;
    }
    if (line.substr(start, colon - start) != "lo") {
      std::cerr << "refusing to run: interface " << line.substr(start, colon - start)
                << " is present; run the tests through tests/netns-run.sh\n";
      return false;
    }
    any = true;
  }
  return any;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!::testing::GTEST_FLAG(list_tests) && !onlyLoopback()) {
    return 2;
  }
  return RUN_ALL_TESTS();
}
