#include "platform.h"

#include <wx/dcscreen.h>

namespace platform
{
// Windows draws a disabled bitmap button's label untouched.
void ShowBitmapUndimmed(wxBitmapButton* WXUNUSED(button))
{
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
