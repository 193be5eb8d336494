#include "address-mover.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "addresses.h"

namespace q41sim {

bool IpUtilityMover::move(const ktu::Ipv4Address& from, const ktu::Ipv4Address& to) {
  // The new address first: an interface left without any IPv4 address
  // loses its routes, the default route with them. Where both share a
  // subnet the new one stays only if promote_secondaries is on.
  if (!runIp("add", to)) {
    return false;
  }
  // A failed removal is noted but does not undo the move. An unconfigured
  // receiver has nothing to remove.
  if (from != ktu::Ipv4Address{}) {
    static_cast<void>(runIp("del", from));
  }
  log_.note("moved from=" + dottedDecimal(from) + " to=" + dottedDecimal(to) + "/" +
            std::to_string(prefixLength_) + " dev=" + interface_);
  return true;
}

bool IpUtilityMover::runIp(std::string_view verb, const ktu::Ipv4Address& address) {
  std::string program = "ip";
  std::string family = "-4";
  std::string object = "address";
  std::string action(verb);
  std::string prefix = dottedDecimal(address) + "/" + std::to_string(prefixLength_);
  std::string dev = "dev";
  std::string name = interface_;
  std::array<char*, 8> argv{program.data(), family.data(), object.data(), action.data(),
                            prefix.data(),  dev.data(),    name.data(),   nullptr};

  // Its standard output would break the log's format; its errors go to our
  // standard error.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned =
      posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);

  const std::string failed = "ip-failed action=" + action + " address=" + prefix + " dev=" + name;
  if (spawned != 0) {
    log_.note(failed + " error=" + std::to_string(spawned));
    return false;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      log_.note(failed + " error=" + std::to_string(errno));
      return false;
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    log_.note(failed + " status=" + std::to_string(status));
    return false;
  }
  return true;
}

}  // namespace q41sim
