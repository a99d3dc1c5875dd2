// The routes that copy the desktop under GTK, one file each: the X server
// itself, the wlroots screencopy protocol, and the desktop's Screenshot
// portal. Each gives a cairo surface in device pixels whose device scale
// maps it onto the toolkit's logical units (LayOver in pixelformat.h; on a
// 125 % or 150 % output a fractional one), and where its top-left corner
// sits in the layout of the monitors. On Wayland it is an image surface:
// the window shows its pixels one to one whatever the scale.
#ifndef CAPTURE_H
#define CAPTURE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <cairo.h>
#include <gdk/gdk.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

#include "platform.h"

namespace capture
{
// A picture held as cairo surfaces, released with it: one of the monitor,
// and on Wayland one of each other output too, since there the compositor,
// not the program, chooses where the window goes.
class SurfacePicture : public platform::Picture
{
public:
    struct Part
    {
        cairo_surface_t* surface;
        wxPoint origin;   // logical units
    };

    SurfacePicture(cairo_surface_t* surface, const wxPoint& origin) { Add(surface, origin); }
    ~SurfacePicture() override
    {
        for (const Part& part : m_parts)
            cairo_surface_destroy(part.surface);
    }
    void Add(cairo_surface_t* surface, const wxPoint& origin)
    {
        m_parts.push_back(Part{surface, origin});
    }
    // Whether the desktop drew its pointer into the picture, where the
    // person's live pointer would show a second one.
    bool HoldsPointer() const { return m_holdsPointer; }
    void SetHoldsPointer() { m_holdsPointer = true; }
    cairo_surface_t* Surface() const { return m_parts[0].surface; }
    const wxPoint& Origin() const { return m_parts[0].origin; }
    // The copy of the output whose top-left corner is at origin, or the
    // first copy if there is none of it.
    const Part& PartAt(const wxPoint& origin) const
    {
        for (const Part& part : m_parts)
            if (part.origin == origin)
                return part;
        return m_parts[0];
    }

private:
    SurfacePicture(const SurfacePicture&) = delete;
    SurfacePicture& operator=(const SurfacePicture&) = delete;
    std::vector<Part> m_parts;
    bool m_holdsPointer = false;
};

typedef std::unique_ptr<SurfacePicture> PicturePtr;

// X11: whether this X server is XWayland, whose root window reads as black.
bool IsXWayland(GdkDisplay* display);

// X11: copies the whole screen, every monitor, inside the X server into a
// pixmap of the screen's own depth: every bit stays, and whichever monitor
// the window manager puts the window on, its picture is there.
PicturePtr FromX11(GdkDisplay* display, int scale, wxString& why);

// Wayland: asks the compositor for every output's pixels (wlroots
// compositors), on a connection of our own; the monitor's copy comes first.
PicturePtr FromScreencopy(const platform::Monitor& monitor, wxString& why);

// Asks for the copies before the toolkit starts, so the compositor makes
// them meanwhile; FromScreencopy collects them. Without a compositor it
// does nothing.
void RequestScreencopyEarly();

// Cuts a picture of the whole layout of monitors, at whatever scale it was
// taken (a portal's is in device pixels, 125 % and 150 % too), into a
// picture of each monitor, the given one first, each in its own image
// surface laid over its logical area. Null if it does not hold that one.
PicturePtr MonitorParts(cairo_surface_t* whole, const platform::Monitor& monitor);

// KDE Plasma: KWin's own screenshot service copies every output, without
// the pointer; the monitor's copy comes first. KWin serves it to a program
// installed with its menu entry.
PicturePtr FromKWin(const platform::Monitor& monitor, wxString& why);

// Asks KWin for the copies before the toolkit starts; FromKWin collects
// them. Without KWin the calls fail at once and FromKWin says why.
void RequestKWinEarly();

// Any desktop with an xdg Screenshot portal (GNOME, KDE and others): its
// picture of the whole layout, cut into the monitors.
PicturePtr FromPortal(const platform::Monitor& monitor, wxString& why);

// Whether the session's desktop is NAME (XDG_CURRENT_DESKTOP is a list).
bool DesktopIs(const char* name);

// The X server copies its own screen, unless it is XWayland; then the
// compositor is asked, directly where it lets us, else through the portal.
// STILLO_CAPTURE names one route alone. why gathers each route's reason.
PicturePtr FromFirstRoute(const platform::Monitor& monitor, wxString& why);

// Reads the portal's answer: the local file its URI names, or an empty
// string with the reason in why. stored is what the permission store holds
// for screenshots now ("yes", "no" or empty): a refusal shows only there.
wxString PortalFileOf(std::uint32_t response, const char* uri, const std::string& stored,
                      wxString& why);
}

#endif
