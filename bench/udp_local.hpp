#pragma once
// O socket dos pares RTP crus dos benchmarks.

#include <cstdint>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace brivo::bench {

/// Um socket UDP em 127.0.0.1 numa porta livre, com leitura que desiste em 100 ms.
inline int abrir_udp_local(std::uint16_t& porta) {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    porta = ntohs(a.sin_port);
    timeval t{0, 100'000};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    return s;
}

}  // namespace brivo::bench
