// The X11 route: the X server copies its screen into a pixmap of its own.
// Nothing crosses the socket and no bit is lost at any depth.
#include "capture.h"

#include <cstring>

#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>


namespace capture
{
namespace
{
// The surface over the pixmap does not own it: free the pixmap after the
// surface has let go of it.
class PixmapPicture : public SurfacePicture
{
public:
    PixmapPicture(cairo_surface_t* surface, Display* display, Pixmap pixmap)
        : SurfacePicture(surface, wxPoint(0, 0)), m_display(display), m_pixmap(pixmap) {}
    ~PixmapPicture() override
    {
        cairo_surface_finish(Surface());
        XFreePixmap(m_display, m_pixmap);
    }

private:
    Display* m_display;
    Pixmap m_pixmap;
};
}

bool IsXWayland(GdkDisplay* display)
{
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    int opcode, event, error;
    if (XQueryExtension(xdisplay, "XWAYLAND", &opcode, &event, &error))
        return true;
    // Older servers lack the extension but name their outputs after it.
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
    {
        const char* model = gdk_monitor_get_model(gdk_display_get_monitor(display, i));
        if (model && std::strncmp(model, "XWAYLAND", 8) == 0)
            return true;
    }
    return false;
}

PicturePtr FromX11(GdkDisplay* display, int scale, wxString& why)
{
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    const int screen = DefaultScreen(xdisplay);
    const Window root = RootWindow(xdisplay, screen);
    const wxRect device(0, 0, DisplayWidth(xdisplay, screen), DisplayHeight(xdisplay, screen));

    gdk_x11_display_error_trap_push(display);
    const Pixmap pixmap = XCreatePixmap(xdisplay, root, device.width, device.height,
                                        DefaultDepth(xdisplay, screen));
    // The root window with every window on it, as the person sees it.
    XGCValues values;
    values.subwindow_mode = IncludeInferiors;
    values.graphics_exposures = False;
    const GC gc = XCreateGC(xdisplay, pixmap, GCSubwindowMode | GCGraphicsExposures,
                            &values);
    XCopyArea(xdisplay, root, pixmap, gc, device.x, device.y, device.width,
              device.height, 0, 0);
    XFreeGC(xdisplay, gc);
    // The one round trip: it also tells whether the server had the memory.
    if (gdk_x11_display_error_trap_pop(display) != 0)
    {
        gdk_x11_display_error_trap_push(display);
        XFreePixmap(xdisplay, pixmap);
        gdk_x11_display_error_trap_pop_ignored(display);
        why = wxString::Format(wxT("the X server cannot hold a %dx%d copy"),
                               device.width, device.height);
        return nullptr;
    }

    cairo_surface_t* surface = cairo_xlib_surface_create(
        xdisplay, pixmap, DefaultVisual(xdisplay, screen), device.width, device.height);
    cairo_surface_set_device_scale(surface, scale, scale);
    return PicturePtr(new PixmapPicture(surface, xdisplay, pixmap));
}
}
