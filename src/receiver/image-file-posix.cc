#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "receiver/image-file.h"

namespace ktu {

File openImageFile(const std::string& name) {
  // O_NONBLOCK: open(2) of a FIFO would otherwise wait for a writer. A
  // regular file reads the same either way.
  const int descriptor = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) {
    return nullptr;
  }
  File file(::fdopen(descriptor, "rb"));
  if (!file) {
    ::close(descriptor);
  }
  return file;
}

bool isRegularFile(std::FILE* file) {
  struct stat status {};
  return ::fstat(::fileno(file), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace ktu
