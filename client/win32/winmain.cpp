// Entry point of Quorvin.exe: the engine starts the client, this file runs the
// message loop between start-up and shutdown.
#include "ui.h"  // windows.h first

#include "platform/win32/wintext.h"
#include "app/app.h"

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE, PWSTR, int showCmd) {
    static ui::Win32Frontend frontend;
    plat_win32_Init(inst);
    ui::g_inst = inst;
    ui::g_showCmd = showCmd;
    g_frontend = &frontend;

    bool needShutdown = false;
    int rc = AppStart(&frontend, &needShutdown);
    if (rc != 0) {
        // Start-up ended before the loop (a message told why): exit code 0.
        return needShutdown ? AppShutdown(0) : 0;
    }

    MSG msg;
    int loopCode = 0;
    for (;;) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            loopCode = static_cast<int>(msg.wParam);
            break;
        }
        if (got == -1) break;
        if (ui::DialogMessage(&msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return AppShutdown(loopCode);
}
