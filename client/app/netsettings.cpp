// The network settings form and the interface list text.
#include <algorithm>
#include <cstring>

#include "app/app.h"
#include "base/boundedcopy.h"
#include "base/frontend.h"
#include "base/myrecord.h"
#include "platform/platform.h"
#include "transport/netif.h"
#include "transport/portmap.h"

void NetSettingsLoad(NetSettingsForm* form) {
    // There is room for a 40-character address and its terminator. The buffer stays empty if
    // GetHostAddress writes nothing.
    char def[41] = "";
    GetHostAddress(def, sizeof def);
    form->defaultIp = def;
    form->addresses = InterfaceAddresses();
    // This checks whether the running address g_my.ip is among the interface addresses offered.
    bool listed = std::find(form->addresses.begin(), form->addresses.end(),
                            std::string(g_my.ip)) != form->addresses.end();
    // An own address that no interface lists (another address of a loopback
    // network, where the system allows binding to it) is offered too, so that
    // confirming the form keeps it.
    if (!listed && g_my.ip[0] && plat::IsOwnAddress(g_my.ip)) {
        form->addresses.push_back(g_my.ip);
        listed = true;
    }
    // When the running address cannot be offered, the form starts on the default address instead.
    form->ip = listed ? g_my.ip : form->defaultIp;
    form->tcpPort = g_my.savedTcpPort;
    form->tcpPortFile = g_my.savedTcpPortFile;
    form->serverIp = g_my.savedServerIp;
    form->serverPort = g_my.savedServerPort;
    form->portMapping = g_my.savedPortMapping;
}

// Only the form changes; nothing reaches g_my until NetSettingsConfirm.
void NetSettingsRestoreDefaults(NetSettingsForm* form) {
    form->ip = form->defaultIp;
    form->tcpPort = "58213";
    form->tcpPortFile = "58214";
    form->serverIp = "0.0.0.0";
    form->serverPort = "0";
    form->portMapping = true;
}

bool NetSettingsConfirm(const NetSettingsForm& form) {
    int answer = Msg("設定を変更しますか？\r\n\r\n変更を有効にする場合は、Quorvinを再起動してください。",
                     "確認", QMB_YESNO | QMB_ICONQUESTION | QMB_SETFOREGROUND);
    // Declining leaves every saved field as it was.
    if (answer != QID_YES) return false;
    // Only the saved* fields are written, cut to 40, 8 or 39 characters. The running address and
    // ports in g_my are left as they are.
    CopyField(g_my.savedIp, form.ip.c_str(), 40);
    CopyField(g_my.savedTcpPort, form.tcpPort.c_str(), 8);
    CopyField(g_my.savedTcpPortFile, form.tcpPortFile.c_str(), 8);
    CopyField(g_my.savedServerIp, form.serverIp.c_str(), 39);
    CopyField(g_my.savedServerPort, form.serverPort.c_str(), 8);
    g_my.savedPortMapping = form.portMapping;
    return true;
}

std::string PortMappingText() { return PortMapStatusText(); }

std::string InterfaceListText() {
    std::string text;
    // ListNICs writes the interface list into `text`.
    ListNICs(&text);
    return text;
}
