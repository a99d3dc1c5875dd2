// Where a window goes on Wayland. A client cannot place its window: the
// compositor puts a new full-screen window where it puts them (sway: on the
// output the person works on; GNOME: on the one at the origin), and tells
// the window which output it entered only once it is shown. The prank
// copies every output and paints the copy of that one.
#ifndef WINDOW_WAYLAND_H
#define WINDOW_WAYLAND_H

#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <wx/gdicmn.h>
#include <wx/toplevel.h>

#include "platform.h"

#include "sway_ipc.h"

namespace wayland
{
// Which of the monitors a full-screen window shows: the one the compositor
// says it entered (-1 before it has); else one of the window's size,
// the expected one first; else the expected one.
int ShownMonitor(const std::vector<wxRect>& monitors, int entered, const wxSize& window,
                 int expected);

// The monitor where the compositor puts a new window, among the display's:
// the focused output where the compositor tells (sway); -1 if unknown.
int ExpectedMonitor(GdkDisplay* display);

// The top-left corner of the monitor the full-screen window shows, as far
// as is known; expected is the corner of the one it was meant for.
wxPoint ShownCorner(GtkWidget* toplevel, const wxPoint& expected);

// Repaints the widget when the compositor tells that its window is on
// another output than the one whose copy it painted last (at painted,
// which the widget's painting keeps up to date and which outlives it).
void RepaintOnEnter(GtkWidget* widget, const wxPoint& expected, const wxPoint* painted);

// Shows the window full screen from its first frame, without the keyboard
// at the map.
void ShowFullScreenOn(wxTopLevelWindow* window, const platform::Monitor& monitor);

// Takes the keyboard once the picture has been painted, and keeps the
// window unmarked as modal.
void TakeKeyboardFocus(wxTopLevelWindow* window);
}

#endif
