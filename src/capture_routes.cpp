// Which capture route copies the screen: the first of them that works here.
#include "capture.h"

#include <cstdlib>
#include <string>

#include <gdk/gdkx.h>
#include <glib.h>

namespace capture
{
// Compares whole entries, case included: with "ubuntu:GNOME", "GNOME" matches and "gnome" does
// not. g_strsplit takes no null, so an unset variable needs a substitute.
bool DesktopIs(const char* name)
{
    const char* desktops = g_getenv("XDG_CURRENT_DESKTOP");
    gchar** each = g_strsplit(desktops ? desktops : "", ":", -1);
    const bool found = g_strv_contains(each, name);
    g_strfreev(each);
    return found;
}

// STILLO_CAPTURE names one route alone, for trying each on a desktop that
// has several.
PicturePtr FromFirstRoute(const platform::Monitor& monitor, wxString& why)
{
    GdkDisplay* display = gdk_display_get_default();
    const char* only = std::getenv("STILLO_CAPTURE");
    // Unset or empty lets every route try. Any other value must equal a route's name exactly; one
    // that equals none skips them all, and the caller gets "no capture route".
    auto wanted = [only](const char* route) {
        return !only || !*only || std::string(only) == route;
    };
    wxString reasons;
    // Failures add up in the order tried, as in "x11: ...; screencopy: ...", so that the caller
    // can show why each route was passed over.
    auto note = [&reasons](const char* route, const wxString& reason) {
        reasons += (reasons.empty() ? wxT("") : wxT("; ")) + wxString(route) +
                   wxT(": ") + reason;
    };

    wxString reason;
    // On a display that is not X11 this route is skipped without a note.
    if (display && GDK_IS_X11_DISPLAY(display) && wanted("x11"))
    {
        if (IsXWayland(display))
            note("x11", wxT("XWayland shows no picture of the desktop"));
        else if (PicturePtr picture = FromX11(display, monitor.scale, reason))
            return picture;
        else
            note("x11", reason);
    }
    if (wanted("screencopy"))
    {
        if (PicturePtr picture = FromScreencopy(monitor, reason))
            return picture;
        note("screencopy", reason);
    }
    if (wanted("kwin"))
    {
        if (PicturePtr picture = FromKWin(monitor, reason))
            return picture;
        note("kwin", reason);
    }
    if (wanted("portal"))
    {
        if (PicturePtr picture = FromPortal(monitor, reason))
            return picture;
        note("portal", reason);
    }
    // Reached only when no route gave a picture; on success why stays as the caller left it.
    why = reasons.empty() ? wxString(wxT("no capture route")) : reasons;
    return nullptr;
}
}
