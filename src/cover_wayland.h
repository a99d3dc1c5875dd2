// The start on KDE Plasma, unseen. KWin opens every new window with an
// animation (its Scale effect, on by default: from 80 % of its size and
// transparent to whole and opaque, in 200 ms times the person's animation
// speed), and the window that loses the keyboard to ours redraws inactive:
// seen over the desktop, either gives the prank away before the picture
// stands. A cover hides both: over each output and every window, a layer
// surface of the program's own that takes neither keys nor the pointer.
// KWin opens it while it is clear (its animation then shows nothing); it
// shows the output's copy; the window opens underneath; once KWin has done
// opening it the cover goes, clear again first (KWin animates a closing
// too). Where KWin does not say which effects run, there is no cover.
#ifndef COVER_WAYLAND_H
#define COVER_WAYLAND_H

#include <gtk/gtk.h>

#include "capture.h"

namespace wayland
{
// On KDE Plasma, where the compositor offers layer surfaces, puts a clear
// cover over every output on a connection of its own, so that KWin opens it
// while the program copies the screen.
void CoverEarly();

// Shows each output's copy on the cover, once KWin has done opening it, and
// returns once KWin has painted them. False, and no cover, where there is
// none or it cannot show the picture of every output.
bool ShowCover(const capture::SurfacePicture& picture);

// Takes the cover away once KWin has opened the window under it: it has
// painted the window, and the effects that started since have ended.
void RemoveCoverWhenOpened(GtkWidget* window);

// Takes the cover away now: what the window shows next must be seen.
void RemoveCover();
}

#endif
