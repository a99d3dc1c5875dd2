/* Wine 8 under openbox, the primary monitor the right-hand one: a window
   that covers the primary, shown first beside it (right of the virtual
   screen, outside the X screen), painted there and then moved onto it, as
   the program shows its window, is moved onto the other monitor a moment
   later in about half the runs, with or without SWP_SHOWWINDOW on the move
   ("shown"). Shown on the primary directly, never (0 of 6); under Wine 10
   never (0 of 6).

   x86_64-w64-mingw32-gcc -O2 wine8-moved-window.c -o wine8-moved-window.exe -lgdi32
   wine wine8-moved-window.exe [shown]        (see windows-monitors.md) */
#include <windows.h>
#include <stdio.h>
#include <string.h>

static void pump(DWORD ms)
{
    DWORD end = GetTickCount() + ms;
    MSG msg;
    while (GetTickCount() < end)
    {
        while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
        Sleep(10);
    }
}

static void where(HWND hwnd, const char *when)
{
    RECT r;
    GetWindowRect(hwnd, &r);
    printf("%-16s %ld,%ld %ldx%ld\n", when, r.left, r.top, r.right - r.left, r.bottom - r.top);
}

int main(int argc, char **argv)
{
    const UINT shown = argc > 1 && strcmp(argv[1], "shown") == 0 ? SWP_SHOWWINDOW : 0;
    WNDCLASSW wc = {0};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(NULL);
    wc.lpszClassName = L"cover";
    wc.hbrBackground = GetStockObject(GRAY_BRUSH);
    RegisterClassW(&wc);
    int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    HWND hwnd = CreateWindowExW(0, L"cover", L"cover", WS_POPUP, 0, 0, w, h,
                                NULL, NULL, wc.hInstance, NULL);
    SetWindowPos(hwnd, HWND_TOP, w, 0, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
    RedrawWindow(hwnd, NULL, NULL, RDW_INVALIDATE | RDW_UPDATENOW);
    SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | shown);
    where(hwnd, "moved");
    pump(2000);
    where(hwnd, "2 s later");
    return 0;
}
