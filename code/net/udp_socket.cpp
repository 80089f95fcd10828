// The UDP socket layer: the net_* cvars and the configuration pass, the one UDP
// socket and its ten ports, the SOCKS 5 relay set-up, sending, reading one datagram,
// and the host's own address list.
// May call: printing and errors, the cvars and commands, the address module, the
// message buffers' fields, the system clock, and the BSD socket calls through the
// system call table.
//
//   1. state and cvars
//   2. configuration pass
//   3. the UDP socket
//   4. the SOCKS 5 relay
//   5. sending and receiving one datagram
//   6. the host's own addresses
#include "net/udp_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/kstring.h"
#include "net/msg.h"
#include "net/netchan.h"
#include "socket_internal.h"
#include "system/os_calls.h"
#include "system/system.h"

// =============================================================================
// 1. State and cvars
// =============================================================================

namespace {

// The SOCKS 5 UDP request header in front of every datagram to and from the proxy's
// relay: reserved word, fragment number, address type, IPv4 address, port.
constexpr int32_t RELAY_HEADER_BYTES = 10;
constexpr int32_t PORT_ATTEMPTS = 10;
constexpr int32_t HOST_NAME_SIZE = 256;
// Every SOCKS reply fits; a longer answer is refused as a bad response anyway.
constexpr int32_t SOCKS_REPLY_BYTES = 64;
// The user name/password request: version, two lengths, and up to 255 bytes each.
constexpr int32_t SOCKS_FIELD_LIMIT = 255;
constexpr int32_t SOCKS_AUTH_BYTES = 3 + 2 * SOCKS_FIELD_LIMIT;

struct netCvars_t {
  cvar_t* enabled;
  cvar_t* ip;
  cvar_t* port;
  cvar_t* socksEnabled;
  cvar_t* socksServer;
  cvar_t* socksPort;
  cvar_t* socksUsername;
  cvar_t* socksPassword;
  cvar_t* dropsim;
};

struct socketState_t {
  int32_t ipSocket = -1;
  int32_t proxySocket = -1;
  bool usingProxy = false;
  sockaddr_in relayAddress{};
  int32_t networkingEnabled = 0;
  localAddress_t localAddresses[MAX_LOCAL_ADDRESSES]{};
  int32_t localAddressCount = 0;
  netCvars_t cvars{};
  // Room for the largest message plus the relay header: longer datagrams are refused
  // on the proxy path rather than cut.
  uint8_t relayBuffer[RELAY_HEADER_BYTES + MAX_MSGLEN]{};
  char hostNameOverride[HOST_NAME_SIZE]{};
  bool hasHostNameOverride = false;
  int32_t socksTimeoutMsec = SOCKS_DEFAULT_TIMEOUT_MSEC;
};

socketState_t sockets;

void closeDescriptor(int32_t* descriptor) {
  if (*descriptor != -1) {
    Sys_Calls().close(*descriptor);
    *descriptor = -1;
  }
}

void closeSockets() {
  closeDescriptor(&sockets.ipSocket);
  closeDescriptor(&sockets.proxySocket);
  // The relay belongs to the socket it was set up for: a later socket opened without
  // the proxy must not keep sending into it.
  sockets.usingProxy = false;
}

bool takeChanged(cvar_t* cvar) {
  const bool changed = cvar->changed != 0;
  cvar->changed = 0;
  return changed;
}

}  // namespace

bool NET_RegisterCvars() {
  netCvars_t& c = sockets.cvars;
  c.enabled = Cvar_Get("net_enabled", "1", CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART);
  c.ip = Cvar_Get("net_ip", "0.0.0.0", CVAR_APPLY_ON_RESTART);
  c.port = Cvar_Get("net_port", K_FormatTemp("%i", NET_DEFAULT_PORT), CVAR_APPLY_ON_RESTART);
  c.socksEnabled = Cvar_Get("net_socksEnabled", "0", CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART);
  c.socksServer = Cvar_Get("net_socksServer", "", CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART);
  c.socksPort = Cvar_Get("net_socksPort", "1080", CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART);
  c.socksUsername = Cvar_Get("net_socksUsername", "", CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART);
  // A secret: never written to the configuration file, and out of the modules' reach
  // for setting and re-registering.
  c.socksPassword = Cvar_Get("net_socksPassword", "", CVAR_APPLY_ON_RESTART | CVAR_PROTECTED | CVAR_SECRET);
  c.dropsim = Cvar_Get("net_dropsim", "", CVAR_TRANSIENT);

  bool changed = false;
  for (cvar_t* cvar : {c.enabled, c.ip, c.port, c.socksEnabled, c.socksServer, c.socksPort, c.socksUsername,
                       c.socksPassword}) {
    changed = takeChanged(cvar) || changed;
  }
  return changed;
}

// =============================================================================
// 2. Configuration pass
// =============================================================================

void NET_ApplyConfig(int32_t enable) {
  const bool changed = NET_RegisterCvars();
  int32_t wish = enable != 0 ? 1 : 0;
  if (sockets.cvars.enabled->intValue == 0) {
    wish = 0;
  }
  bool stop = false;
  bool start = false;
  if (wish == sockets.networkingEnabled) {
    if (!changed || wish == 0) {
      return;
    }
    stop = true;
    start = true;
  } else {
    sockets.networkingEnabled = wish;
    start = wish != 0;
    stop = wish == 0;
  }
  if (stop) {
    closeSockets();
  }
  if (start && sockets.cvars.enabled->intValue != 0) {
    NET_OpenSockets();
  }
}

void NET_InitNetworking() {
  NET_RegisterCvars();
  NET_ApplyConfig(1);
  Cmd_AddCommand("net_restart", NET_RestartNetworking_f);
}

void NET_RestartNetworking_f() { NET_ApplyConfig(1); }

void NET_CloseNetworking() {
  if (sockets.networkingEnabled != 0) {
    NET_ApplyConfig(0);
  }
}

void NET_ServerStartedHook() {}
void NET_ServerStoppedHook() {}

// =============================================================================
// 3. The UDP socket
// =============================================================================

void NET_OpenSockets() {
  const cvar_t* ip = Cvar_Get("net_ip", "0.0.0.0", CVAR_APPLY_ON_RESTART);
  const cvar_t* port = Cvar_Get("net_port", K_FormatTemp("%i", NET_DEFAULT_PORT), CVAR_APPLY_ON_RESTART);
  const int32_t firstPort = port->intValue;

  NET_ListLocalAddresses();
  if ((sockets.cvars.enabled->intValue & 1) == 0) {
    return;
  }
  // Called again without a stop, the old socket would leak.
  closeSockets();
  for (int32_t attempt = 0; attempt < PORT_ATTEMPTS; ++attempt) {
    int32_t error = 0;
    const int32_t candidate = firstPort + attempt;
    const int32_t descriptor = NET_IPSocket(ip->text, candidate, &error);
    if (descriptor != -1) {
      sockets.ipSocket = descriptor;
      Cvar_AssignNumber("net_port", static_cast<float>(candidate));
      if (sockets.cvars.socksEnabled->intValue != 0) {
        NET_OpenSocks(candidate);
      }
      break;
    }
    if (error == EAFNOSUPPORT) {
      break;
    }
  }
  if (sockets.ipSocket == -1) {
    Com_PrintMessage("WARNING: Couldn't bind to a v4 ip address.\n");
  }
}

int32_t NET_IPSocket(const char* interfaceText, int32_t port, int32_t* error) {
  *error = 0;
  const bool anyInterface = !interfaceText || interfaceText[0] == '\0';
  if (anyInterface) {
    Com_PrintMessage("Opening IP socket: 0.0.0.0:%i\n", port);
  } else {
    Com_PrintMessage("Opening IP socket: %s:%i\n", interfaceText, port);
  }
  // A port outside 16 bits would be bound cut to its low bits, and net_port would
  // then name a port the socket does not have.
  if (port < -1 || port > 65535) {
    Com_PrintMessage("WARNING: NET_IPSocket: bad port %i\n", port);
    *error = EINVAL;
    return -1;
  }

  const int32_t descriptor = Sys_Calls().socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (descriptor < 0) {
    *error = errno;
    Com_PrintMessage("WARNING: NET_IPSocket: socket: %s\n", std::strerror(*error));
    return -1;
  }
  int on = 1;
  if (Sys_Calls().ioctl(descriptor, FIONBIO, &on) < 0) {
    *error = errno;
    Com_PrintMessage("WARNING: NET_IPSocket: ioctl FIONBIO: %s\n", std::strerror(*error));
    Sys_Calls().close(descriptor);
    return -1;
  }
  int broadcast = 1;
  if (Sys_Calls().setsockopt(descriptor, SOL_SOCKET, SO_BROADCAST, &broadcast, sizeof(broadcast)) < 0) {
    Com_PrintMessage("WARNING: NET_IPSocket: setsockopt SO_BROADCAST: %s\n", std::strerror(errno));
  }

  sockaddr_in address;
  std::memset(&address, 0, sizeof(address));
  if (anyInterface) {
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
  } else if (!Sys_StringToSockaddr(interfaceText, reinterpret_cast<sockaddr*>(&address), sizeof(address),
                                   AF_INET)) {
    Sys_Calls().close(descriptor);
    return -1;
  }
  address.sin_port = htons(static_cast<uint16_t>(port == -1 ? 0 : port));
  if (Sys_Calls().bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) < 0) {
    *error = errno;
    Com_PrintMessage("WARNING: NET_IPSocket: bind: %s\n", std::strerror(*error));
    Sys_Calls().close(descriptor);
    return -1;
  }
  return descriptor;
}

// =============================================================================
// 4. The SOCKS 5 relay
// =============================================================================
//
// The handshake runs inside the frame, so a proxy that never answers must not hold
// the program: the connection is non-blocking and every step waits in select for
// at most the set-up time-out, then fails with ETIMEDOUT.

namespace {

// The clock wraps after about 24.8 days: deadlines are added and compared as
// unsigned differences, as the frame compares its times, never in signed arithmetic.
int32_t deadlineAfter(int32_t msec) {
  return static_cast<int32_t>(static_cast<uint32_t>(Sys_ElapsedMsec()) + static_cast<uint32_t>(msec));
}

int32_t msecUntil(int32_t deadline) {
  return static_cast<int32_t>(static_cast<uint32_t>(deadline) - static_cast<uint32_t>(Sys_ElapsedMsec()));
}

// Waits until the socket can be read (or written); false with errno ETIMEDOUT when
// the deadline passes first, or with select's errno.
bool waitOnSocket(int32_t descriptor, bool forWriting, int32_t deadline) {
  if (descriptor >= FD_SETSIZE) {
    errno = EBADF;
    return false;
  }
  for (;;) {
    const int32_t remaining = msecUntil(deadline);
    if (remaining <= 0) {
      errno = ETIMEDOUT;
      return false;
    }
    fd_set set;
    FD_ZERO(&set);
    FD_SET(descriptor, &set);
    timeval timeout{remaining / 1000, (remaining % 1000) * 1000};
    const int result = Sys_Calls().select(descriptor + 1, forWriting ? nullptr : &set, forWriting ? &set : nullptr, nullptr,
                              &timeout);
    if (result > 0) {
      return true;
    }
    if (result < 0 && errno != EINTR) {
      return false;
    }
  }
}

bool connectProxy(int32_t descriptor, const sockaddr_in& address) {
  if (Sys_Calls().connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
    return true;
  }
  if (errno != EINPROGRESS && errno != EINTR) {
    return false;
  }
  if (!waitOnSocket(descriptor, true, deadlineAfter(sockets.socksTimeoutMsec))) {
    return false;
  }
  int pending = 0;
  socklen_t length = sizeof(pending);
  if (Sys_Calls().getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &pending, &length) < 0) {
    return false;
  }
  if (pending != 0) {
    errno = pending;
    return false;
  }
  return true;
}

// Sends all bytes; prints and gives false on failure.
bool sendRequest(int32_t descriptor, const uint8_t* data, int32_t length) {
  const int32_t deadline = deadlineAfter(sockets.socksTimeoutMsec);
  int32_t sent = 0;
  while (sent < length) {
    const ssize_t result = Sys_Calls().send(descriptor, data + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
    if (result > 0) {
      sent += static_cast<int32_t>(result);
      continue;
    }
    if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) &&
        waitOnSocket(descriptor, true, deadline)) {
      continue;
    }
    Com_PrintMessage("NET_OpenSocks: send: %s\n", std::strerror(errno));
    return false;
  }
  return true;
}

// A reply is complete once `decided` says so for the bytes gathered so far.
using replyDecided_t = bool (*)(const uint8_t* reply, int32_t length);

// Gathers one reply (at most SOCKS_REPLY_BYTES) until `decided`, the proxy closes,
// or the time-out. The byte count, or -1 after printing the receive error (a
// time-out with nothing received is "Connection timed out").
int32_t receiveReply(int32_t descriptor, uint8_t* reply, replyDecided_t decided) {
  const int32_t deadline = deadlineAfter(sockets.socksTimeoutMsec);
  int32_t length = 0;
  while (length < SOCKS_REPLY_BYTES && !decided(reply, length)) {
    const ssize_t result = Sys_Calls().recv(descriptor, reply + length, static_cast<size_t>(SOCKS_REPLY_BYTES - length), 0);
    if (result > 0) {
      length += static_cast<int32_t>(result);
      continue;
    }
    if (result == 0) {
      break;  // closed: judge what came
    }
    if ((errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) && waitOnSocket(descriptor, false, deadline)) {
      continue;
    }
    if (length > 0 && errno == ETIMEDOUT) {
      break;  // a reply that stopped short: judged, and refused, below
    }
    Com_PrintMessage("NET_OpenSocks: recv: %s\n", std::strerror(errno));
    return -1;
  }
  return length;
}

bool twoByteReplyDecided(const uint8_t*, int32_t length) { return length >= 2; }

// The UDP ASSOCIATE reply: 10 bytes, or fewer once it is plainly refused.
bool associateReplyDecided(const uint8_t* reply, int32_t length) {
  if (length >= 2 && (reply[0] != 5 || reply[1] != 0)) {
    return true;
  }
  if (length >= 4 && reply[3] != 1) {
    return true;
  }
  return length >= RELAY_HEADER_BYTES;
}

bool authenticate(int32_t descriptor) {
  const char* name = sockets.cvars.socksUsername->text;
  const char* password = sockets.cvars.socksPassword->text;
  const size_t nameLength = std::strlen(name);
  const size_t passwordLength = std::strlen(password);
  // Each length travels in one byte.
  if (nameLength > SOCKS_FIELD_LIMIT || passwordLength > SOCKS_FIELD_LIMIT) {
    Com_PrintMessage("NET_OpenSocks: user name or password longer than %i characters\n", SOCKS_FIELD_LIMIT);
    return false;
  }
  uint8_t request[SOCKS_AUTH_BYTES];
  int32_t length = 0;
  request[length++] = 1;
  request[length++] = static_cast<uint8_t>(nameLength);
  std::memcpy(request + length, name, nameLength);
  length += static_cast<int32_t>(nameLength);
  request[length++] = static_cast<uint8_t>(passwordLength);
  std::memcpy(request + length, password, passwordLength);
  length += static_cast<int32_t>(passwordLength);
  if (!sendRequest(descriptor, request, length)) {
    return false;
  }
  uint8_t reply[SOCKS_REPLY_BYTES];
  const int32_t received = receiveReply(descriptor, reply, twoByteReplyDecided);
  if (received < 0) {
    return false;
  }
  if (received != 2 || reply[0] != 1) {
    Com_PrintMessage("NET_OpenSocks: bad response\n");
    return false;
  }
  if (reply[1] != 0) {
    Com_PrintMessage("NET_OpenSocks: authentication failed\n");
    return false;
  }
  return true;
}

// Greeting, optional authentication and UDP ASSOCIATE over the connected proxy socket.
void negotiate(int32_t descriptor, int32_t port) {
  const bool withCredentials =
      sockets.cvars.socksUsername->text[0] != '\0' || sockets.cvars.socksPassword->text[0] != '\0';
  static constexpr uint8_t greetingWithCredentials[] = {5, 2, 0, 2};
  static constexpr uint8_t greetingPlain[] = {5, 1, 0};
  const bool greeted = withCredentials
                           ? sendRequest(descriptor, greetingWithCredentials, sizeof(greetingWithCredentials))
                           : sendRequest(descriptor, greetingPlain, sizeof(greetingPlain));
  if (!greeted) {
    return;
  }
  uint8_t reply[SOCKS_REPLY_BYTES];
  int32_t received = receiveReply(descriptor, reply, twoByteReplyDecided);
  if (received < 0) {
    return;
  }
  if (received != 2 || reply[0] != 5) {
    Com_PrintMessage("NET_OpenSocks: bad response\n");
    return;
  }
  if (reply[1] == 2) {
    if (!authenticate(descriptor)) {
      return;
    }
  } else if (reply[1] != 0) {
    Com_PrintMessage("NET_OpenSocks: request denied\n");
    return;
  }

  const uint8_t associate[RELAY_HEADER_BYTES] = {
      5, 3, 0, 1, 0, 0, 0, 0, static_cast<uint8_t>((port >> 8) & 0xFF), static_cast<uint8_t>(port & 0xFF)};
  if (!sendRequest(descriptor, associate, sizeof(associate))) {
    return;
  }
  received = receiveReply(descriptor, reply, associateReplyDecided);
  if (received < 0) {
    return;
  }
  if (received < 2 || reply[0] != 5) {
    Com_PrintMessage("NET_OpenSocks: bad response\n");
    return;
  }
  if (reply[1] != 0) {
    Com_PrintMessage("NET_OpenSocks: request denied: %i\n", reply[1]);
    return;
  }
  if (received < 4) {
    Com_PrintMessage("NET_OpenSocks: bad response\n");
    return;
  }
  if (reply[3] != 1) {
    Com_PrintMessage("NET_OpenSocks: relay address is not IPV4: %i\n", reply[3]);
    return;
  }
  // The relay's address and port are used only when the whole reply arrived.
  if (received < RELAY_HEADER_BYTES) {
    Com_PrintMessage("NET_OpenSocks: bad response\n");
    return;
  }
  std::memset(&sockets.relayAddress, 0, sizeof(sockets.relayAddress));
  sockets.relayAddress.sin_family = AF_INET;
  std::memcpy(&sockets.relayAddress.sin_addr, reply + 4, 4);
  sockets.relayAddress.sin_port = htons(static_cast<uint16_t>((reply[8] << 8) | reply[9]));
  sockets.usingProxy = true;
}

}  // namespace

void NET_OpenSocks(int32_t port) {
  sockets.usingProxy = false;
  Com_PrintMessage("Opening connection to SOCKS server.\n");
  closeDescriptor(&sockets.proxySocket);

  const int32_t descriptor = Sys_Calls().socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (descriptor < 0) {
    Com_PrintMessage("WARNING: NET_OpenSocks: socket: %s\n", std::strerror(errno));
    return;
  }
  sockets.proxySocket = descriptor;
  int on = 1;
  if (Sys_Calls().ioctl(descriptor, FIONBIO, &on) < 0) {
    Com_PrintMessage("WARNING: NET_OpenSocks: ioctl FIONBIO: %s\n", std::strerror(errno));
    return;
  }

  const hostent* host = Sys_Calls().gethostbyname(sockets.cvars.socksServer->text);
  if (!host) {
    Com_PrintMessage("WARNING: NET_OpenSocks: gethostbyname: %s\n", hstrerror(h_errno));
    return;
  }
  if (host->h_addrtype != AF_INET || host->h_length != 4 || !host->h_addr_list[0]) {
    Com_PrintMessage("WARNING: NET_OpenSocks: gethostbyname: address type was not AF_INET\n");
    return;
  }
  sockaddr_in proxy;
  std::memset(&proxy, 0, sizeof(proxy));
  proxy.sin_family = AF_INET;
  std::memcpy(&proxy.sin_addr, host->h_addr_list[0], 4);
  proxy.sin_port = htons(static_cast<uint16_t>(sockets.cvars.socksPort->intValue));
  if (!connectProxy(descriptor, proxy)) {
    Com_PrintMessage("NET_OpenSocks: connect: %s\n", std::strerror(errno));
    return;
  }
  negotiate(descriptor, port);
}

// =============================================================================
// 5. Sending and receiving one datagram
// =============================================================================

void Sys_SendPacket(int32_t length, const void* data, const netAddress_t* to) {
  switch (to->type) {
    case ADDR_BROADCAST:
    case ADDR_IPV4:
      break;
    case ADDR_IPV6:
    case ADDR_MULTICAST6:
      return;
    default:
      Com_RaiseError(ERRKIND_FATAL, "Sys_SendPacket: bad address type");
  }
  if (sockets.ipSocket == -1 && to->type == ADDR_IPV4) {
    return;
  }
  if (length < 0) {
    Com_PrintMessage("NET_SendPacket: bad length %i\n", length);
    return;
  }

  sockaddr_in destination;
  std::memset(&destination, 0, sizeof(destination));
  destination.sin_family = AF_INET;
  if (to->type == ADDR_BROADCAST) {
    destination.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  } else {
    std::memcpy(&destination.sin_addr, to->ipv4, 4);
  }
  destination.sin_port = to->port;  // both in network order

  ssize_t result;
  if (sockets.usingProxy && to->type == ADDR_IPV4) {
    if (length > MAX_MSGLEN) {
      Com_PrintMessage("NET_SendPacket: %i bytes do not fit the proxy relay\n", length);
      return;
    }
    uint8_t* relay = sockets.relayBuffer;
    const uint16_t port = netPortOf(to);
    relay[0] = 0;
    relay[1] = 0;
    relay[2] = 0;
    relay[3] = 1;
    std::memcpy(relay + 4, to->ipv4, 4);
    relay[8] = static_cast<uint8_t>(port >> 8);
    relay[9] = static_cast<uint8_t>(port & 0xFF);
    if (length > 0) {
      std::memcpy(relay + RELAY_HEADER_BYTES, data, static_cast<size_t>(length));
    }
    result = Sys_Calls().sendto(sockets.ipSocket, relay, static_cast<size_t>(length + RELAY_HEADER_BYTES), 0,
                    reinterpret_cast<const sockaddr*>(&sockets.relayAddress), sizeof(sockets.relayAddress));
  } else {
    result = Sys_Calls().sendto(sockets.ipSocket, data, static_cast<size_t>(length), 0,
                    reinterpret_cast<const sockaddr*>(&destination), sizeof(destination));
  }
  if (result < 0) {
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK) {
      return;
    }
    if (error == EADDRNOTAVAIL && to->type == ADDR_BROADCAST) {
      return;
    }
    Com_PrintMessage("NET_SendPacket: %s\n", std::strerror(error));
  }
}

netReceive_t NET_GetPacket(netAddress_t* from, msg_t* msg, const fd_set* ready) {
  const int32_t descriptor = sockets.ipSocket;
  if (descriptor == -1 || (ready && (descriptor >= FD_SETSIZE || !FD_ISSET(descriptor, ready)))) {
    return NET_RECEIVE_NONE;
  }
  sockaddr_in sender;
  socklen_t senderLength = sizeof(sender);
  std::memset(&sender, 0, sizeof(sender));
  const ssize_t received = Sys_Calls().recvfrom(descriptor, msg->buffer, static_cast<size_t>(msg->maxsize), 0,
                                    reinterpret_cast<sockaddr*>(&sender), &senderLength);
  if (received < 0) {
    const int error = errno;
    if (error == ECONNRESET || error == ECONNREFUSED) {
      // An earlier send's ICMP notice (ECONNREFUSED is this platform's name for
      // it): nothing to read from it, and the datagrams behind it still wait.
      return NET_RECEIVE_REFUSED;
    }
    if (error != EAGAIN && error != EWOULDBLOCK) {
      Com_PrintMessage("NET_GetPacket: %s\n", std::strerror(error));
    }
    return NET_RECEIVE_NONE;
  }
  const int32_t length = static_cast<int32_t>(received);
  std::memset(from, 0, sizeof(*from));
  msg->readOffset = 0;

  const bool fromRelay = sockets.usingProxy && senderLength >= sizeof(sockaddr_in) && sender.sin_family == AF_INET &&
                         sender.sin_port == sockets.relayAddress.sin_port &&
                         sender.sin_addr.s_addr == sockets.relayAddress.sin_addr.s_addr;
  if (fromRelay) {
    const uint8_t* header = msg->buffer;
    if (length < RELAY_HEADER_BYTES || header[0] != 0 || header[1] != 0 || header[2] != 0 || header[3] != 1) {
      return NET_RECEIVE_REFUSED;
    }
    from->type = ADDR_IPV4;
    std::memcpy(from->ipv4, header + 4, 4);
    netSetPort(from, static_cast<uint16_t>((header[8] << 8) | header[9]));
    // The header goes: the channel reads a datagram from the buffer's first byte on
    // (it rewinds for its raw header), and so does every other reader.
    if (length >= msg->maxsize) {
      Com_PrintMessage("Oversize packet from %s\n", NET_FormatAddress(from));
      return NET_RECEIVE_REFUSED;
    }
    std::memmove(msg->buffer, msg->buffer + RELAY_HEADER_BYTES, static_cast<size_t>(length - RELAY_HEADER_BYTES));
    msg->size = length - RELAY_HEADER_BYTES;
    return NET_RECEIVE_PACKET;
  } else if (sender.sin_family == AF_INET) {
    from->type = ADDR_IPV4;
    std::memcpy(from->ipv4, &sender.sin_addr, 4);
    from->port = sender.sin_port;
  } else {
    return NET_RECEIVE_REFUSED;
  }
  if (length >= msg->maxsize) {
    Com_PrintMessage("Oversize packet from %s\n", NET_FormatAddress(from));
    return NET_RECEIVE_REFUSED;
  }
  msg->size = length;
  return NET_RECEIVE_PACKET;
}

// =============================================================================
// 6. The host's own addresses
// =============================================================================

void NET_ListLocalAddresses() {
  // Rebuilt at every socket opening: appending would repeat the same entries and,
  // after 32 openings, lose new ones.
  sockets.localAddressCount = 0;

  char hostName[HOST_NAME_SIZE];
  if (sockets.hasHostNameOverride) {
    K_strncpyz(hostName, sockets.hostNameOverride, sizeof(hostName));
  } else {
    if (Sys_Calls().gethostname(hostName, sizeof(hostName)) != 0) {
      return;
    }
    hostName[sizeof(hostName) - 1] = '\0';
  }
  Com_PrintMessage("Hostname: %s\n", hostName);

  const hostent* host = Sys_Calls().gethostbyname(hostName);
  if (!host || host->h_addrtype != AF_INET || host->h_length != 4 || !host->h_addr_list || !host->h_addr_list[0]) {
    return;
  }
  if (sockets.localAddressCount < MAX_LOCAL_ADDRESSES) {
    localAddress_t& entry = sockets.localAddresses[sockets.localAddressCount++];
    std::memset(&entry, 0, sizeof(entry));
    entry.type = ADDR_IPV4;
    entry.family = AF_INET;
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    std::memcpy(&address.sin_addr, host->h_addr_list[0], 4);
    std::memcpy(&entry.address, &address, sizeof(address));
    sockaddr_in netmask;
    std::memset(&netmask, 0, sizeof(netmask));
    netmask.sin_family = AF_INET;
    netmask.sin_addr.s_addr = htonl(0xFFFFFFFFu);
    std::memcpy(&entry.netmask, &netmask, sizeof(netmask));
  }
  NET_ShowLocalAddresses();
}

void NET_ShowLocalAddresses() {
  for (int32_t i = 0; i < sockets.localAddressCount; ++i) {
    const localAddress_t& entry = sockets.localAddresses[i];
    if (entry.type != ADDR_IPV4) {
      continue;
    }
    sockaddr_in address;
    std::memcpy(&address, &entry.address, sizeof(address));
    netAddress_t shown{};
    shown.type = ADDR_IPV4;
    std::memcpy(shown.ipv4, &address.sin_addr, 4);
    Com_PrintMessage("IP: %s\n", NET_FormatAddress(&shown));
  }
}

// ---- Shared inside code/net ----

int32_t netLocalAddressCount() { return sockets.localAddressCount; }

const localAddress_t* netLocalAddressAt(int32_t index) { return &sockets.localAddresses[index]; }

int32_t netIpSocket() { return sockets.ipSocket; }

float netDropSimulation() { return sockets.cvars.dropsim ? sockets.cvars.dropsim->floatValue : 0.0f; }

void netSetHostNameOverride(const char* name) {
  sockets.hasHostNameOverride = name != nullptr;
  K_strncpyz(sockets.hostNameOverride, name ? name : "", sizeof(sockets.hostNameOverride));
}

void netSetSocksTimeout(int32_t msec) { sockets.socksTimeoutMsec = msec < 1 ? SOCKS_DEFAULT_TIMEOUT_MSEC : msec; }
