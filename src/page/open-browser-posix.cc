#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>

#include "page/open-browser.h"

namespace ktu::page {

bool openInBrowser(const std::string& address) {
  std::string program = "xdg-open";
  std::string argument = address;
  std::array<char*, 3> arguments{program.data(), argument.data(), nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, program.c_str(), nullptr, nullptr, arguments.data(), environ) != 0) {
    return false;
  }
  // xdg-open hands the address on and ends; it is not left a zombie.
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace ktu::page
