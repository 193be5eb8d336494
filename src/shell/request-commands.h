// The console command that sends each request of request-table.h: a new
// row fails to build here until it has one.
#pragma once

#include <string_view>

#include "receiver/request-table.h"

namespace ktu {

constexpr std::string_view shellWordOf(Request request) {
  switch (request) {
    case Request::kErase:
      return "erase";
    case Request::kEraseConfig:
      return "eraseconfig";
    case Request::kRun:
      return "run";
    case Request::kSetMac:
      return "mac";
    case Request::kSetIp:
      return "ip";
    case Request::kLoadBlock:
      return "load";
  }
  return "";
}

}  // namespace ktu
