// --trace: an Endpoint in front of another that writes every datagram sent
// and received to a stream, and passes every call on unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "link/endpoint.h"

namespace ktu::fleet {

class TracingEndpoint final : public Endpoint {
 public:
  // Takes each line whole, its line end included.
  using LineWriter = std::function<void(std::string_view line)>;

  // Both are the caller's and must outlive this.
  TracingEndpoint(Endpoint& traced, std::ostream& out)
      : traced_(traced), write_([&out](std::string_view line) { out << line << std::flush; }) {}
  // Lines through `write`, which may be called from several threads at
  // once: a shared socket is read on one thread and sent on by others.
  TracingEndpoint(Endpoint& traced, LineWriter write) : traced_(traced), write_(std::move(write)) {}

  std::int32_t open(std::uint16_t localPort, std::int32_t receiveTimeoutMs) override;
  std::int32_t setReceiveTimeout(std::int32_t milliseconds) override;
  std::int32_t receive(Datagram& record) override;
  // As receive, but a time-out writes nothing: nobody waited for a reply.
  std::int32_t poll(Datagram& record) override;
  // The datagrams dropped here are not read one by one: one line says how
  // many went.
  int discardQueued() override;
  int discardQueuedShowing(const std::function<void(const Datagram&)>& dropped) override;
  std::optional<SendPath> sendPathOf(const Datagram& received) override;
  std::int32_t send(const Datagram& record, const SendPath& path) override;
  std::int32_t broadcast(const Datagram& record, const SendPath& path) override;

 private:
  void traceReceive(const Datagram& record, std::int32_t result);
  void traceSend(const Datagram& record, const char* destination, const SendPath& path,
                 std::int32_t result);
  Endpoint& traced_;
  LineWriter write_;
  std::uint16_t localPort_ = 0;
};

}  // namespace ktu::fleet
