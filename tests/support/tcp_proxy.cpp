/*
 * A loopback TCP relay for tests, with fault injection. The constructor listens on a free loopback
 * port, and an acceptor thread connects each client to the target port. Each connection then gets
 * two pump threads, one copying bytes in each direction. All control state (refusing_, holding_,
 * armed_, budget_, tripped_, forwarded_, connections_, pumps_) lives under mutex_, and changed_
 * wakes pumps held back and callers of wait_tripped. After cut_after or hold_after, bytes sent
 * toward the server use up a budget. When it runs out, the proxy either cuts every connection and
 * refuses new ones, or holds every pump until restore.
 */
#include "support/tcp_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace zorv::test {
namespace {

// Throws std::system_error carrying errno when no socket can be made, so callers never see a
// negative descriptor.
int loopback_socket() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::system_error(errno, std::system_category(), "proxy socket");
    return fd;
}

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

// Closing with a zero linger resets the connection instead of ending it in order.
void reset_on_close(int fd) {
    const linger abort_on_close{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
}

// Loops over partial sends and retries on EINTR. MSG_NOSIGNAL makes a write to a reset peer fail
// with an error instead of raising SIGPIPE. Returns false on any error or zero-length send.
bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

}  // namespace

// One proxied connection: its two sockets, closed when both pumps are done with them.
struct TcpProxy::Connection {
    Connection(int client, int server) : client(client), server(server) {}
    ~Connection() {
        ::close(client);
        ::close(server);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Ends both sides at once: their pumps' reads and writes return, and the close resets.
    void cut() {
        // exchange lets only the first caller act, so the destructor and cut_locked may both reach
        // the same connection.
        if (dead.exchange(true)) return;
        reset_on_close(client);
        reset_on_close(server);
        ::shutdown(client, SHUT_RDWR);
        ::shutdown(server, SHUT_RDWR);
    }

    const int client;
    const int server;
    std::atomic<bool> dead{false};
    // Pumps still running on it; the last one to end takes it off the proxy's list.
    std::atomic<int> pumps{2};
};

// Binding port 0 lets the kernel choose a free port, which getsockname then reads back. The
// acceptor thread starts only after port_ is set.
TcpProxy::TcpProxy(int target_port) : target_port_(target_port) {
    listener_ = loopback_socket();
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::listen(listener_, 64) != 0) {
        const int error = errno;
        ::close(listener_);
        throw std::system_error(error, std::system_category(), "proxy listener");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

// Order matters here. Cutting wakes the pumps' recv, and the notify releases held pumps through
// stopping_. The listener shutdown wakes accept. The acceptor is joined before pumps_ is swapped
// out, so no pump thread can be added after the swap.
TcpProxy::~TcpProxy() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (const auto& connection : connections_) connection->cut();
    }
    changed_.notify_all();
    // Wakes the accept; no connection is taken after this.
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    std::vector<std::thread> pumps;
    {
        std::lock_guard lock(mutex_);
        pumps.swap(pumps_);
    }
    for (std::thread& pump : pumps) pump.join();
}

std::uint64_t TcpProxy::forwarded() const {
    std::lock_guard lock(mutex_);
    return forwarded_;
}

void TcpProxy::cut() {
    {
        std::lock_guard lock(mutex_);
        cut_locked();
    }
    changed_.notify_all();
}

// refusing_ stays set until restore. The later std::erase in each pump finds nothing here, which
// is harmless.
void TcpProxy::cut_locked() {
    refusing_ = true;
    for (const auto& connection : connections_) connection->cut();
    connections_.clear();
}

void TcpProxy::cut_after(std::uint64_t bytes) {
    arm(Trip::Cut, bytes);
}

void TcpProxy::hold_after(std::uint64_t bytes) {
    arm(Trip::Hold, bytes);
}

// Resets tripped_ for a new wait. With bytes 0, the trip happens at once. Example: cut_after(100)
// caps the next client recv at 100 bytes. After 60 bytes pass, 40 remain, and the next recv takes
// at most 40.
void TcpProxy::arm(Trip trip, std::uint64_t bytes) {
    {
        std::lock_guard lock(mutex_);
        armed_ = trip;
        budget_ = bytes;
        tripped_ = false;
        if (bytes == 0) trip_locked();
    }
    changed_.notify_all();
}

// Clearing armed_ stops further bytes from being counted or capped.
void TcpProxy::trip_locked() {
    if (armed_ == Trip::Cut) cut_locked();
    if (armed_ == Trip::Hold) holding_ = true;
    armed_ = Trip::None;
    tripped_ = true;
}

// Returns false when the limit passes without a trip. A trip that happened before the call returns
// true at once.
bool TcpProxy::wait_tripped(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return tripped_; });
}

// Connections already cut stay cut, and tripped_ is left as it is.
void TcpProxy::restore() {
    {
        std::lock_guard lock(mutex_);
        refusing_ = false;
        holding_ = false;
        armed_ = Trip::None;
    }
    changed_.notify_all();
}

void TcpProxy::accept_loop() {
    for (;;) {
        // Fails once the destructor shuts the listener down, which ends the loop.
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // the listener was shut down
        }
        // The mutex is held through the connect, so a cut or the destructor cannot slip in between
        // the check and registration.
        std::lock_guard lock(mutex_);
        if (stopping_ || refusing_) {
            reset_on_close(client);
            ::close(client);
            if (stopping_) return;
            continue;
        }
        const int server = loopback_socket();
        const sockaddr_in target = loopback(target_port_);
        if (::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
            reset_on_close(client);
            ::close(client);
            ::close(server);
            continue;
        }
        auto connection = std::make_shared<Connection>(client, server);
        connections_.push_back(connection);
        // Both pumps share the Connection through shared_ptr. Its sockets close when the list and
        // both pumps have let it go.
        pumps_.emplace_back([this, connection] { pump(connection, true); });
        pumps_.emplace_back([this, connection] { pump(connection, false); });
    }
}

void TcpProxy::pump(std::shared_ptr<Connection> connection, bool towards_server) {
    const int from = towards_server ? connection->client : connection->server;
    const int to = towards_server ? connection->server : connection->client;
    char buffer[16384];
    for (;;) {
        // Only the client-to-server direction is capped by the budget, so a trip lands on the
        // exact byte count for a single connection.
        std::size_t want = sizeof buffer;
        if (towards_server) {
            std::lock_guard lock(mutex_);
            if (armed_ != Trip::None) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, budget_));
        }
        const ssize_t got = ::recv(from, buffer, want, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        {
            std::unique_lock lock(mutex_);
            // While holding_, received bytes wait here unsent. A cut or the destructor releases
            // them.
            changed_.wait(lock, [&] { return !holding_ || connection->dead || stopping_; });
        }
        if (connection->dead || !send_all(to, buffer, static_cast<std::size_t>(got))) break;
        if (!towards_server) continue;
        bool tripped = false;
        {
            std::lock_guard lock(mutex_);
            forwarded_ += static_cast<std::uint64_t>(got);
            if (armed_ != Trip::None) {
                // min keeps the budget from wrapping below zero when concurrent connections or a
                // new arm changed it after this pump's recv.
                budget_ -= std::min<std::uint64_t>(budget_, static_cast<std::uint64_t>(got));
                if (budget_ == 0) {
                    trip_locked();
                    tripped = true;
                }
            }
        }
        if (tripped) changed_.notify_all();
    }
    // The other direction ends in order (a half close), unless the connection was cut.
    if (!connection->dead) ::shutdown(to, SHUT_WR);
    // fetch_sub returns the previous count, so 1 means this is the last pump.
    if (connection->pumps.fetch_sub(1) == 1) {
        std::lock_guard lock(mutex_);
        std::erase(connections_, connection);
    }
}

}  // namespace zorv::test
