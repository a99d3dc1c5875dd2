// The picture one device pixel to one on a Wayland output whose scale GTK 3
// cannot draw at. GTK 3 draws at a whole scale (2 on a 125 % or 150 %
// output) and the compositor then resamples the window to the output. A
// subsurface of the window, with a buffer in the output's device pixels laid
// over the window's logical size by the viewporter, is shown as it is.
#ifndef PRESENT_WAYLAND_H
#define PRESENT_WAYLAND_H

#include <functional>
#include <memory>
#include <vector>

#include <cairo.h>
#include <gtk/gtk.h>
#include <wx/gdicmn.h>

#include "shm_buffer.h"
#include "wayland_globals.h"

namespace wayland
{
// One buffer of device pixels in shared memory, painted through cairo and
// released together.
struct PixelBuffer
{
    ~PixelBuffer();
    ShmBuffer shm;
    cairo_surface_t* image = nullptr;
    bool busy = false;   // the compositor may still read it
};

// A buffer of that many device pixels, or null.
std::unique_ptr<PixelBuffer> NewPixelBuffer(wl_shm* shm, const wxSize& pixels);

// Paints the picture (device pixels, its device scale mapping it onto
// logical units) over the whole buffer, laid over the logical size, then
// paint over it in logical units.
void PaintBuffer(PixelBuffer& buffer, cairo_surface_t* picture, const wxSize& logical,
                 const std::function<void(cairo_t*)>& paint);

class PixelSurface
{
public:
    // On the toolkit's connection, on a queue of its own; the subsurface is
    // made once the window has a surface. Without subsurfaces, viewporter
    // or shared memory it stays unusable and GTK paints.
    explicit PixelSurface(GdkDisplay* display);
    ~PixelSurface();
    bool Usable() const { return m_usable; }

    // The device pixels of the output whose top-left corner is there, as
    // the compositor tells (its mode laid out); empty if it does not.
    wxSize OutputPixels(const wxPoint& corner) const;

    // Shows the picture (device pixels, its device scale mapping it onto
    // logical units) over the window of the widget, in a buffer of the
    // output's device pixels, with paint drawing over it in logical units.
    // Takes effect with the window's next frame, the two at once. False,
    // and nothing shown, where GTK's own paint is exact (its scale is the
    // output's) or the subsurface cannot be had.
    bool Show(GtkWidget* widget, cairo_surface_t* picture, const wxPoint& corner,
              const std::function<void(cairo_t*)>& paint);

private:
    PixelSurface(const PixelSurface&) = delete;
    PixelSurface& operator=(const PixelSurface&) = delete;
    bool Attach(wl_surface* parent);
    void Detach();
    void Hide();

    wl_display* m_display = nullptr;
    wl_event_queue* m_queue = nullptr;
    capture::Globals m_globals;
    bool m_usable = false;
    wl_surface* m_parent = nullptr;    // the window's, GTK's own
    wl_surface* m_surface = nullptr;
    wl_subsurface* m_subsurface = nullptr;
    wp_viewport* m_viewport = nullptr;
    std::vector<std::unique_ptr<PixelBuffer>> m_buffers;   // the last one shows
    bool m_shown = false;
};
}

#endif
