// The few things the prank window does differently per toolkit port.
#ifndef PLATFORM_H
#define PLATFORM_H

#include <functional>
#include <memory>

#include <wx/bmpbuttn.h>
#include <wx/bitmap.h>
#include <wx/dc.h>
#include <wx/gdicmn.h>
#include <wx/string.h>
#include <wx/toplevel.h>
#include <wx/window.h>

namespace platform
{
// The monitor the prank covers, in the toolkit's logical units, and how many
// device pixels make one unit there.
struct Monitor
{
    wxRect area;
    int scale;
};

// The one answer to "which monitor": the capture, the window and the
// caption all take it from here.
Monitor PrimaryMonitor();

// The desktop as captured. Where the toolkit's bitmap can hold it exactly
// the bitmap is the picture; elsewhere the port keeps it in its own form.
class Picture
{
public:
    virtual ~Picture() {}
};

// Called as the program starts, before the toolkit: a capture that the
// desktop makes by itself in the background may begin here.
void PrepareCapture();

// Copies the monitor as it looks now. Null, with a one-line reason in why,
// when no true picture can be had: showing a wrong one would give the prank
// away.
std::unique_ptr<Picture> CaptureScreen(const Monitor& monitor, wxBitmap& bitmap,
                                       wxString& why);

// Makes the disabled button show the picture exactly, edge to edge, each
// pixel where it was on the screen. Both must outlive the button.
void ShowPicture(wxBitmapButton* button, const wxBitmap& bitmap, const Picture& picture);

// Switches the window to full screen on the monitor, and on that one only.
void ShowFullScreenOn(wxTopLevelWindow* window, const Monitor& monitor);

// Makes sure key presses reach the window although its only control is
// disabled.
void TakeKeyboardFocus(wxWindow* window);

// Called just before a modal box titled so is shown over the window: where
// the compositor would leave the box without the keyboard, asks for it.
void FocusBoxWhenShown(const wxString& title);

// The width in device pixels of the monitor whose picture the button
// shows, whatever the desktop's scale: the caption's size goes by it.
int ShownWidthInPixels(wxBitmapButton* button);

// Draws over the picture shown by the button, in its coordinates, and has
// it on screen before returning: the thread blocks right after.
void DrawOverPicture(wxBitmapButton* button, std::function<void(wxDC&)> draw);
}

#endif
