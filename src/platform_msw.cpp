#include "platform.h"

#include <vector>

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/display.h>
#include <wx/msw/wrapwin.h>

#include "parking.h"

// The manifest declares the process aware of each monitor's DPI, so every
// size here is in device pixels: the display size, the screen device
// context, the window, the fonts of a window's device context.
namespace platform
{
// The display-size query and the screen device context both start at the
// primary monitor's corner.
Monitor PrimaryMonitor()
{
    Monitor monitor = {wxRect(wxPoint(0, 0), wxGetDisplaySize()), 1};
    return monitor;
}

// The screen device context copies at once; there is nothing to begin.
void PrepareCapture()
{
}

// One unscaled block transfer from the screen device context copies exactly
// that monitor into the bitmap, which is the picture itself here.
std::unique_ptr<Picture> CaptureScreen(const Monitor& monitor, wxBitmap& bitmap,
                                       wxString& why)
{
    const int width = monitor.area.width, height = monitor.area.height;
    bitmap.Create(width, height, -1);
    if (!bitmap.IsOk())
    {
        why = wxString::Format(wxT("no memory for a %dx%d picture"), width, height);
        return nullptr;
    }

    wxScreenDC screenDC;
    wxMemoryDC memoryDC;
    memoryDC.SelectObject(bitmap);
    const bool copied = memoryDC.Blit(0, 0, width, height, &screenDC, 0, 0,
                                      wxCOPY, false, wxDefaultCoord, wxDefaultCoord);
    memoryDC.SelectObject(wxNullBitmap);
    if (!copied)
    {
        why = wxT("the screen cannot be read");
        return nullptr;
    }
    // The toolkit gives a button the bitmap at the size that the window's
    // DPI asks for, scaled if need be (doubled from 200 % on). Marked as
    // taken at the monitor's scale, the picture is already that size. Set
    // while the bitmap is not shared yet, so nothing is copied.
    const wxDisplay display;
    if (display.IsOk() && display.GetScaleFactor() > 0)
        bitmap.SetScaleFactor(display.GetScaleFactor());
    return std::unique_ptr<Picture>(new Picture);
}

// The button's own drawing fills it with its background colour before
// the bitmap, and Windows erases a window before it paints: either may
// reach the screen as a grey frame. Here nothing is erased, and the only
// thing ever painted is the picture, one device pixel to one.
void ShowPicture(wxBitmapButton* button, const wxBitmap& bitmap,
                 const Picture& WXUNUSED(picture))
{
    button->GetParent()->SetBackgroundStyle(wxBG_STYLE_PAINT);
    button->SetBackgroundStyle(wxBG_STYLE_PAINT);
    button->Bind(wxEVT_PAINT, [button, bitmap](wxPaintEvent&) {
        wxPaintDC dc(button);
        wxMemoryDC source;
        source.SelectObjectAsSource(bitmap);
        dc.Blit(0, 0, bitmap.GetWidth(), bitmap.GetHeight(), &source, 0, 0);
        source.SelectObject(wxNullBitmap);
    });
}

// Every monitor's rectangle, the primary's corner at (0,0).
static std::vector<wxRect> Monitors()
{
    std::vector<wxRect> monitors;
    for (unsigned int i = 0; i < wxDisplay::GetCount(); ++i)
        monitors.push_back(wxDisplay(i).GetGeometry());
    return monitors;
}

// Shown where it belongs, the window would be on screen before its first
// paint: Wine maps it at once and its X window is cleared to black, while
// the picture arrives only when the rest of the start-up is done and the
// window is repainted. Here it is first shown off every monitor, beside
// the primary (see parking.h): visible to Windows, so painted there and
// given the keyboard, yet nowhere on screen (Wine does not even map it).
// Moved onto its monitor once painted, it is repainted at the next look for
// messages. On Windows the composited desktop keeps the surface a window
// painted off screen and shows it as the window moves in; without
// composition the moved window is repainted, never erased (nothing here
// erases), and until then the screen under it still shows the desktop,
// which is the picture.
//
// A window off every monitor takes the scale of the nearest one. Parked
// where that is the primary, the window keeps the primary's scale all the
// way. Where no such place exists a move would bring a change of scale,
// and the toolkit would resize the window to the size Windows suggests for
// the new scale: the window answers the change itself and keeps its size,
// which is the monitor's in device pixels at any scale.
void ShowFullScreenOn(wxTopLevelWindow* window, const Monitor& monitor)
{
    const HWND hwnd = static_cast<HWND>(window->GetHWND());
    // Handled, not skipped: the toolkit then leaves the window's size alone.
    window->Bind(wxEVT_DPI_CHANGED, [](wxDPIChangedEvent&) {});
    // Styled and sized for full screen while still hidden: marked as shown,
    // the toolkit leaves the showing to us.
    window->wxWindowBase::Show(true);
    window->ShowFullScreen(true, wxFULLSCREEN_ALL);

    const wxPoint parked = ParkingPlace(monitor.area, Monitors());
    ::SetWindowPos(hwnd, HWND_TOP, parked.x, parked.y, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
    ::RedrawWindow(hwnd, NULL, NULL,
                   RDW_INVALIDATE | RDW_NOERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    ::GdiFlush();
    ::SetWindowPos(hwnd, HWND_TOP, monitor.area.x, monitor.area.y, 0, 0, SWP_NOSIZE);
    // Wine learns that the window was mapped and has it repainted.
    ::MsgWaitForMultipleObjects(0, NULL, FALSE, 0, QS_ALLINPUT);
}

// The focused top-level window receives the keys itself.
// Windows gives a modal box the keyboard itself.
void FocusBoxWhenShown(const wxString& WXUNUSED(title))
{
}

void TakeKeyboardFocus(wxWindow* WXUNUSED(window))
{
}

// Drawn on the full-screen window itself, not on the screen: under a window
// manager the screen behind the window would hide it. Wine puts a window's
// drawing on the display when the thread waits for messages, so wait once,
// for no time at all.
void DrawOverPicture(wxBitmapButton* button, std::function<void(wxDC&)> draw)
{
    {
        wxClientDC dc(button);
        draw(dc);
    }
    ::GdiFlush();
    ::MsgWaitForMultipleObjects(0, NULL, FALSE, 0, QS_ALLINPUT);
}

// A process aware of the DPI measures its windows in device pixels.
int ShownWidthInPixels(wxBitmapButton* button)
{
    return wxGetTopLevelParent(button)->GetClientSize().GetWidth();
}
}
