#pragma once

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "platform/child_process.hpp"

namespace zorv::test {

// Reads a child's output until a line matches `pattern` and gives the match's groups (0: the whole match).
// Throws, with everything the child printed, when it ends or `timeout` passes first.
std::vector<std::string> await_line(platform::ChildEvents& events, const std::regex& pattern,
                                    std::chrono::seconds timeout, const std::string& what);

}  // namespace zorv::test
