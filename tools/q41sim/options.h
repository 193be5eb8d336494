// What the simulated receiver is and which faults it plays, from the
// command line.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "receiver/protocol.h"

namespace q41sim {

// The request ports the receiver listens on.
inline constexpr std::array<std::uint16_t, 7> kRequestPorts{
    ktu::PORT_SET_MAC, ktu::PORT_LOAD_BLOCK, ktu::PORT_ERASE,       ktu::PORT_RUN,
    ktu::PORT_SELECT,  ktu::PORT_SET_IP,     ktu::PORT_ERASE_CONFIG};

// Whose IP stack the receiver's sockets belong to.
enum class StackKind : std::uint8_t { kLinux, kLwip };

struct Options {
  // Identity and state.
  std::string bootloaderVersion = "BL 1.04";
  std::string applicationVersion = "APP 3.2.1";  // empty: none installed
  std::string loadedVersion = "APP uploaded";    // after an upload completes
  ktu::MacAddress mac{0x00, 0x0a, 0xb5, 0x00, 0x00, 0x01};
  std::array<std::uint8_t, 3> macPrefix{0x00, 0x0a, 0xb5};
  bool macLocked = false;
  bool keepAddress = false;
  bool moveAfterAnswer = false;  // set-IP answers from the old address first
  // On SIGUSR1, a move to this address that nobody asked for.
  std::optional<ktu::Ipv4Address> moveOnSignal;
  ktu::Ipv4Address ip{10, 77, 0, 10};
  std::string interfaceName = "eth0";  // with lwIP, its TAP device
  unsigned prefixLength = 24;
  std::uint16_t downloadStatus = 0;

  // Status broadcasts.
  std::chrono::milliseconds interval{1000};
  std::optional<std::uint64_t> statusCount;  // none: for as long as it runs
  bool statusSequence = false;
  bool lenientSequence = false;  // firmware blocks: take what does not continue

  std::string imageFile;  // empty: the image is kept in memory only
  // Where each image is written once its last block is taken, as N.bin
  // counting from 1; empty: nowhere.
  std::string imagesFolder;

  // Faults.
  std::set<std::uint16_t> silentPorts;
  std::map<std::uint16_t, std::vector<std::uint16_t>> scriptedReplies;
  std::chrono::milliseconds delay{0};
  std::optional<std::uint64_t> silentAfterBlocks;
  std::optional<std::uint16_t> replyFromPort;
  std::optional<ktu::Ipv4Address> replyFromAddress;
  std::uint64_t burst = 0;
  bool oversized = false;
  std::optional<std::uint64_t> oversizedAtBlock;  // counted from 1
  std::optional<std::uint64_t> silentAtBlock;     // counted from 1
  std::uint64_t lateBlock = 0;                    // counted from 1; 0: none
  std::chrono::milliseconds lateDelay{0};
  std::set<std::uint16_t> emptyReplyPorts;
  bool duplicateReplies = false;

  // Last, where they fit the padding: whose sockets, whether the
  // receiver has no address yet (ip 0.0.0.0), its reports leaving by
  // interfaceName from 0.0.0.0, whether it obeys a set-IP without having
  // been selected, and whether it takes firmware blocks only when selected.
  StackKind stack = StackKind::kLinux;
  bool unconfigured = false;
  bool ignoreSelection = false;
  bool loadNeedsSelection = false;

  bool operator==(const Options&) const = default;
};

struct ParsedOptions {
  std::optional<Options> options;  // none: see `error`, or help was asked for
  bool help = false;
  std::string error;
};

// Strict: unknown options, missing or malformed values and stray arguments
// are errors. Values follow as the next argument or after '='.
ParsedOptions parseOptions(std::span<const std::string_view> arguments);

std::string_view usageText();

}  // namespace q41sim
