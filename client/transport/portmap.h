// The port mapping: when the client's address is not one the internet
// routes to, it asks its default gateway to forward the TCP chat port, the
// TCP file port and UDP port 51256 to it: PCP MAP first, then NAT-PMP, then
// UPnP-IGD (plat::UpnpMapPorts, on a worker thread). The attempt runs on the
// main loop (timer 126, socket channel MSG_PORTMAP) and never holds it;
// the lease is renewed at half its time, a failed attempt is tried again
// every few minutes, and the mappings are deleted at an orderly shutdown.
//
// It keeps what the gateway granted (external address and each external
// port, which may differ from the ports asked for) and says which address
// and ports each peer is told (AddressToTell).
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

// Socket channel of the gateway socket (no window message of the program).
enum { MSG_PORTMAP = 1040 };

enum class MapState {
    Off,              // the setting "PortMapping" is off
    NotNeeded,        // our address is reachable as it is (not a private one)
    Trying,           // the first attempt is running
    Mapped,           // the gateway maps our three ports
    NoGateway,        // no default gateway on the interface of our address
    NoAnswer,         // the gateway did not answer any of the ways
    Refused,          // the gateway answered and refused
    PrivateExternal,  // mapped, but the gateway's own external address is private
};

enum class MapMethod { None, Pcp, NatPmp, Upnp };

struct PortMapStatus {
    MapState state = MapState::Off;
    MapMethod method = MapMethod::None;
    bool firstAttemptEnded = false;
    char gateway[16] = "";
    char externalIp[16] = "";
    unsigned chatPort = 0, filePort = 0, udpPort = 0;  // external ports while Mapped
    unsigned refusal = 0;  // the result code of the last refusal
};

const PortMapStatus& PortMapCurrent();
// "ポートマッピング: ..." for the main window and /whoami.
std::string PortMapStatusText();
// True when peers on the internet can reach us: mapped, or not needed.
bool ReachableFromInternet();

// Starts the first attempt (start-up, once the address is chosen and the
// listening sockets are open). `enabled` is the setting "PortMapping".
// `onFirstAttemptEnded` runs once on the main thread when the first attempt
// has ended, mapped or not (at once when no mapping is attempted).
void PortMapStart(bool enabled, void (*onFirstAttemptEnded)());
// Deletes the mappings (waits at most about half a second for the gateway's
// answers) and closes the socket. Orderly shutdown.
void PortMapStop();
// The action of TIMER_PORTMAP: the wait that ended (an answer, a resend, the
// next way, a renewal or another try).
void PortMapTick();
// The socket events of channel MSG_PORTMAP.
void PortMapSocketEvent(plat::Socket s, int event);
// Called when the status changed: the front-end shows the new text.
void SetPortMapStatusHook(void (*changed)());
// True from PortMapStart until its first attempt has ended: what must wait
// for the mapping (the registration, the presence announcement) waits.
bool PortMapFirstAttemptPending();

// ---------------------------------------------------------------------------
// The address each peer is told
// ---------------------------------------------------------------------------

struct ToldAddress {
    char ip[41];
    char tcpPort[10];
    char tcpPortFile[10];
    char udpPort[10];
};
// The address and ports to tell the peer at `peerIp`: the external ones when
// we are mapped and the peer is on the internet; our own (bound) ones when
// the peer is on the local network (its address lies in the subnet of one of
// our interfaces, it is loopback, or it was heard by multicast:
// MarkLocalPeer), when `peerIp` is empty (a multicast datagram) or when there
// is no mapping.
ToldAddress AddressToTell(const char* peerIp);
// Stands for any peer on the internet (no peer has the broadcast address):
// AddressToTell(kAnyInternetPeer) is what such peers are told, for the widest
// text a packet may have to hold.
constexpr const char* kAnyInternetPeer = "255.255.255.255";
// Remembers that `ip` answered on the local network (a room found by
// multicast): it is told the local address.
void MarkLocalPeer(const char* ip);
// True when `ip` counts as on the local network (as AddressToTell decides).
bool IsLocalPeer(const char* ip);
