// The few things the prank window does differently per toolkit port.
#ifndef PLATFORM_H
#define PLATFORM_H

#include <memory>

#include <wx/bmpbuttn.h>
#include <wx/bitmap.h>
#include <wx/dc.h>
#include <wx/toplevel.h>
#include <wx/window.h>

namespace platform
{
// Copies the primary display, width x height from its upper-left corner,
// into the bitmap. On failure the bitmap stays as it was.
void CaptureScreen(wxBitmap& bitmap, int width, int height);

// Makes the disabled picture button show the bitmap exactly, edge to edge.
// The bitmap must live as long as the button.
void ShowBitmapUndimmed(wxBitmapButton* button, const wxBitmap& bitmap);

// Switches the window to full screen on the primary display, and on that
// display only.
void ShowFullScreenOnPrimary(wxTopLevelWindow* window);

// Makes sure key presses reach the window although its only control is
// disabled.
void TakeKeyboardFocus(wxWindow* window);

// A device context, in screen pixels, whose drawing shows over the
// full-screen window.
std::unique_ptr<wxDC> OpenOverlayDC(wxWindow* window);

// Puts what was drawn on the display now, before the thread blocks.
void FlushDrawing(wxDC& dc);
}

#endif
