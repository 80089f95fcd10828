// The socket layer's receive loop and the frame's wait on the socket: each datagram
// read goes to the server's route when a server takes it, otherwise to the client's.
// May call: the socket layer, the message buffers, printing, the packet routes and
// select through the system call table.
#include <sys/select.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "net/msg.h"
#include "net/udp_socket.h"
#include "net/netchan.h"
#include "dispatch_internal.h"
#include "socket_internal.h"
#include "system/os_calls.h"

namespace {

struct receiveState_t {
  // One byte more than the largest message, so that a datagram filling the buffer
  // shows that it was cut.
  uint8_t buffer[MAX_MSGLEN + 1];
};

receiveState_t receiving;

// net_dropsim's share of received datagrams is thrown away, for testing.
bool simulateDrop() {
  const float percent = netDropSimulation();
  if (!(percent > 0.0f) || percent > 100.0f) {
    return false;
  }
  // Worked out in double: in float, 100% would round up past the int32 range.
  const auto threshold = static_cast<int32_t>(static_cast<double>(percent) * 2147483647.0 / 100.0);
  return std::rand() < threshold;
}

}  // namespace

void NET_ProcessIncomingPackets(const fd_set* ready) {
  for (int32_t read = 0; read < NET_MAX_PACKETS_PER_PASS; ++read) {
    msg_t msg;
    MSG_InitBuffer(&msg, receiving.buffer, sizeof(receiving.buffer));
    netAddress_t from;
    const netReceive_t result = NET_GetPacket(&from, &msg, ready);
    if (result == NET_RECEIVE_NONE) {
      return;
    }
    // A refused datagram costs only itself: the ones behind it are still read.
    if (result == NET_RECEIVE_REFUSED || simulateDrop()) {
      continue;
    }
    netRouteDatagram(&from, &msg);
  }
}

void NET_WaitForPackets(int32_t msec) { NET_WaitForPacketsUsec(static_cast<int64_t>(msec) * 1000); }

void NET_WaitForPacketsUsec(int64_t usec) {
  if (usec < 0) {
    usec = 0;
  }
  const int32_t descriptor = netIpSocket();
  fd_set ready;
  FD_ZERO(&ready);
  int32_t highest = -1;
  if (descriptor != -1 && descriptor < FD_SETSIZE) {
    FD_SET(descriptor, &ready);
    highest = descriptor;
  }
  timeval timeout{};
  timeout.tv_sec = static_cast<time_t>(usec / 1000000);
  timeout.tv_usec = static_cast<suseconds_t>(usec % 1000000);
  const int result = Sys_Calls().select(highest + 1, highest >= 0 ? &ready : nullptr, nullptr, nullptr, &timeout);
  if (result < 0) {
    // A signal (a stop request, the console's SIGCONT) only cuts the wait short.
    if (errno != EINTR) {
      Com_PrintMessage("Warning: select() syscall failed: %s\n", std::strerror(errno));
    }
  } else if (result > 0) {
    NET_ProcessIncomingPackets(&ready);
  }
}
