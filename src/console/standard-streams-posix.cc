// A program started with descriptor 0, 1 or 2 closed (`ktu <&-`, as a
// service manager or a script may start it) would hand that number to its
// socket: datagrams would then be read as typed commands.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "console/standard-streams.h"

namespace ktu {

bool openMissingStandardStreams() {
  constexpr std::array<int, 3> kModes{O_RDONLY, O_WRONLY, O_WRONLY};
  for (int descriptor = 0; descriptor < static_cast<int>(kModes.size()); ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF) {
      continue;
    }
    // The lowest free number, this one, as those below it are open by now.
    // Not close-on-exec: the commands the tool runs inherit it.
    const int opened = ::open("/dev/null", kModes.at(static_cast<std::size_t>(descriptor)));
    if (opened != descriptor) {
      if (opened >= 0) {
        ::close(opened);
      }
      return false;
    }
  }
  return true;
}

}  // namespace ktu
