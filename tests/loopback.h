// Loopback TCP ports for the tests, on Linux and on Windows: one nobody listens on (a
// connection there is refused at once) and one that is listened on and never answered.
#pragma once

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace pliv::testing {

class LoopbackSocket {
public:
    // Bound to a free loopback port; listening when `listen` is set.
    explicit LoopbackSocket(bool listen)
    {
#if defined(_WIN32)
        WSADATA started;
        WSAStartup(MAKEWORD(2, 2), &started);
#endif
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(socket_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && (!listen || ::listen(socket_, 4) == 0) &&
            ::getsockname(socket_, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~LoopbackSocket()
    {
#if defined(_WIN32)
        ::closesocket(socket_);
        WSACleanup();
#else
        ::close(socket_);
#endif
    }
    LoopbackSocket(const LoopbackSocket &) = delete;
    LoopbackSocket &operator=(const LoopbackSocket &) = delete;

    // 0 when the port could not be had.
    int port() const { return port_; }

private:
#if defined(_WIN32)
    SOCKET socket_;
#else
    int socket_;
#endif
    int port_ = 0;
};

// A loopback port nobody listens on (bound for a moment, then let go).
inline int closedLoopbackPort() { return LoopbackSocket(false).port(); }

} // namespace pliv::testing
