// The baseline for the upload benchmark: the same 64 exchanges as ktu's
// load, with bare sendto and recvfrom and nothing else per block.
//
//   bare-upload RECEIVER-ADDRESS IMAGE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "receiver/protocol.h"

// Holds the whole image in memory and sends it block by block from the tool port to the load port,
// waiting for one datagram after each send. Exits with 2 on wrong usage and 1 when the socket
// setup or a receive fails.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bare-upload RECEIVER-ADDRESS IMAGE\n");
    return 2;
  }
  std::ifstream file(argv[2], std::ios::binary);
  const std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(file)),
                                        std::istreambuf_iterator<char>());
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(ktu::TOOL_PORT);
  sockaddr_in receiver{};
  receiver.sin_family = AF_INET;
  receiver.sin_port = htons(ktu::PORT_LOAD_BLOCK);
  // The tests run left to right, so a failed socket stops the chain before bind sees a negative
  // descriptor.
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::inet_pton(AF_INET, argv[1], &receiver.sin_addr) != 1) {
    std::perror("bare-upload");
    return 1;
  }
  std::array<std::uint8_t, ktu::MAX_BLOCK_PAYLOAD> block{};
  std::array<std::uint8_t, 1500> reply{};
  std::uint16_t sequence = 0;
  for (std::size_t offset = 0; offset < image.size(); offset += ktu::BLOCK_SIZE, ++sequence) {
    // The last block may be short: with 1024-byte blocks, a 2500-byte image goes out as 1024, 1024
    // and 452 bytes.
    const auto data =
        std::span(image).subspan(offset, std::min(ktu::BLOCK_SIZE, image.size() - offset));
    // The buffer is reused, so only this returned length keeps a short last block from carrying
    // the previous block's tail.
    const std::size_t length = ktu::writeFirmwareBlock(block, 1234, sequence, data);
    ::sendto(fd, block.data(), length, 0, reinterpret_cast<const sockaddr*>(&receiver),
             sizeof receiver);
    if (::recvfrom(fd, reply.data(), reply.size(), 0, nullptr, nullptr) < 0) {
      std::perror("bare-upload: recvfrom");
      return 1;
    }
  }
  ::close(fd);
  return 0;
}
