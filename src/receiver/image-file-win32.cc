#include <io.h>
#include <windows.h>

#include "receiver/image-file.h"

namespace ktu {

// Opening waits for nothing here: a pipe without a server fails, and a
// device name (NUL, CON, COM1, with ".bin" behind it too) opens the device.
File openImageFile(const std::string& name) {
  return File(std::fopen(name.c_str(), "rb"));
}

// The C run time opens no directory, so a disk file is a regular one.
bool isRegularFile(std::FILE* file) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
  return handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) == FILE_TYPE_DISK;
}

}  // namespace ktu
