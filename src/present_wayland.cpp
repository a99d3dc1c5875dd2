#include "present_wayland.h"

#include <gdk/gdkwayland.h>

#include "pixelformat.h"
#include "shm_buffer.h"

namespace wayland
{
PixelBuffer::~PixelBuffer()
{
    if (image)
        cairo_surface_destroy(image);
}

namespace
{
void OnRelease(void* data, wl_buffer*)
{
    static_cast<PixelBuffer*>(data)->busy = false;
}
const wl_buffer_listener BUFFER_LISTENER = {OnRelease};
}

std::unique_ptr<PixelBuffer> NewPixelBuffer(wl_shm* shm, const wxSize& pixels)
{
    std::unique_ptr<PixelBuffer> b(new PixelBuffer);
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, pixels.x);
    // cairo's ARGB32 is Wayland's ARGB8888, which every compositor takes.
    // The picture is opaque, but a buffer with room for alpha does not hide
    // the window beneath from the compositor's eyes: a compositor that
    // finds a surface wholly covered stops sending it frame callbacks (sway
    // 1.10), and GTK, waiting for one, would never hand over another frame.
    if (!b->shm.Create(shm, pixels.x, pixels.y, stride, WL_SHM_FORMAT_ARGB8888, false))
        return nullptr;
    b->image = cairo_image_surface_create_for_data(static_cast<unsigned char*>(b->shm.pixels),
                                                   CAIRO_FORMAT_ARGB32, pixels.x, pixels.y,
                                                   stride);
    if (cairo_surface_status(b->image) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    wl_buffer_add_listener(b->shm.buffer, &BUFFER_LISTENER, b.get());
    return b;
}

void PaintBuffer(PixelBuffer& buffer, cairo_surface_t* picture, const wxSize& logical,
                 const std::function<void(cairo_t*)>& paint)
{
    // Both in logical units: a picture of the buffer's pixels lands on them
    // one to one; one of other pixels is resampled as well as cairo can.
    const bool same = cairo_image_surface_get_width(picture) ==
                          cairo_image_surface_get_width(buffer.image) &&
                      cairo_image_surface_get_height(picture) ==
                          cairo_image_surface_get_height(buffer.image);
    LayOver(buffer.image, logical);
    cairo_t* cr = cairo_create(buffer.image);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), same ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    if (paint)
        paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(buffer.image);
}

namespace
{
// The output whose top-left corner is there, if the compositor told its
// logical size; else null.
const capture::Output* OutputOf(const capture::Globals& globals, const wxPoint& corner)
{
    for (const capture::Output& output : globals.outputs)
        if (output.xdg && output.x == corner.x && output.y == corner.y &&
            output.logical != wxSize())
            return &output;
    return nullptr;
}
}

PixelSurface::PixelSurface(GdkDisplay* display)
{
    if (!display || !GDK_IS_WAYLAND_DISPLAY(display))
        return;
    m_display = gdk_wayland_display_get_wl_display(display);
    m_queue = wl_display_create_queue(m_display);
    if (!m_queue || !capture::FindGlobals(m_display, m_globals, m_queue))
        return;
    m_usable = m_globals.compositor && m_globals.subcompositor && m_globals.viewporter &&
               m_globals.shm;
}

PixelSurface::~PixelSurface()
{
    Detach();
    m_buffers.clear();
    capture::ReleaseGlobals(m_globals);
    if (m_display)
        wl_display_flush(m_display);
    if (m_queue)
        wl_event_queue_destroy(m_queue);
}

wxSize PixelSurface::OutputPixels(const wxPoint& corner) const
{
    const capture::Output* output = OutputOf(m_globals, corner);
    return output ? LaidOutMode(output->mode, output->transform) : wxSize();
}

bool PixelSurface::Attach(wl_surface* parent)
{
    if (parent == m_parent)
        return parent != nullptr;
    Detach();
    if (!parent)
        return false;
    m_surface = wl_compositor_create_surface(m_globals.compositor);
    // Synchronized, as a new subsurface is: what it shows changes with the
    // window's own frame, never before it.
    m_subsurface = wl_subcompositor_get_subsurface(m_globals.subcompositor, m_surface, parent);
    m_viewport = wp_viewporter_get_viewport(m_globals.viewporter, m_surface);
    // Clicks and the pointer go to the window underneath.
    wl_region* none = wl_compositor_create_region(m_globals.compositor);
    wl_surface_set_input_region(m_surface, none);
    wl_region_destroy(none);
    m_parent = parent;
    return true;
}

void PixelSurface::Detach()
{
    if (m_viewport)
        wp_viewport_destroy(m_viewport);
    if (m_subsurface)
        wl_subsurface_destroy(m_subsurface);
    if (m_surface)
        wl_surface_destroy(m_surface);
    m_viewport = nullptr, m_subsurface = nullptr, m_surface = nullptr, m_parent = nullptr;
    m_shown = false;
}

void PixelSurface::Hide()
{
    if (!m_shown)
        return;
    wl_surface_attach(m_surface, nullptr, 0, 0);
    wl_surface_commit(m_surface);
    m_shown = false;
}

bool PixelSurface::Show(GtkWidget* widget, cairo_surface_t* picture, const wxPoint& corner,
                        const std::function<void(cairo_t*)>& paint)
{
    GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
    GdkWindow* window = gtk_widget_get_window(toplevel);
    const wxSize logical(gtk_widget_get_allocated_width(widget),
                         gtk_widget_get_allocated_height(widget));
    if (!m_usable || !window || cairo_surface_get_type(picture) != CAIRO_SURFACE_TYPE_IMAGE ||
        logical.x <= 0 || logical.y <= 0)
    {
        Hide();
        return false;
    }
    // The output's device pixels where the window covers it; else the
    // picture's, which a copy of the output has.
    const wxSize drawn(cairo_image_surface_get_width(picture),
                       cairo_image_surface_get_height(picture));
    const capture::Output* output = OutputOf(m_globals, corner);
    const wxSize pixels = output && output->logical == logical
                              ? LaidOutMode(output->mode, output->transform)
                              : drawn;
    const int scale = gdk_window_get_scale_factor(window);
    if ((pixels == drawn && pixels == logical * scale) ||
        !Attach(gdk_wayland_window_get_wl_surface(window)))
    {
        Hide();   // GTK's own paint is exact here
        return false;
    }
    // A buffer the compositor has let go of is painted again; the one it
    // shows is left alone.
    wl_display_dispatch_queue_pending(m_display, m_queue);
    std::unique_ptr<PixelBuffer> buffer;
    for (size_t i = 0; i + 1 < m_buffers.size() && !buffer; ++i)
        if (!m_buffers[i]->busy && cairo_image_surface_get_width(m_buffers[i]->image) == pixels.x &&
            cairo_image_surface_get_height(m_buffers[i]->image) == pixels.y)
        {
            buffer = std::move(m_buffers[i]);
            m_buffers.erase(m_buffers.begin() + i);
        }
    if (!buffer)
        buffer = NewPixelBuffer(m_globals.shm, pixels);
    if (!buffer)
    {
        Hide();
        return false;
    }

    PaintBuffer(*buffer, picture, logical, paint);

    int x = 0, y = 0;
    gtk_widget_translate_coordinates(widget, toplevel, 0, 0, &x, &y);
    wl_subsurface_set_position(m_subsurface, x, y);
    wp_viewport_set_destination(m_viewport, logical.x, logical.y);
    wl_surface_attach(m_surface, buffer->shm.buffer, 0, 0);
    wl_surface_damage(m_surface, 0, 0, logical.x, logical.y);
    wl_surface_commit(m_surface);
    buffer->busy = true;
    m_buffers.push_back(std::move(buffer));
    m_shown = true;
    wl_display_flush(m_display);
    return true;
}
}
