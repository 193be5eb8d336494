// The demultiplexer's cost per datagram: block exchanges on the loopback
// interface, each a 1030-byte block out and a 12-byte reply back, made with
// the plain exchange on a socket endpoint and then the same way over a
// conversation of a demultiplexer on such an endpoint. Rounds alternate, so
// both sides meet the same machine. A peer thread answers every block at
// once. Run it in a private network namespace (tests/netns-run.sh).
//
//   demux-bench [EXCHANGES-A-ROUND] [ROUNDS]
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "link/conversations.h"
#include "link/exchange.h"
#include "link/socket-endpoint.h"
#include "link/udp-socket.h"
#include "receiver/protocol.h"

namespace {

using Clock = std::chrono::steady_clock;

// Answers every block on the load port with 8000 until stopped.
void answerBlocks(const std::stop_token& stop, ktu::UdpSocket& peer) {
  std::array<std::uint8_t, ktu::MAX_PAYLOAD> buffer{};
  std::array<std::uint8_t, 12> reply{};
  ktu::writeWord(reply, 0, ktu::REPLY_BLOCK_OK);
  while (!stop.stop_requested()) {
    const auto got = peer.receiveFrom(buffer);
    if (!ktu::isSocketError(got.result)) {
      static_cast<void>(peer.sendTo(reply, "127.0.0.1", ktu::TOOL_PORT));
    }
  }
}

// Microseconds per exchange of `count` blocks on `endpoint`; 0 when one
// failed.
double exchangeMicroseconds(ktu::Endpoint& endpoint, int count) {
  ktu::Datagram request;
  ktu::Datagram reply;
  ktu::SendPath path;
  std::array<std::uint8_t, ktu::BLOCK_SIZE> data{};
  const auto length =
      static_cast<std::int32_t>(ktu::writeFirmwareBlock(request.payload, 1, 0, data));
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < count; ++i) {
    if (!ktu::exchangeRequest(endpoint, reply, request, ktu::Ipv4Address{127, 0, 0, 1}, path,
                              ktu::PORT_LOAD_BLOCK, length)
             .accepted()) {
      return 0;
    }
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  if (count <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: demux-bench [EXCHANGES-A-ROUND] [ROUNDS]\n");
    return 2;
  }
  ktu::UdpSocket peer;
  if (peer.openBound(ktu::PORT_LOAD_BLOCK, "127.0.0.1") != 0 || peer.setReceiveTimeout(100) != 0 ||
      peer.setBlocking() != 0) {
    std::fprintf(stderr, "demux-bench: cannot bind the peer on 127.0.0.1:%u\n",
                 ktu::PORT_LOAD_BLOCK);
    return 1;
  }
  std::jthread answering([&](const std::stop_token& stop) { answerBlocks(stop, peer); });

  std::vector<double> plain;
  std::vector<double> conversation;
  for (int round = 0; round < rounds; ++round) {
    {
      ktu::SocketEndpoint endpoint;
      if (endpoint.open(ktu::TOOL_PORT, 2000) != 0) {
        std::fprintf(stderr, "demux-bench: cannot open port %u\n", ktu::TOOL_PORT);
        return 1;
      }
      plain.push_back(exchangeMicroseconds(endpoint, count));
    }
    {
      ktu::SocketEndpoint endpoint;
      ktu::Demultiplexer demux(endpoint);
      if (demux.open(ktu::TOOL_PORT) != 0) {
        std::fprintf(stderr, "demux-bench: cannot open port %u\n", ktu::TOOL_PORT);
        return 1;
      }
      const std::unique_ptr<ktu::Conversation> peerConversation =
          demux.conversationWith(ktu::Ipv4Address{127, 0, 0, 1});
      static_cast<void>(peerConversation->open(ktu::TOOL_PORT, 2000));
      conversation.push_back(exchangeMicroseconds(*peerConversation, count));
    }
    if (plain.back() == 0 || conversation.back() == 0) {
      std::fprintf(stderr, "demux-bench: an exchange went unanswered in round %d\n", round + 1);
      return 1;
    }
  }
  const double plainMedian = median(plain);
  const double conversationMedian = median(conversation);
  std::printf("block exchanges on loopback, %d a round, median of %d rounds:\n", count, rounds);
  std::printf("  plain exchange        %.2f us an exchange\n", plainMedian);
  std::printf("  over a conversation   %.2f us an exchange\n", conversationMedian);
  std::printf("  the demultiplexer     %+.2f us a reply (ratio %.3f)\n",
              conversationMedian - plainMedian, conversationMedian / plainMedian);
  return 0;
}
