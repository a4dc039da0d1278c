// UPnP-IGD port mappings through libminiupnpc, the same on both systems (the
// library hides their sockets). Used by the port mapping when the gateway
// speaks neither PCP nor NAT-PMP.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#include "platform/platform.h"

namespace plat {
namespace {

// How many external ports after the one asked are tried when the device has
// it taken (UPnP error 718, ConflictInMappingEntry).
const unsigned kPortTries = 8;

// The host part of "http://host:port/path".
std::string UrlHost(const char* url) {
    if (!url) return "";
    const char* p = std::strstr(url, "://");
    p = p ? p + 3 : url;
    size_t n = std::strcspn(p, ":/");
    return std::string(p, n);
}

const char* Proto(bool udp) { return udp ? "UDP" : "TCP"; }

bool AddOne(const UpnpMapping& m, int i, unsigned ext, const char* localIp, unsigned lease, int* error) {
    char extText[12], inText[12], leaseText[16];
    std::snprintf(extText, sizeof extText, "%u", ext);
    std::snprintf(inText, sizeof inText, "%u", m.internal[i]);
    std::snprintf(leaseText, sizeof leaseText, "%u", lease);
    int r = UPNP_AddPortMapping(m.controlUrl.c_str(), m.serviceType.c_str(), extText, inText, localIp,
                                "Quorvin", Proto(m.udp[i]), nullptr, leaseText);
    *error = r;
    return r == UPNPCOMMAND_SUCCESS;
}

void DeleteOne(const UpnpMapping& m, int i) {
    if (m.external[i] == 0) return;
    char extText[12];
    std::snprintf(extText, sizeof extText, "%u", m.external[i]);
    UPNP_DeletePortMapping(m.controlUrl.c_str(), m.serviceType.c_str(), extText, Proto(m.udp[i]), nullptr);
}

}  // namespace

UpnpMapping UpnpMapPorts(const char* localIp, const char* gatewayIp, const unsigned internal[3],
                         const bool udp[3], unsigned leaseSeconds, unsigned discoverMs,
                         const UpnpMapping* renew) {
    UpnpMapping m;
    for (int i = 0; i < 3; ++i) {
        m.internal[i] = internal[i];
        m.udp[i] = udp[i];
    }
    if (!localIp || !gatewayIp) return m;
    if (renew && !renew->controlUrl.empty()) {
        m.controlUrl = renew->controlUrl;
        m.serviceType = renew->serviceType;
    } else {
        int err = 0;
        // Every kind of device is asked at once and the answers are awaited
        // once (upnpDiscover would wait its whole delay for each kind in
        // turn): the wait for answers lasts half the bound, and answers that
        // keep coming end it by the other half at the latest. Time-to-live 1:
        // the search never leaves our own network. No minissdpd socket.
        static const char* const kTypes[] = {
            "urn:schemas-upnp-org:device:InternetGatewayDevice:1",
            "urn:schemas-upnp-org:service:WANIPConnection:1",
            "urn:schemas-upnp-org:service:WANPPPConnection:1",
            nullptr,
        };
        int wait = (int)discoverMs / 2 < 1000 ? 1000 : (int)discoverMs / 2;
        UPNPDev* devs = upnpDiscoverDevices(kTypes, wait, localIp, "", UPNP_LOCAL_PORT_ANY, 0, 1, &err, 1);
        if (!devs) return m;
        UPNPUrls urls;
        IGDdatas data;
        std::memset(&urls, 0, sizeof urls);
        std::memset(&data, 0, sizeof data);
        char lan[64] = "";
        int found = UPNP_GetValidIGD(devs, &urls, &data, lan, sizeof lan);
        freeUPNPDevlist(devs);
        // Only a connected device of our own gateway, which sees us at our
        // own address.
        bool ours = found == 1 && urls.controlURL && UrlHost(urls.controlURL) == gatewayIp &&
                    std::strcmp(lan, localIp) == 0;
        if (ours) {
            m.controlUrl = urls.controlURL;
            m.serviceType = data.first.servicetype;
        }
        if (found) FreeUPNPUrls(&urls);
        if (!ours) return m;
    }
    char ext[40] = "";
    if (UPNP_GetExternalIPAddress(m.controlUrl.c_str(), m.serviceType.c_str(), ext) != UPNPCOMMAND_SUCCESS)
        return m;
    m.answered = true;
    m.externalIp = ext;
    for (int i = 0; i < 3; ++i) {
        unsigned want = renew && renew->external[i] ? renew->external[i] : internal[i];
        bool done = false;
        for (unsigned t = 0; t < kPortTries && !done; ++t) {
            unsigned port = want + t;
            if (port > 65535) break;
            int error = 0;
            done = AddOne(m, i, port, localIp, leaseSeconds, &error);
            if (done) m.external[i] = port;
            else m.error = error;
            if (!done && error != 718) break;  // only a taken port is worth another try
        }
        if (!done) {
            for (int k = 0; k < i; ++k) DeleteOne(m, k);
            for (unsigned& e : m.external) e = 0;
            return m;
        }
    }
    m.mapped = true;
    m.error = 0;
    return m;
}

void UpnpUnmapPorts(const UpnpMapping& m) {
    if (m.controlUrl.empty()) return;
    for (int i = 0; i < 3; ++i) DeleteOne(m, i);
}

}  // namespace plat
