// Room discovery over UDP: the datagram receiver of the client's UDP socket.
#pragma once

// Entered on EV_READ of g_my.UDPsock: reads one datagram and handles it.
void ReceiveDatagram();
