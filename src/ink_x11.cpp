// Drawing on the prank window where the toolkit does not paint it (an
// 8-bit PseudoColor screen): through the core protocol, in one colour.
#include "window_x11.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <wx/dcgraph.h>
#include <wx/graphics.h>

namespace x11
{
std::vector<char> InkBits(const unsigned char* data, int stride, int width, int height,
                          std::uint32_t* ink)
{
    const int rowBytes = (width + 7) / 8;
    std::vector<char> bits(std::size_t(rowBytes) * height, 0);
    unsigned best = 0;
    for (int y = 0; y < height; ++y)
    {
        const std::uint32_t* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
        for (int x = 0; x < width; ++x)
        {
            const unsigned alpha = row[x] >> 24;
            if (alpha < 128)
                continue;
            bits[std::size_t(y) * rowBytes + x / 8] |= char(1 << (x % 8));
            if (alpha > best)
            {
                best = alpha;
                *ink = row[x];
            }
        }
    }
    return bits;
}

// The drawing is made on an image first and put on the window as one-bit
// ink in its one colour, through the core protocol: there the window's
// pixels are never read back, which on an indexed screen gives black.
void DrawOnWindow(wxTopLevelWindow* window, const std::function<void(wxDC&)>& draw)
{
    GdkWindow* gdkWindow = gtk_widget_get_window(window->GetHandle());
    if (!gdkWindow || !GDK_IS_X11_WINDOW(gdkWindow))
        return;
    const int scale = gdk_window_get_scale_factor(gdkWindow);
    const int width = gdk_window_get_width(gdkWindow) * scale;
    const int height = gdk_window_get_height(gdkWindow) * scale;
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_surface_set_device_scale(image, scale, scale);
    cairo_t* cr = cairo_create(image);
    {
        wxGCDC dc(wxGraphicsRenderer::GetDefaultRenderer()->CreateContextFromNativeContext(cr));
        draw(dc);
    }
    cairo_destroy(cr);
    cairo_surface_flush(image);

    std::uint32_t ink = 0;
    const std::vector<char> bits = InkBits(cairo_image_surface_get_data(image),
                                           cairo_image_surface_get_stride(image),
                                           width, height, &ink);
    cairo_surface_destroy(image);

    Display* display = GDK_WINDOW_XDISPLAY(gdkWindow);
    const Window xid = GDK_WINDOW_XID(gdkWindow);
    XWindowAttributes attributes;
    XColor colour;
    colour.red = ((ink >> 16) & 0xff) * 257;
    colour.green = ((ink >> 8) & 0xff) * 257;
    colour.blue = (ink & 0xff) * 257;
    colour.flags = DoRed | DoGreen | DoBlue;
    if (!XGetWindowAttributes(display, xid, &attributes) ||
        !XAllocColor(display, attributes.colormap, &colour))
        return;
    Pixmap mask = XCreateBitmapFromData(display, xid, bits.data(), width, height);
    GC gc = XCreateGC(display, xid, 0, NULL);
    XSetForeground(display, gc, colour.pixel);
    XSetClipMask(display, gc, mask);
    XFillRectangle(display, xid, gc, 0, 0, width, height);
    XFreeGC(display, gc);
    XFreePixmap(display, mask);
    XSync(display, False);
}
}
