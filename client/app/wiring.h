// The client's wiring: the packet table, the datagram table and the hooks of
// transport (app/wiring.cpp).
#pragma once

// Installs the packet table, the datagram table and the transport hooks.
// Start-up calls it before any socket opens; engine tests call it too.
void InstallClientWiring();

// Hands one received datagram to the handler of its kind (what the datagram
// hook does). Malformed datagrams and kinds a client does not answer are
// dropped.
void HandleDatagram(const char* data, int len, const char* srcIp, const char* srcPort);
