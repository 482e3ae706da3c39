// The few socket calls of the raw HTTP client, one file per system (BSD
// sockets on Linux, Winsock on Windows). A socket is an integer: a descriptor
// on Linux, a SOCKET on Windows; -1 is none.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orv::testing::raw {

// A connected TCP socket to `addr` ("127.0.0.1:PORT"), or -1.
std::intptr_t Connect(const std::string& addr);
void Close(std::intptr_t socket);
// Bytes sent, or 0 or less when the peer takes no more.
long Send(std::intptr_t socket, std::string_view data);
// Waits up to `timeout` for data: the bytes read into `buf`, 0 when the peer
// closed or the socket failed, -1 when nothing arrived in time.
long Receive(std::intptr_t socket, char* buf, size_t size, std::chrono::milliseconds timeout);

}  // namespace orv::testing::raw
