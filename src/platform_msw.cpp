#include "platform.h"

#include <wx/dcmemory.h>
#include <wx/dcscreen.h>

namespace platform
{
// The screen device context starts at the primary monitor's corner, so one
// unscaled block transfer copies exactly that monitor.
void CaptureScreen(wxBitmap& bitmap, int width, int height)
{
    bitmap.Create(width, height, -1);

    wxScreenDC screenDC;
    wxMemoryDC memoryDC;
    memoryDC.SelectObject(bitmap);
    memoryDC.Blit(0, 0, width, height, &screenDC, 0, 0,
                  wxCOPY, false, wxDefaultCoord, wxDefaultCoord);
    memoryDC.SelectObject(wxNullBitmap);
}

// The window already sits at the primary monitor's corner.
void ShowFullScreenOnPrimary(wxTopLevelWindow* window)
{
    window->ShowFullScreen(true, wxFULLSCREEN_ALL);
}

// Without a bitmap of its own for the disabled state the toolkit greys the
// label; the capture itself serves for that state.
void ShowBitmapUndimmed(wxBitmapButton* button, const wxBitmap& bitmap)
{
    button->SetBitmapDisabled(bitmap);
}

// The focused top-level window receives the keys itself.
void TakeKeyboardFocus(wxWindow* WXUNUSED(window))
{
}

// The screen device context draws over every window on Windows.
std::unique_ptr<wxDC> OpenOverlayDC(wxWindow* WXUNUSED(window))
{
    return std::unique_ptr<wxDC>(new wxScreenDC);
}

// GDI draws on the screen at once.
void FlushDrawing(wxDC& WXUNUSED(dc))
{
}
}
