// The unit tests send broadcasts, so they refuse to run anywhere but in a
// private network namespace whose only interface is the loopback one
// (netns-run.sh makes such a namespace).
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <string>

namespace {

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

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!::testing::GTEST_FLAG(list_tests) && !onlyLoopback()) {
    return 2;
  }
  return RUN_ALL_TESTS();
}
