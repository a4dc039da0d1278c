// The record of the local user, `g_my`: name, trip (kept encrypted),
// addresses, ports, sockets, keys, paths and options.
#pragma once

#include <openssl/blowfish.h>

#include <cstdint>

#include "platform/platform.h"

struct SockAddr4 {  // an IPv4 socket address (16 bytes, like sockaddr_in)
    std::uint16_t family;
    std::uint16_t port;   // network order
    std::uint32_t addr;   // network order
    std::uint8_t zero[8];
};

struct MyData {
    BF_KEY memKey;
    unsigned char encTrip[20];
    std::int32_t encTripLen;
    char name[32];
    char ip[41];
    char serverIp[41];
    char serverPort[10];
    char udpPort[10];
    char tcpPort[10];
    char tcpPortFile[10];
    char savedIp[41];
    char savedServerIp[41];
    char savedServerPort[10];
    char savedTcpPort[10];
    char savedTcpPortFile[10];
    bool portMapping;       // ask the gateway to map our ports ("PortMapping")
    bool savedPortMapping;  // the value the file keeps (changes act at the next start)
    char tripPass[18];
    bool savePass;  // keep the trip key (encrypted) for the next start
    bool saveName;  // keep the name for the next start
    bool autoEntry;
    plat::Socket UDPsock;
    SockAddr4 udpBindAddr;
    SockAddr4 mcastAddr;
    plat::Socket TCPlistenSo;
    plat::Socket TCPlistenSoFile;
    char ConPubKey[1024];
    char ConPriKey[1024];
    std::int32_t nameColor[3];  // R, G, B
    char cQorFilePath[260];
    char cAccountDir[260];
    bool fileRejume;
    bool fileEncrypt;
    bool autoResume;   // downloads that stopped short resume by themselves ("AutoResume")
    bool encryptFlag;
    char cDataDir[261];
    bool chatLog;              // keep the chat history on disk ("ChatLog")
    std::int32_t chatLogDays;  // history files older than this many days go at start-up ("ChatLogDays")
};

extern MyData g_my;
