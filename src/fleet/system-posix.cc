#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fleet/system.h"

namespace ktu::fleet {

struct AppendFile::Handle {
  explicit Handle(int opened) : descriptor(opened) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // All that was written has been synced already; a failed close loses nothing.
  ~Handle() { static_cast<void>(::close(descriptor)); }
  int descriptor;
};

AppendFile::AppendFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
AppendFile::~AppendFile() = default;

std::unique_ptr<AppendFile> AppendFile::open(const std::string& path, std::string& error) {
  constexpr mode_t kMode = 0644;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): open(2) takes its mode as a vararg
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kMode);
  if (descriptor < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<AppendFile>(std::make_unique<Handle>(descriptor));
}

std::string AppendFile::appendAndSync(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(handle_->descriptor, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::strerror(errno);
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::fsync(handle_->descriptor) != 0) {
    return std::strerror(errno);
  }
  return {};
}

// uname's node name is the host name; unlike gethostname it copies into a
// structure of fixed size, with nothing to check at run time.
std::string hostName() {
  utsname names{};
  if (::uname(&names) != 0) {
    return {};
  }
  return names.nodename;
}

bool isTerminal(StandardStream stream) {
  return ::isatty(stream == StandardStream::kInput ? STDIN_FILENO : STDERR_FILENO) != 0;
}

}  // namespace ktu::fleet
