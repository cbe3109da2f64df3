/*
 * Waits on a child's event stream for the first output chunk the regex finds, returning the match
 * and its groups. It throws with all output gathered so far when the deadline passes or the child
 * ends first.
 */
#include "support/child_lines.hpp"

#include <stdexcept>

namespace zorv::test {

std::vector<std::string> await_line(platform::ChildEvents& events, const std::regex& pattern,
                                    std::chrono::seconds timeout, const std::string& what) {
    std::string log;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || events.finished())
            throw std::runtime_error(what + " did not start:\n" + log);
        auto event = events.next_for(left);
        if (!event) continue;
        log += event->data;
        std::smatch match;
        // The regex runs on each event's data alone, so a match split across two events is not
        // found; only `log` joins them.
        if (std::regex_search(event->data, match, pattern)) return {match.begin(), match.end()};
    }
}

}  // namespace zorv::test
