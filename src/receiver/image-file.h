// The image file's open for load: the part that differs between platforms
// (image-file-posix.cc, image-file-win32.cc).
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace ktu {

struct FileCloser {
  // Only ever a file opened for reading: there is nothing a failed close
  // could have lost.
  void operator()(std::FILE* file) const { static_cast<void>(std::fclose(file)); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// `name` opened for reading in binary, without waiting: a FIFO with no
// writer yet, or a device, opens at once, for isRegularFile to refuse.
// Empty when it cannot be opened.
File openImageFile(const std::string& name);

// Whether the open file is a regular file, the only kind load reads: from
// anything else (a FIFO, a device, a directory) a read may wait for ever
// or never end.
bool isRegularFile(std::FILE* file);

}  // namespace ktu
