#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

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
  // Read too: the last byte tells whether a torn line ends the file.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): open(2) takes its mode as a vararg
  const int descriptor = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, kMode);
  if (descriptor < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  auto file = std::make_unique<AppendFile>(std::make_unique<Handle>(descriptor));
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  char last = '\n';
  if (status.st_size > 0 && ::pread(descriptor, &last, 1, status.st_size - 1) != 1) {
    error = std::strerror(errno);
    return nullptr;
  }
  if (last != '\n') {
    if (std::string reason = file->appendAndSync("\n"); !reason.empty()) {
      error = std::move(reason);
      return nullptr;
    }
  }
  return file;
}

std::string AppendFile::appendAndSync(std::string_view text) {
  const int descriptor = handle_->descriptor;
  std::size_t done = 0;
  off_t start = -1;  // where `text` began, once part of it is in the file
  while (done < text.size()) {
    const ssize_t written = ::write(descriptor, text.data() + done, text.size() - done);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      std::string reason = std::strerror(errno);
      if (start >= 0 && ::ftruncate(descriptor, start) != 0) {
        reason += "; the part written could not be cut off again";
      }
      return reason;
    }
    if (start < 0) {
      // O_APPEND leaves the offset at the end of what this write put there.
      start = ::lseek(descriptor, 0, SEEK_CUR) - written;
    }
    done += static_cast<std::size_t>(written);
  }
  if (::fsync(descriptor) != 0) {
    return std::strerror(errno);
  }
  return {};
}

namespace {

StopRequests requests;
std::atomic<bool> endsAtOnce{false};

// Every request is noted, and none ends the work but between whole
// records; only at a question, where nothing is being sent, does one end
// the program at once. Noted before endsAtOnce is read, as
// setStopEndsAtOnce sets that before it reads the request: one of the two
// sees the other, and a request that comes as the question is asked cannot
// leave it waiting.
void noteStopRequest(StopRequest request) {
  static_cast<void>(requests.note(request, StopRequests::Clock::now()));
  if (endsAtOnce.load()) {
    std::_Exit(exitCodeOf(requests.first()));
  }
}

bool isIgnored(int number) {
  struct sigaction current {};
  return ::sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

void watchForStopRequests() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  static_cast<void>(::sigaction(SIGPIPE, &ignore, nullptr));
  // Blocked here and taken by a thread of their own, the signals interrupt
  // no wait of the work's: a receive in progress ends as it would have.
  // One that the program was started with ignored stays ignored.
  sigset_t watched;
  sigemptyset(&watched);
  bool any = false;
  for (const int number : {SIGINT, SIGTERM}) {
    if (!isIgnored(number)) {
      sigaddset(&watched, number);
      any = true;
    }
  }
  if (!any || ::pthread_sigmask(SIG_BLOCK, &watched, nullptr) != 0) {
    return;
  }
  std::thread([watched] {
    for (;;) {
      int number = 0;
      if (::sigwait(&watched, &number) == 0) {
        noteStopRequest(number == SIGINT ? StopRequest::kInterrupt : StopRequest::kTerminate);
      }
    }
  }).detach();
}

StopRequest stopRequested() {
  return requests.first();
}

bool stopRepeated() {
  return requests.repeated();
}

void setStopEndsAtOnce(bool atOnce) {
  endsAtOnce.store(atOnce);
  if (const StopRequest pending = requests.first(); atOnce && pending != StopRequest::kNone) {
    std::_Exit(exitCodeOf(pending));
  }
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

std::size_t errorTerminalColumns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) {
    return 0;
  }
  return size.ws_col;
}

}  // namespace ktu::fleet
