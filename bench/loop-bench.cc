// Every receiver heard, uploaded at once by the one loop over the one
// socket, then each proved by its own report: what a campaign with every
// target at once does, without its command line. Listens the whole window,
// then adds every receiver heard; the proofs that come while others upload
// are taken as they come. Prints the phases' times, the median upload, the
// process's peak resident memory and its most threads, one "name value"
// a line. Run it on the test LAN (bench/loop-bench.sh).
//
//   loop-bench IMAGE LISTEN-MS [TIMEOUT-MS]
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "link/host-network.h"
#include "link/socket-endpoint.h"
#include "receiver/firmware-upload.h"
#include "receiver/protocol.h"
#include "site/report-watch.h"
#include "site/sightings.h"
#include "site/upload-loop.h"

namespace {

using Clock = std::chrono::steady_clock;

// A number from the process's own status file; none where there is none.
std::optional<long> statusField(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == name + ":") {
      long value = 0;
      status >> value;
      return value;
    }
    status.ignore(1 << 16, '\n');
  }
  return std::nullopt;
}

double seconds(Clock::duration span) {
  return std::chrono::duration<double>(span).count();
}

// The socket endpoint, timing the PC's own turnaround: from the moment a
// block's reply from a peer is read to the next send to that peer; and
// the cost of each broadcast to the thread that sends it.
class TimingEndpoint final : public ktu::Endpoint {
 public:
  explicit TimingEndpoint(ktu::Endpoint& inner) : inner_(inner) {}
  std::int32_t open(std::uint16_t port, std::int32_t timeoutMs) override {
    return inner_.open(port, timeoutMs);
  }
  std::int32_t setReceiveTimeout(std::int32_t milliseconds) override {
    return inner_.setReceiveTimeout(milliseconds);
  }
  std::int32_t receive(ktu::Datagram& record) override {
    const std::int32_t result = inner_.receive(record);
    if (!ktu::isSocketError(result)) {
      noteRead(record);
    }
    return result;
  }
  int discardQueued() override { return inner_.discardQueued(); }
  int discardQueuedShowing(const std::function<void(const ktu::Datagram&)>& dropped) override {
    return inner_.discardQueuedShowing([&](const ktu::Datagram& queued) {
      noteRead(queued);
      dropped(queued);
    });
  }
  std::optional<ktu::SendPath> sendPathOf(const ktu::Datagram& received) override {
    return inner_.sendPathOf(received);
  }
  std::int32_t send(const ktu::Datagram& record, const ktu::SendPath& path) override {
    if (const auto found = read_.find(record.peerAddress); found != read_.end()) {
      turns_.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - found->second).count());
      read_.erase(found);
    }
    return inner_.send(record, path);
  }
  std::int32_t broadcast(const ktu::Datagram& record, const ktu::SendPath& path) override {
    const Clock::time_point before = Clock::now();
    const std::int32_t result = inner_.broadcast(record, path);
    broadcasts_.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
    return result;
  }

  static std::string shown(std::vector<double> values) {
    if (values.empty()) {
      return "none";
    }
    std::sort(values.begin(), values.end());
    const auto at = [&values](double share) {
      return values[std::min(values.size() - 1,
                             static_cast<std::size_t>(share * static_cast<double>(values.size())))];
    };
    return "median " + std::to_string(at(0.5)) + " ms, p99 " + std::to_string(at(0.99)) +
           " ms, most " + std::to_string(values.back()) + " ms";
  }
  [[nodiscard]] const std::vector<double>& turns() const { return turns_; }
  // A block's reply; a report says nothing of when the next block is due.
  void noteRead(const ktu::Datagram& datagram) {
    if (datagram.peerPort == ktu::PORT_LOAD_BLOCK) {
      read_[datagram.peerAddress] = Clock::now();
    }
  }
  [[nodiscard]] const std::vector<double>& broadcasts() const { return broadcasts_; }

 private:
  ktu::Endpoint& inner_;
  std::map<ktu::Ipv4Address, Clock::time_point> read_;
  std::vector<double> turns_;
  std::vector<double> broadcasts_;
};

// Each upload's span from its first attempt's start to its last block's
// reply, and the process's threads whenever a block is answered.
class BenchEvents final : public ktu::UploadLoopEvents {
 public:
  explicit BenchEvents(ktu::ReportWatch& watch) : watch_(watch) {}

  void attemptStarted(std::size_t upload, std::size_t /*blocks*/, Clock::time_point now) override {
    started_.try_emplace(upload, now);
    if (started_.size() == 1 || started_.size() % 64 == 0) {
      sampleThreads();
    }
  }
  void blockAnswered(std::size_t upload, std::size_t /*answered*/, Clock::time_point now) override {
    answered_[upload] = now;
    if (++blocks_ % 1024 == 0) {
      sampleThreads();
    }
  }
  void attemptEnded(std::size_t /*upload*/, const ktu::LoopAttempt& attempt, bool again) override {
    if (again) {
      ++again_;
    }
    if (attempt.end == ktu::LoopAttempt::End::kOutOfStep) {
      ++outOfStep_;
    }
  }
  bool stopAsked(std::size_t /*upload*/) override { return false; }
  void heard(const ktu::Datagram& datagram) override { watch_.take(datagram); }

  [[nodiscard]] std::vector<double> uploads() const {
    std::vector<double> spans;
    for (const auto& [upload, start] : started_) {
      if (const auto last = answered_.find(upload); last != answered_.end()) {
        spans.push_back(seconds(last->second - start));
      }
    }
    std::sort(spans.begin(), spans.end());
    return spans;
  }
  [[nodiscard]] Clock::time_point lastStart() const {
    Clock::time_point last{};
    for (const auto& [upload, start] : started_) {
      last = std::max(last, start);
    }
    return last;
  }
  [[nodiscard]] long mostThreads() const { return mostThreads_; }
  [[nodiscard]] std::size_t again() const { return again_; }
  [[nodiscard]] std::size_t outOfStep() const { return outOfStep_; }
  void sampleThreads() {
    mostThreads_ = std::max(mostThreads_, statusField("Threads").value_or(0));
  }

 private:
  ktu::ReportWatch& watch_;
  std::map<std::size_t, Clock::time_point> started_;
  std::map<std::size_t, Clock::time_point> answered_;
  std::size_t blocks_ = 0;
  std::size_t again_ = 0;
  std::size_t outOfStep_ = 0;
  long mostThreads_ = 0;
};

// Whether the watch settles the proof: its own report by the deadline, or
// another MAC's from its address since its turn.
bool settled(const ktu::ReportWatch& watch, const ktu::PendingProof& proof, bool& proved) {
  if (!watch.othersFrom(proof.address, proof.mac, proof.turn).empty()) {
    proved = false;
    return true;
  }
  if (const auto own = watch.proofOf(proof.mac, proof.address);
      own && own->taken <= proof.deadline) {
    proved = true;
    return true;
  }
  proved = false;
  return Clock::now() >= proof.deadline;
}

// Awaits the proofs still out, the loop passing what the socket brings to
// the watch. Returns how many were proved; those that were not count in
// `failed`.
std::size_t awaitProofs(ktu::UploadLoop& loop, const ktu::ReportWatch& watch,
                        std::vector<ktu::PendingProof> proofs, std::size_t& failed) {
  std::size_t proved = 0;
  for (;;) {
    std::erase_if(proofs, [&](const ktu::PendingProof& proof) {
      bool own = false;
      if (!settled(watch, proof, own)) {
        return false;
      }
      (own ? proved : failed) += 1;
      return true;
    });
    if (proofs.empty()) {
      return proved;
    }
    static_cast<void>(loop.step(std::chrono::milliseconds(50)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fputs("usage: loop-bench IMAGE LISTEN-MS [TIMEOUT-MS]\n", stderr);
    return 2;
  }
  const Clock::time_point began = Clock::now();
  std::vector<std::uint8_t> image(ktu::IMAGE_LIMIT);
  std::size_t size = 0;
  if (ktu::readImage(argv[1], image, size) != ktu::ImageRead::kRead) {
    std::fprintf(stderr, "loop-bench: cannot read %s\n", argv[1]);
    return 2;
  }
  image.resize(size);
  const std::chrono::milliseconds listen(std::stol(argv[2]));
  const std::int32_t timeoutMs = argc == 4 ? static_cast<std::int32_t>(std::stol(argv[3])) : 10000;

  ktu::SocketEndpoint socket;
  TimingEndpoint endpoint(socket);
  if (const std::int32_t error = endpoint.open(ktu::TOOL_PORT, 1000); error != 0) {
    std::fprintf(stderr, "loop-bench: cannot open port %u: %d\n", ktu::TOOL_PORT, error);
    return 1;
  }
  ktu::ReportWatch watch;
  ktu::Sightings heard(ktu::hostInterfaces());
  ktu::listenForReports(
      endpoint, listen, heard,
      [&watch](const ktu::Sighting&, ktu::SightingChange, const ktu::Datagram& report) {
        watch.take(report);
        return false;
      });
  const Clock::time_point listened = Clock::now();

  BenchEvents events(watch);
  ktu::UploadLoopSetup setup{endpoint, image, timeoutMs, 1, std::chrono::seconds(10), &watch, {}};
  ktu::UploadLoop loop(setup, events);
  const auto seed = static_cast<std::uint32_t>(std::time(nullptr));
  std::size_t index = 0;
  for (const ktu::Sighting& target : heard.all()) {
    static_cast<void>(loop.add(index, target, seed + static_cast<std::uint32_t>(index)));
    ++index;
  }
  std::vector<ktu::PendingProof> proofs;
  std::size_t failed = 0;
  while (loop.uploading() > 0) {
    for (const ktu::LoopUploadEnd& end : loop.step(std::chrono::milliseconds(50))) {
      if (end.proof) {
        proofs.push_back(*end.proof);
      } else {
        ++failed;
      }
    }
  }
  const Clock::time_point uploaded = Clock::now();
  events.sampleThreads();

  const std::size_t proved = awaitProofs(loop, watch, std::move(proofs), failed);
  const Clock::time_point ended = Clock::now();

  const std::vector<double> spans = events.uploads();
  const double median = spans.empty() ? 0.0 : spans[spans.size() / 2];
  std::printf("receivers %zu\n", heard.all().size());
  std::printf("proved %zu\n", proved);
  std::printf("failed %zu\n", failed);
  std::printf("attempts_again %zu\n", events.again());
  std::printf("out_of_step %zu\n", events.outOfStep());
  std::printf("listen_s %.3f\n", seconds(listened - began));
  std::printf("uploads_s %.3f\n", seconds(uploaded - listened));
  std::printf("proofs_s %.3f\n", seconds(ended - uploaded));
  std::printf("wall_s %.3f\n", seconds(ended - began));
  std::printf("median_upload_s %.3f\n", median);
  std::printf("last_start_s %.3f\n", seconds(events.lastStart() - listened));
  std::printf("longest_upload_s %.3f\n", spans.empty() ? 0.0 : spans.back());
  std::printf("replies %llu\n", static_cast<unsigned long long>(loop.counts().replies));
  std::printf("heard %llu\n", static_cast<unsigned long long>(loop.counts().heard));
  std::printf("pc_turnaround %s\n", TimingEndpoint::shown(endpoint.turns()).c_str());
  std::printf("selection_send %s\n", TimingEndpoint::shown(endpoint.broadcasts()).c_str());
  std::printf("peak_rss_kb %ld\n", statusField("VmHWM").value_or(-1));
  std::printf("most_threads %ld\n", events.mostThreads());
  return failed == 0 && proved == heard.all().size() ? 0 : 1;
}
