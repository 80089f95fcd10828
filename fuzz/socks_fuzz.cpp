// Fuzzes the SOCKS 5 relay set-up and the relay headers: the socket layer opens its
// UDP socket and the proxy connection through a stand-in system call table, whose
// proxy answers every receive with the input's bytes; then the input's datagrams
// arrive, from the relay or elsewhere, and each is sent back. What the layer sends
// must be well formed (greeting, credentials, UDP ASSOCIATE, relay header), a relay
// datagram must lose exactly its header, and no step may wait on the real clock.
// Calls the socket layer's public header and the system layer's seams.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/cvar.h"
#include "core/zone.h"
#include "fuzz_support.h"
#include "net/msg.h"
#include "net/udp_socket.h"
#include "net_testing.h"
#include "system/system.h"
#include "system_testing.h"

namespace {

constexpr int UDP_DESCRIPTOR = 7;
constexpr int TCP_DESCRIPTOR = 8;
constexpr int32_t CHUNK_CLOSED = 0;
constexpr int32_t CHUNK_WOULD_BLOCK = 0xFF;
constexpr int32_t RELAY_HEADER = 10;

void check(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

enum setupFlag_t : uint8_t {
  WITH_CREDENTIALS = 1,
  CONNECT_AT_ONCE = 2,
  CONNECT_REFUSED = 4,
  PROXY_UNKNOWN = 8,
  NAME_TOO_LONG = 16,
  CLOCK_NEAR_WRAP = 32,
};

// What the fake proxy and network hold for one input.
struct fakeNet_t {
  const uint8_t* data;
  size_t size;
  size_t at;
  uint8_t flags;
  std::vector<uint8_t> sent;          // bytes the layer sent to the proxy, in order
  std::vector<uint8_t> sinceRequest;  // bytes received since the layer's last send
  uint8_t relay[6];                   // address and port of the last full associate reply
  bool relayKnown;
  int64_t clockMicros;
  // The last datagram handed to recvfrom, and where the layer sent its reply.
  std::vector<uint8_t> lastDatagram;
  bool lastFromRelay;
};
fakeNet_t net;

bool moreInput() { return net.at < net.size; }

// The next chunk of the proxy's stream: its length byte (or CHUNK_CLOSED at the end).
int32_t nextChunk(const uint8_t** bytes) {
  if (!moreInput()) {
    return CHUNK_CLOSED;
  }
  const int32_t length = net.data[net.at++];
  if (length == CHUNK_WOULD_BLOCK) {
    return length;
  }
  const size_t available = net.size - net.at;
  const size_t taken = static_cast<size_t>(length) < available ? static_cast<size_t>(length) : available;
  *bytes = net.data + net.at;
  net.at += taken;
  return static_cast<int32_t>(taken);
}

// The proxy's name resolves to 127.0.0.1 unless the input says it is unknown; every
// other name (the host's own, "0.0.0.0") to 127.0.0.1.
hostent* resolve(const char* name) {
  static in_addr loopback;
  static char* list[2];
  static hostent host;
  if ((net.flags & PROXY_UNKNOWN) && std::strcmp(name, "proxy.fuzz") == 0) {
    h_errno = HOST_NOT_FOUND;
    return nullptr;
  }
  loopback.s_addr = htonl(INADDR_LOOPBACK);
  list[0] = reinterpret_cast<char*>(&loopback);
  list[1] = nullptr;
  host = hostent{};
  host.h_addrtype = AF_INET;
  host.h_length = 4;
  host.h_addr_list = list;
  return &host;
}

ssize_t proxySend(int fd, const void* bytes, size_t n, int) {
  check(fd == TCP_DESCRIPTOR && n > 0 && n <= 1024);
  const auto* b = static_cast<const uint8_t*>(bytes);
  net.sent.insert(net.sent.end(), b, b + n);
  net.sinceRequest.clear();
  return static_cast<ssize_t>(n);
}

ssize_t proxyReceive(int fd, void* buffer, size_t n, int) {
  check(fd == TCP_DESCRIPTOR && n > 0);
  const uint8_t* bytes = nullptr;
  const int32_t length = nextChunk(&bytes);
  if (length == CHUNK_WOULD_BLOCK) {
    errno = EAGAIN;
    return -1;
  }
  const size_t given = static_cast<size_t>(length) < n ? static_cast<size_t>(length) : n;
  if (given == 0) {
    return 0;  // the proxy closed
  }
  std::memcpy(buffer, bytes, given);
  net.sinceRequest.insert(net.sinceRequest.end(), bytes, bytes + given);
  if (net.sinceRequest.size() >= static_cast<size_t>(RELAY_HEADER) && net.sent.size() >= static_cast<size_t>(RELAY_HEADER) &&
      net.sent[net.sent.size() - RELAY_HEADER] == 5 && net.sent[net.sent.size() - RELAY_HEADER + 1] == 3) {
    std::memcpy(net.relay, net.sinceRequest.data() + 4, 6);
    net.relayKnown = true;
  }
  return static_cast<ssize_t>(given);
}

// Ready while the proxy has more to say; else the wait runs out (the clock moves a
// second per reading, so a time-out takes a few calls, not seconds).
int waitReady(int, fd_set*, fd_set*, fd_set*, timeval* timeout) {
  check(timeout != nullptr && timeout->tv_sec >= 0 && timeout->tv_usec >= 0 && timeout->tv_usec < 1000000);
  return moreInput() ? 1 : 0;
}

// Datagrams: [length][from-relay flag byte][bytes].
ssize_t datagramReceive(int fd, void* buffer, size_t n, int, sockaddr* from, socklen_t* length) {
  check(fd == UDP_DESCRIPTOR);
  const uint8_t* bytes = nullptr;
  const int32_t chunk = nextChunk(&bytes);
  if (chunk == CHUNK_WOULD_BLOCK || chunk < 1) {
    errno = EAGAIN;
    return -1;
  }
  net.lastFromRelay = (bytes[0] & 1) != 0;
  sockaddr_in sender{};
  sender.sin_family = AF_INET;
  if (net.lastFromRelay && net.relayKnown) {
    std::memcpy(&sender.sin_addr, net.relay, 4);
    std::memcpy(&sender.sin_port, net.relay + 4, 2);
  } else {
    sender.sin_addr.s_addr = htonl(0x0A000002u);
    sender.sin_port = htons(27960);
  }
  check(*length >= sizeof(sender));
  std::memcpy(from, &sender, sizeof(sender));
  *length = sizeof(sender);
  const size_t given = static_cast<size_t>(chunk - 1) < n ? static_cast<size_t>(chunk - 1) : n;
  std::memcpy(buffer, bytes + 1, given);
  net.lastDatagram.assign(bytes + 1, bytes + 1 + given);
  return static_cast<ssize_t>(given);
}

// Where the layer replies: to the peer itself, or through the relay with a header
// that names the peer.
const netAddress_t& peer() {
  static netAddress_t address = [] {
    netAddress_t a{};
    a.type = ADDR_IPV4;
    a.ipv4[0] = 10;
    a.ipv4[3] = 9;
    netSetPort(&a, 29999);
    return a;
  }();
  return address;
}

ssize_t datagramSend(int fd, const void* bytes, size_t n, int, const sockaddr* to, socklen_t length) {
  check(fd == UDP_DESCRIPTOR && length == sizeof(sockaddr_in));
  sockaddr_in target;
  std::memcpy(&target, to, sizeof(target));
  const auto* b = static_cast<const uint8_t*>(bytes);
  const bool direct = std::memcmp(&target.sin_addr, peer().ipv4, 4) == 0 && target.sin_port == peer().port &&
                      n == net.lastDatagram.size();
  if (!direct) {
    const uint16_t port = netPortOf(&peer());
    const uint8_t header[RELAY_HEADER] = {0, 0, 0, 1, peer().ipv4[0], peer().ipv4[1], peer().ipv4[2], peer().ipv4[3],
                                          static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
    check(net.relayKnown && n == net.lastDatagram.size() + RELAY_HEADER && std::memcmp(b, header, RELAY_HEADER) == 0);
    check(std::memcmp(&target.sin_addr, net.relay, 4) == 0 && std::memcmp(&target.sin_port, net.relay + 4, 2) == 0);
    b += RELAY_HEADER;
  }
  check(net.lastDatagram.empty() || std::memcmp(b, net.lastDatagram.data(), net.lastDatagram.size()) == 0);
  return static_cast<ssize_t>(n);
}

const sysCalls_t& fakeCalls() {
  static const sysCalls_t calls = [] {
    sysCalls_t table = Sys_PosixCalls();
    table.socket = [](int, int type, int) { return type == SOCK_DGRAM ? UDP_DESCRIPTOR : TCP_DESCRIPTOR; };
    table.ioctl = [](int, unsigned long, int*) { return 0; };
    table.setsockopt = [](int, int, int, const void*, socklen_t) { return 0; };
    table.bind = [](int, const sockaddr*, socklen_t) { return 0; };
    table.close = [](int fd) {
      check(fd == UDP_DESCRIPTOR || fd == TCP_DESCRIPTOR);
      return 0;
    };
    table.connect = [](int fd, const sockaddr*, socklen_t) {
      check(fd == TCP_DESCRIPTOR);
      if (net.flags & CONNECT_AT_ONCE) {
        return 0;
      }
      errno = EINPROGRESS;
      return -1;
    };
    table.getsockopt = [](int, int, int, void* value, socklen_t* length) {
      const int pending = (net.flags & CONNECT_REFUSED) ? ECONNREFUSED : 0;
      std::memcpy(value, &pending, sizeof(pending));
      *length = sizeof(pending);
      return 0;
    };
    table.select = waitReady;
    table.send = proxySend;
    table.recv = proxyReceive;
    table.sendto = datagramSend;
    table.recvfrom = datagramReceive;
    table.gethostname = [](char* name, size_t size) {
      std::strncpy(name, "fuzzhost", size);
      return 0;
    };
    table.gethostbyname = resolve;
    return table;
  }();
  return calls;
}

int64_t fakeClock() {
  net.clockMicros += 1000000;
  return net.clockMicros;
}

// The layer's requests, one after another: greeting, then the configured name and
// password when the proxy picks that method (empty ones when the layer offered none:
// it follows a proxy that picks a method it was not offered), then the UDP
// ASSOCIATE for the bound port.
void checkRequests(const std::string& name, const std::string& password) {
  const std::vector<uint8_t>& s = net.sent;
  if (s.empty()) {
    return;
  }
  const bool credentials = !name.empty() || !password.empty();
  const std::vector<uint8_t> greeting =
      credentials ? std::vector<uint8_t>{5, 2, 0, 2} : std::vector<uint8_t>{5, 1, 0};
  check(s.size() >= greeting.size() && std::equal(greeting.begin(), greeting.end(), s.begin()));
  size_t at = greeting.size();
  if (at < s.size() && s[at] == 1) {
    std::vector<uint8_t> request = {1, static_cast<uint8_t>(name.size())};
    request.insert(request.end(), name.begin(), name.end());
    request.push_back(static_cast<uint8_t>(password.size()));
    request.insert(request.end(), password.begin(), password.end());
    check(s.size() - at >= request.size() && std::equal(request.begin(), request.end(), s.begin() + at));
    at += request.size();
  }
  if (at < s.size()) {
    check(s.size() - at == RELAY_HEADER && s[at] == 5 && s[at + 1] == 3 && s[at + 3] == 1);
  }
}

}  // namespace

// Input: [setup flags][proxy chunks: length, bytes; 0 closes, 255 would block]...
// then the datagrams in the same chunks, each [from-relay flag][bytes].
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    armQuietDrops();
    beginSilence();
    Z_InitSmallZone();
    Z_InitMainZone();
    Cvar_Startup();
    NET_RegisterCvars();
    Sys_InstallCalls(&fakeCalls());
    return true;
  }();
  (void)started;
  if (size < 1) {
    return 0;
  }
  net = fakeNet_t{};
  net.data = data + 1;
  net.size = size - 1;
  net.flags = data[0];
  // The first reading is the clock's base; near 2^31 ms after it the next readings
  // wrap, and the time-outs must still end.
  Sys_SetClockSource(fakeClock);
  (void)Sys_ElapsedMsec();
  if (net.flags & CLOCK_NEAR_WRAP) {
    net.clockMicros = (int64_t{0x7FFFFFFF} - 2500) * 1000;
  }

  const bool credentials = (net.flags & (WITH_CREDENTIALS | NAME_TOO_LONG)) != 0;
  const std::string name = (net.flags & NAME_TOO_LONG) ? std::string(300, 'n') : credentials ? "fuzz" : "";
  const std::string password = credentials ? "secret" : "";
  Cvar_AssignString("net_socksEnabled", "1");
  Cvar_AssignString("net_socksServer", "proxy.fuzz");
  Cvar_AssignString("net_socksUsername", name.c_str());
  Cvar_AssignString("net_socksPassword", password.c_str());
  Cvar_AssignString("net_port", "27960");
  NET_OpenSockets();
  checkRequests(name, password);
  check(netIpSocket() == UDP_DESCRIPTOR);

  uint8_t buffer[128];
  for (int32_t i = 0; i < 64 && moreInput(); ++i) {
    // Filled by hand: MSG_InitBuffer would build the message code, seconds under the
    // sanitizers, for a reader that never decodes.
    msg_t msg{};
    msg.buffer = buffer;
    msg.maxsize = sizeof(buffer);
    netAddress_t from{};
    const netReceive_t got = NET_GetPacket(&from, &msg, nullptr);
    if (got != NET_RECEIVE_PACKET) {
      continue;
    }
    check(msg.size >= 0 && msg.size < msg.maxsize && msg.readOffset == 0 && from.type == ADDR_IPV4);
    const size_t header = msg.size == static_cast<int32_t>(net.lastDatagram.size()) ? 0 : RELAY_HEADER;
    check(static_cast<size_t>(msg.size) + header == net.lastDatagram.size());
    check(msg.size == 0 ||
          std::memcmp(msg.buffer, net.lastDatagram.data() + header, static_cast<size_t>(msg.size)) == 0);
    net.lastDatagram.assign(msg.buffer, msg.buffer + msg.size);
    Sys_SendPacket(msg.size, msg.buffer, &peer());
  }
  return 0;
}
