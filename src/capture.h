// The routes that copy the desktop under GTK, one file each: the X server
// itself, the wlroots screencopy protocol, and the desktop's Screenshot
// portal. Each gives a cairo surface in device pixels whose device scale
// maps it onto the toolkit's logical units, and where its top-left corner
// sits in the layout of the monitors.
#ifndef CAPTURE_H
#define CAPTURE_H

#include <cstdint>
#include <memory>
#include <string>

#include <cairo.h>
#include <gdk/gdk.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

#include "platform.h"

namespace capture
{
// A picture held as a cairo surface, released with it.
class SurfacePicture : public platform::Picture
{
public:
    SurfacePicture(cairo_surface_t* surface, const wxPoint& origin)
        : m_surface(surface), m_origin(origin) {}
    ~SurfacePicture() override { cairo_surface_destroy(m_surface); }
    cairo_surface_t* Surface() const { return m_surface; }
    const wxPoint& Origin() const { return m_origin; }

private:
    SurfacePicture(const SurfacePicture&) = delete;
    SurfacePicture& operator=(const SurfacePicture&) = delete;
    cairo_surface_t* m_surface;
    wxPoint m_origin;   // logical units
};

typedef std::unique_ptr<SurfacePicture> PicturePtr;

// X11: whether this X server is XWayland, whose root window reads as black.
bool IsXWayland(GdkDisplay* display);

// X11: copies the whole screen, every monitor, inside the X server into a
// pixmap of the screen's own depth: every bit stays, and whichever monitor
// the window manager puts the window on, its picture is there.
PicturePtr FromX11(GdkDisplay* display, int scale, wxString& why);

// Wayland: asks the compositor for one output's pixels (wlroots
// compositors), on a connection of our own.
PicturePtr FromScreencopy(const platform::Monitor& monitor, wxString& why);

// Asks for the copy of the output at the layout's origin before the toolkit
// starts, so the compositor makes it meanwhile; FromScreencopy collects it
// if that is the monitor's output. Without a compositor it does nothing.
void RequestScreencopyEarly();

// Any desktop with an xdg Screenshot portal (GNOME, KDE and others).
PicturePtr FromPortal(const platform::Monitor& monitor, wxString& why);

// Reads the portal's answer: the local file its URI names, or an empty
// string with the reason in why. stored is what the permission store holds
// for screenshots now ("yes", "no" or empty): a refusal shows only there.
wxString PortalFileOf(std::uint32_t response, const char* uri, const std::string& stored,
                      wxString& why);
}

#endif
