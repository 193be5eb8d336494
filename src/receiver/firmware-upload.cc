#include "receiver/firmware-upload.h"

#include <array>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "console/console.h"
#include "link/datagram.h"
#include "link/exchange.h"
#include "receiver/image-file.h"
#include "receiver/protocol.h"

namespace ktu {
namespace {

// Sends the image block by block; stops at the first failed exchange or
// unexpected reply.
void uploadImage(Console& console, std::span<const std::uint8_t> image) {
  const std::uint16_t loadSession = drawLoadSession(std::time(nullptr));
  console.write("\n Loading ");

  Datagram request;
  Datagram reply;
  std::uint16_t blockSequence = 0;
  for (std::size_t offset = 0; offset < image.size(); offset += BLOCK_SIZE, ++blockSequence) {
    const auto data = image.subspan(offset, std::min(BLOCK_SIZE, image.size() - offset));
    const auto length = static_cast<std::int32_t>(
        writeFirmwareBlock(request.payload, loadSession, blockSequence, data));
    if (sendRequest(console, reply, request, PORT_LOAD_BLOCK, length) != 0) {
      console.write(" Q41 timeout error.\n");
      return;
    }
    const std::uint16_t code = replyCode(reply.payload, reply.received());
    if (code == REPLY_BLOCK_OK) {
      console.write(".");
    } else if (code == REPLY_LOAD_COMPLETE) {
      console.write(" Download complete.\n");  // blocks that remain still go out
    } else if (isDownloadFailure(code)) {
      console.write(" Download failed: " + std::to_string(code) + "\n");
      return;
    } else {
      // "Uknown" stays: the console texts are the tool's interface, and scripts match them.
      console.write(" Uknown message reply: " + std::to_string(code) + "\n");
      return;
    }
  }
}

enum class ImageRead { kRead, kCannotOpen, kInvalidType, kReadError };

// Opened before the name is checked, so a missing file always reads as
// missing, whatever its name; its type is looked at once the name passes.
// The file is closed again before returning.
ImageRead readImage(const std::string& name, std::span<std::uint8_t> buffer, std::size_t& size) {
  if (name.find('\0') != std::string::npos) {
    return ImageRead::kCannotOpen;  // no such path can exist
  }
  const File file = openImageFile(name);
  if (!file) {
    return ImageRead::kCannotOpen;
  }
  if (!isImageName(name)) {
    return ImageRead::kInvalidType;
  }
  if (!isRegularFile(file.get())) {
    return ImageRead::kReadError;
  }
  // One read into a buffer one byte larger than the largest image: a read
  // that fills it has not met the end of the file.
  size = std::fread(buffer.data(), 1, buffer.size(), file.get());
  if (std::feof(file.get()) == 0 || std::ferror(file.get()) != 0) {
    return ImageRead::kReadError;
  }
  return ImageRead::kRead;
}

}  // namespace

void cmdLoad(Console& console) {
  const Console::Word name = console.readWord(FILE_NAME_LIMIT);
  if (name.kind == Console::Word::Kind::kEnd) {
    return;  // the shell sees the end of input next and ends the program
  }
  if (name.kind == Console::Word::Kind::kTooLong) {
    console.write("File name too long: " + name.text + "... (at most " +
                  std::to_string(FILE_NAME_LIMIT) + " characters)\n");
    return;
  }
  auto image = std::make_unique<std::array<std::uint8_t, IMAGE_LIMIT>>();
  std::size_t size = 0;
  switch (readImage(name.text, *image, size)) {
    case ImageRead::kCannotOpen:
      console.write("Can't open: " + name.text + "\n");
      return;
    case ImageRead::kInvalidType:
      console.write("Invalid file type: " + name.text + "\n");
      return;
    case ImageRead::kReadError:
      console.write("Error reading file: " + name.text + "\n");
      return;
    case ImageRead::kRead:
      uploadImage(console, std::span<const std::uint8_t>(image->data(), size));
      return;
  }
}

}  // namespace ktu
