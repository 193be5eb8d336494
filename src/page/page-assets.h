// The page and its parts, built into the program: nothing is read from
// the disk or fetched from elsewhere.
#pragma once

#include <string_view>

namespace ktu::page {

std::string_view pageHtml();
std::string_view pageScript();
std::string_view pageStyle();

}  // namespace ktu::page
