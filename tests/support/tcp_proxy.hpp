#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// A loopback TCP proxy in front of a server, for tests of a link that breaks in the middle of a transfer. It
// forwards every connection it accepts to the server's port and counts what goes towards the server. On
// demand it cuts every connection (a reset on both sides) and turns new ones away, or stops forwarding in
// both directions with the connections left open (a link gone silent); either at once, or exactly when a
// given number of bytes has gone towards the server, so that a transfer breaks in its middle however fast or
// slow the machine is.
namespace zorv::test {

class TcpProxy {
  public:
    // Listens on a free loopback port; each connection goes to 127.0.0.1:`target_port`.
    explicit TcpProxy(int target_port);
    ~TcpProxy();
    TcpProxy(const TcpProxy&) = delete;
    TcpProxy& operator=(const TcpProxy&) = delete;

    int port() const { return port_; }
    // Bytes forwarded towards the server so far, over every connection.
    std::uint64_t forwarded() const;

    // Resets every connection and turns new ones away (reset at once) until restore().
    void cut();
    // cut(), once `bytes` more have gone towards the server over one connection (when several send at that
    // moment, a few more may pass on the others).
    void cut_after(std::uint64_t bytes);
    // Once `bytes` more have gone towards the server (as above), nothing moves in either direction on any
    // connection (they stay open, and new ones are let in, and stalled alike) until restore().
    void hold_after(std::uint64_t bytes);
    // Waits until a cut or hold asked for with cut_after or hold_after has happened; false after `limit`.
    bool wait_tripped(std::chrono::milliseconds limit);
    // Forwarding goes on and new connections are let through again.
    void restore();

  private:
    struct Connection;
    enum class Trip { None, Cut, Hold };

    void arm(Trip trip, std::uint64_t bytes);
    void trip_locked();
    void accept_loop();
    void pump(std::shared_ptr<Connection> connection, bool towards_server);
    void cut_locked();

    int listener_ = -1;
    int port_ = 0;
    int target_port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool refusing_ = false;
    bool holding_ = false;
    Trip armed_ = Trip::None;
    std::uint64_t budget_ = 0;  // bytes towards the server before the armed trip
    bool tripped_ = false;
    std::uint64_t forwarded_ = 0;
    std::vector<std::shared_ptr<Connection>> connections_;
    std::vector<std::thread> pumps_;
    std::thread acceptor_;
};

}  // namespace zorv::test
