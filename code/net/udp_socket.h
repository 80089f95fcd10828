// The UDP socket layer: the program's one non-blocking IPv4 UDP socket (on net_port
// or one of the nine ports after it), optionally relayed through a SOCKS 5 proxy
// (UDP ASSOCIATE), its configuration from the net_* cvars, sending, the receive loop
// that runs in the frame's wait, and the host's own addresses for the LAN test.
// Lives in udp_socket.cpp (sockets, proxy, sending, receiving one datagram) and
// receive.cpp (the receive loop and the wait, which hand datagrams on).
// May call: printing and errors, the cvars and commands, the address module, the
// message buffers, the packet routes (dispatch.h), and the BSD socket calls
// through the system call table.
#pragma once

#include <sys/select.h>

#include <cstdint>

#include "net/addresses.h"

struct msg_t;

// ---- Start-up, configuration and shutdown ----

// At program start: registers the cvars, opens the socket when net_enabled is
// non-zero, registers "net_restart".
void NET_InitNetworking();
// "net_restart" (and the core after a game-directory change): reopens the sockets
// when a network cvar changed, opens or closes them when net_enabled changed.
void NET_RestartNetworking_f();
// The configuration pass with the wish `enable` (1 open, 0 close); net_enabled 0
// always means close.
void NET_ApplyConfig(int32_t enable);
// At program end: closes the sockets when networking is enabled.
void NET_CloseNetworking();
// Gets the nine net_* cvars; true when any but net_dropsim changed since the last
// call (their change flags are cleared).
bool NET_RegisterCvars();
// Opens the UDP socket (net_port and the nine after it; net_port is set to the port
// bound), the proxy relay when net_socksEnabled, and rebuilds the local address list.
void NET_OpenSockets();
// One non-blocking, broadcast-capable UDP socket bound to the interface address
// (empty or null: any) and port (-1: any). The socket, or -1 with *error set to the
// error number (0 when the interface did not resolve); each failure is printed.
int32_t NET_IPSocket(const char* interfaceText, int32_t port, int32_t* error);
// Sets up the SOCKS 5 relay for the bound port. Every step waits at most a few
// seconds for the proxy; on any failure it prints why and sends directly.
void NET_OpenSocks(int32_t port);
// Rebuilds the list of the host's own addresses and prints them.
void NET_ListLocalAddresses();
// "IP: %s\n" for each IPv4 address of the list (the client's "showip").
void NET_ShowLocalAddresses();

// ---- Sending and receiving ----

// Sends one datagram to an ADDR_IPV4 or ADDR_BROADCAST address (through the relay
// when the proxy is in use). The IPv6 kinds are not sent; an IPv4 send without a
// socket does nothing. Any other type is fatal. Errors are printed, never raised.
void Sys_SendPacket(int32_t length, const void* data, const netAddress_t* to);

enum netReceive_t : int32_t {
  NET_RECEIVE_NONE = 0,     // nothing waiting (or a receive error)
  NET_RECEIVE_PACKET = 1,   // *from and the message hold one datagram
  NET_RECEIVE_REFUSED = 2,  // one datagram was read and refused (oversize, bad relay header)
};
// Reads one datagram into msg's buffer (size set, readOffset 0; a relay header is
// taken off, so the buffer starts with the datagram's own first byte).
// Nothing when the socket is closed or not in `ready` (null: not consulted).
netReceive_t NET_GetPacket(netAddress_t* from, msg_t* msg, const fd_set* ready);
// Reads and hands on the waiting datagrams: to the server's packet route when a
// server takes it, else to the client's (NET_SetPacketRoutes). A refused datagram is skipped; at
// most NET_MAX_PACKETS_PER_PASS datagrams are read per call, so a flood cannot hold
// the frame (the rest wait for the next call).
inline constexpr int32_t NET_MAX_PACKETS_PER_PASS = 1024;
void NET_ProcessIncomingPackets(const fd_set* ready);
// Waits up to msec (below 0: 0) for the socket to become readable, then processes
// what arrived; with no socket open a plain sleep.
void NET_WaitForPackets(int32_t msec);
// The same with a timeout in microseconds.
void NET_WaitForPacketsUsec(int64_t usec);

// ---- Server hooks ----

// Called when the server starts and stops a map; nothing to do here.
void NET_ServerStartedHook();
void NET_ServerStoppedHook();
