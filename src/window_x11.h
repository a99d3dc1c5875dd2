// How the prank window meets an X11 window manager: the X server paints the
// picture from the moment the window maps, the keyboard is asked for once
// that frame is on screen, and the about box is a plain dialog.
#ifndef WINDOW_X11_H
#define WINDOW_X11_H

#include <cstdint>
#include <functional>
#include <vector>

#include <cairo.h>
#include <wx/dc.h>
#include <wx/toplevel.h>

#include "platform.h"

namespace x11
{
// Makes the window's X background the picture (an X pixmap surface of the
// whole screen), so the server paints it at the map, before any drawing of
// ours: the first frame a compositor can show is the picture, and on a
// screen the toolkit does not paint (8-bit PseudoColor) it is the picture.
void PaintFromMap(wxTopLevelWindow* window, cairo_surface_t* picture,
                  const platform::Monitor& monitor);

// Maps the window full screen on the monitor, without a frame, taking the
// keyboard as a window the person has just launched.
void ShowFullScreenOn(wxTopLevelWindow* window, const platform::Monitor& monitor);

// Readies the window, before it maps, for the window manager: kept out of
// sight until it is full screen where the manager shows it first as an
// ordinary window (fluxbox), stamped as just launched where it takes the
// keyboard at the map (under a compositor), shown by mutter's kin and KWin
// without waiting for a sync answer, and of a type that GNOME Shell and
// KWin open without an effect.
void PrepareMap(wxTopLevelWindow* window, const platform::Monitor& monitor);

// Makes sure of the keyboard once the window's first frame is on screen,
// and keeps its dialogs plain to the window manager.
void TakeKeyboardFocus(wxTopLevelWindow* window);

// The pixels of an ARGB32 image that are at least half covered, as an X
// bitmap (rows padded to bytes, first pixel in the lowest bit), and the
// colour of the most opaque of them.
std::vector<char> InkBits(const unsigned char* data, int stride, int width, int height,
                          std::uint32_t* ink);

// Draws straight onto the window, for a screen the toolkit does not paint.
void DrawOnWindow(wxTopLevelWindow* window, const std::function<void(wxDC&)>& draw);
}

#endif
