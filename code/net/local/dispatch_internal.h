// What the packet dispatch (dispatch.cpp) shares inside code/net: the route a
// datagram read from the socket takes, and the start-up that fetches the cvars the
// send path reads per packet.
#pragma once

#ifndef CORVANE_BUILDING_NET
#error "net/local headers are private to code/net"
#endif

struct msg_t;
struct netAddress_t;

// To the server when it takes it, else to the client.
void netRouteDatagram(const netAddress_t* from, msg_t* msg);
// Fetches showpackets, cl_packetdelay, sv_packetdelay and timescale (registered
// with their defaults when missing). Netchan_Startup calls it.
void netDispatchStartup();
// Fetches cl_shownet for the delta readers' traces. Netchan_Startup calls it.
void deltaStartup();
