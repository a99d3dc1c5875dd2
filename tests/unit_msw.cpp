// In-process tests of the Windows window, run under Wine on the test's
// display: what a change of scale does to it, and which monitor Windows'
// own rule gives the place it waits at while it paints.
//
// Wine gives every monitor the same scale, so the change is sent to the
// window as Windows sends it: WM_DPICHANGED with the new DPI and the
// rectangle Windows suggests. The toolkit acts on it only in a window that
// Windows says is aware of each monitor's scale in its second version, as
// the manifest asks and Windows 10 grants; Wine 10 knows that version but
// reports every window as of the first, and Wine 8 knows only the first.
// So the tests answer the toolkit's question as Windows would, where this
// Wine knows the answer at all.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

#include <wx/dialog.h>
#include <wx/init.h>
#include <wx/msw/wrapwin.h>

#include "mainwindow.h"
#include "parking.h"

void PrintTo(const wxRect& r, std::ostream* os)
{
    *os << r.width << "x" << r.height << (r.x < 0 ? "" : "+") << r.x << (r.y < 0 ? "" : "+") << r.y;
}

void PrintTo(const wxSize& s, std::ostream* os)
{
    *os << s.x << "x" << s.y;
}

namespace
{
bool g_actsAsWindows10 = false;

// Has every window of the process say it is aware of each monitor's scale
// in the second version: GetWindowDpiAwarenessContext returns that context
// (mov rax, -4; ret). True where this Wine knows that version.
bool ActAsWindows10()
{
    const HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
    void* const function = reinterpret_cast<void*>(::GetProcAddress(user32, "GetWindowDpiAwarenessContext"));
    if (!function)
        return false;
    static const unsigned char returnsV2[] = {0x48, 0xc7, 0xc0, 0xfc, 0xff, 0xff, 0xff, 0xc3};
    DWORD was;
    if (!::VirtualProtect(function, sizeof returnsV2, PAGE_EXECUTE_READWRITE, &was))
        return false;
    std::memcpy(function, returnsV2, sizeof returnsV2);
    ::VirtualProtect(function, sizeof returnsV2, was, &was);
    ::FlushInstructionCache(::GetCurrentProcess(), function, sizeof returnsV2);
    return ::AreDpiAwarenessContextsEqual(::GetWindowDpiAwarenessContext(NULL),
                                          DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

wxRect WindowRect(HWND hwnd)
{
    RECT r;
    ::GetWindowRect(hwnd, &r);
    return wxRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

// What Windows sends a window whose monitor is now at the given DPI: the
// DPI, and the rectangle it suggests, the window's own grown or shrunk by
// the ratio of the DPIs about its corner.
void SendChangeOfScale(HWND hwnd, int fromDpi, int toDpi)
{
    const wxRect now = WindowRect(hwnd);
    RECT suggested = {now.x, now.y, now.x + ::MulDiv(now.width, toDpi, fromDpi),
                      now.y + ::MulDiv(now.height, toDpi, fromDpi)};
    ::SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(toDpi, toDpi),
                   reinterpret_cast<LPARAM>(&suggested));
}

// The rows of a bitmap as 32-bit pixels, top row first.
std::vector<DWORD> Pixels(HDC dc, HBITMAP bitmap, int width, int height)
{
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<DWORD> pixels(static_cast<size_t>(width) * height);
    ::GetDIBits(dc, bitmap, 0, height, pixels.data(), &info, DIB_RGB_COLORS);
    for (DWORD& pixel : pixels)
        pixel &= 0xffffff;
    return pixels;
}

// What the window shows now, read back from its device context.
std::vector<DWORD> Shown(HWND hwnd, int width, int height)
{
    ::RedrawWindow(hwnd, NULL, NULL, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    const HDC window = ::GetDC(hwnd);
    const HDC memory = ::CreateCompatibleDC(window);
    const HBITMAP copy = ::CreateCompatibleBitmap(window, width, height);
    const HGDIOBJ old = ::SelectObject(memory, copy);
    ::BitBlt(memory, 0, 0, width, height, window, 0, 0, SRCCOPY);
    ::SelectObject(memory, old);
    std::vector<DWORD> pixels = Pixels(memory, copy, width, height);
    ::DeleteObject(copy);
    ::DeleteDC(memory);
    ::ReleaseDC(hwnd, window);
    return pixels;
}

BOOL CALLBACK AddMonitor(HMONITOR, HDC, LPRECT rect, LPARAM list)
{
    reinterpret_cast<std::vector<wxRect>*>(list)->push_back(
        wxRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top));
    return TRUE;
}
}

class ChangeOfScale : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!g_actsAsWindows10)
            GTEST_SKIP() << "this Wine knows no second version of per-monitor awareness: "
                            "the toolkit never acts on a change of scale here";
    }
};

// The control: an ordinary dialog made full screen as the prank window is
// takes the size that Windows suggests, so the toolkit does act on the
// change here, as on Windows.
TEST_F(ChangeOfScale, ResizesAnOrdinaryFullScreenDialog)
{
    wxDialog* dialog = new wxDialog(NULL, wxID_ANY, wxT("control"), wxPoint(0, 0),
                                    wxSize(480, 320), wxNO_BORDER);
    dialog->ShowFullScreen(true, wxFULLSCREEN_ALL);
    const HWND hwnd = static_cast<HWND>(dialog->GetHWND());
    const wxSize display = wxGetDisplaySize();
    ASSERT_EQ(WindowRect(hwnd), wxRect(wxPoint(0, 0), display));
    const int dpi = dialog->GetDPI().y;
    SendChangeOfScale(hwnd, dpi, dpi * 3 / 2);
    EXPECT_EQ(WindowRect(hwnd), wxRect(0, 0, display.x * 3 / 2, display.y * 3 / 2));
    dialog->Destroy();
}

// The prank window, made as the program makes it, keeps covering its
// monitor in device pixels through 150 %, back, 125 % and 200 %, and shows
// the picture one pixel to one at the end.
TEST_F(ChangeOfScale, LeavesThePrankWindowCoveringItsMonitorWithThePicture)
{
    MainWindow* window = new MainWindow(NULL, ID_MAIN_WINDOW, wxT("Stillo"), wxPoint(0, 0),
                                        wxSize(480, 320), wxNO_BORDER | wxTAB_TRAVERSAL);
    ASSERT_TRUE(window->HasScreenShot()) << window->GetCaptureError();
    const HWND hwnd = static_cast<HWND>(window->GetHWND());
    const wxRect monitor(wxPoint(0, 0), wxGetDisplaySize());
    ASSERT_EQ(WindowRect(hwnd), monitor);

    const int start = window->GetDPI().y;
    int dpi = start;
    for (int percent : {150, 100, 125, 200})
    {
        const int next = start * percent / 100;
        SendChangeOfScale(hwnd, dpi, next);
        dpi = next;
        EXPECT_EQ(WindowRect(hwnd), monitor) << "at " << percent << " %";
        EXPECT_EQ(window->m_screenButton->GetSize(), monitor.GetSize()) << "at " << percent << " %";
    }
    const HWND button = static_cast<HWND>(window->m_screenButton->GetHWND());
    const HDC screen = ::GetDC(NULL);
    const std::vector<DWORD> picture = Pixels(screen, window->m_screenBitmap.GetHBITMAP(),
                                              monitor.width, monitor.height);
    ::ReleaseDC(NULL, screen);
    const std::vector<DWORD> shown = Shown(button, monitor.width, monitor.height);
    size_t differing = 0;
    for (size_t i = 0; i < picture.size(); ++i)
        differing += picture[i] != shown[i];
    EXPECT_EQ(differing, 0u) << "of " << picture.size() << " pixels";
    window->Destroy();
}

// Windows' rule for a window off every monitor, as this Wine follows it,
// gives the place the window waits at to the primary, on the monitors of
// this display; and that place overlaps none of them.
TEST(ParkingPlace, BelongsToThePrimaryOnThisDisplay)
{
    std::vector<wxRect> monitors;
    ::EnumDisplayMonitors(NULL, NULL, AddMonitor, reinterpret_cast<LPARAM>(&monitors));
    const wxRect primary(wxPoint(0, 0), wxGetDisplaySize());
    const wxPoint place = ParkingPlace(primary, monitors);
    RECT parked = {place.x, place.y, place.x + primary.width, place.y + primary.height};

    std::string layout;
    for (const wxRect& m : monitors)
        layout += wxString::Format("%dx%d%+d%+d ", m.width, m.height, m.x, m.y).ToStdString();
    const POINT origin = {0, 0};
    EXPECT_EQ(::MonitorFromRect(&parked, MONITOR_DEFAULTTONULL), HMONITOR(NULL))
        << "monitors " << layout << "place " << place.x << "," << place.y;
    EXPECT_EQ(::MonitorFromRect(&parked, MONITOR_DEFAULTTONEAREST),
              ::MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY))
        << "monitors " << layout << "place " << place.x << "," << place.y;
    std::printf("monitors %splace %d,%d\n", layout.c_str(), place.x, place.y);
}

// Answered before the toolkit makes its first window, which asks once.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    g_actsAsWindows10 = ActAsWindows10();
    if (!wxEntryStart(argc, argv))
        return 2;
    int result = RUN_ALL_TESTS();
    wxEntryCleanup();
    return result;
}
