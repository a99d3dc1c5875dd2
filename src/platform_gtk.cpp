#include "platform.h"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/extensions/XShm.h>
#include <wx/dcclient.h>

#include "pixelformat.h"

namespace
{
GdkMonitor* PrimaryMonitor(GdkDisplay* display)
{
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    return monitor ? monitor : gdk_display_get_monitor(display, 0);
}

// The primary monitor in the toolkit's logical units.
wxRect PrimaryArea(GdkDisplay* display)
{
    GdkRectangle area = {0, 0, 0, 0};
    GdkMonitor* monitor = PrimaryMonitor(display);
    if (monitor)
        gdk_monitor_get_geometry(monitor, &area);
    return wxRect(area.x, area.y, area.width, area.height);
}

int PrimaryScale(GdkDisplay* display)
{
    GdkMonitor* monitor = PrimaryMonitor(display);
    return monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
}

void ReleaseShared(GdkDisplay* display, XImage* image, XShmSegmentInfo* segment)
{
    XShmDetach(GDK_DISPLAY_XDISPLAY(display), segment);
    shmdt(segment->shmaddr);
    image->data = NULL;
    XDestroyImage(image);
}

// Reads a rectangle of the root window through shared memory, which spares
// the X server pushing the whole picture down the socket. Null when the
// server cannot share memory with us (a remote display, for one).
XImage* GetImageShared(GdkDisplay* display, const wxRect& rect, XShmSegmentInfo* segment)
{
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    if (!XShmQueryExtension(xdisplay))
        return NULL;
    const int screen = DefaultScreen(xdisplay);
    XImage* image = XShmCreateImage(xdisplay, DefaultVisual(xdisplay, screen),
                                    DefaultDepth(xdisplay, screen), ZPixmap, NULL,
                                    segment, rect.width, rect.height);
    if (!image)
        return NULL;
    const size_t size = size_t(image->bytes_per_line) * image->height;
    segment->shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (segment->shmid < 0)
    {
        XDestroyImage(image);
        return NULL;
    }
    segment->shmaddr = image->data = static_cast<char*>(shmat(segment->shmid, NULL, 0));
    // Marked for removal now, so it goes away with us whatever happens.
    shmctl(segment->shmid, IPC_RMID, NULL);
    if (segment->shmaddr == reinterpret_cast<char*>(-1))
    {
        image->data = NULL;
        XDestroyImage(image);
        return NULL;
    }
    segment->readOnly = False;
#ifdef MADV_POPULATE_READ
    // Map the pages the server fills in one call rather than fault by fault.
    madvise(segment->shmaddr, size, MADV_POPULATE_READ);
#endif

    gdk_x11_display_error_trap_push(display);
    Bool ok = XShmAttach(xdisplay, segment);
    XSync(xdisplay, False);
    if (ok)
        ok = XShmGetImage(xdisplay, DefaultRootWindow(xdisplay), image,
                          rect.x, rect.y, AllPlanes);
    const bool failed = gdk_x11_display_error_trap_pop(display) != 0 || !ok;
    if (failed)
    {
        ReleaseShared(display, image, segment);
        return NULL;
    }
    return image;
}

void FreePixels(guchar* pixels, gpointer size)
{
    munmap(pixels, GPOINTER_TO_SIZE(size));
}

// An RGB pixbuf whose memory comes in huge pages where the kernel has them:
// a screen-sized buffer then costs a few page faults instead of thousands.
GdkPixbuf* NewScreenPixbuf(int width, int height)
{
    const int stride = (width * 3 + 3) & ~3;
    const size_t huge = 2u << 20;
    const size_t size = (size_t(stride) * height + huge - 1) & ~(huge - 1);
    void* pixels = mmap(NULL, size, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pixels == MAP_FAILED)
        return NULL;
    madvise(pixels, size, MADV_HUGEPAGE);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        static_cast<guchar*>(pixels), GDK_COLORSPACE_RGB, FALSE, 8, width, height,
        stride, FreePixels, GSIZE_TO_POINTER(size));
    if (!pixbuf)
        munmap(pixels, size);
    return pixbuf;
}

// Copies an X image into an RGB pixbuf of the same size.
void CopyPixels(XImage* image, GdkPixbuf* pixbuf)
{
    guchar* rows = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const int width = image->width;
    const int height = image->height;

    // The common case, 24-bit colour in 32-bit pixels, byte by byte.
    if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
        image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
        image->blue_mask == 0xff)
    {
        for (int y = 0; y < height; ++y)
        {
            const unsigned char* src =
                reinterpret_cast<unsigned char*>(image->data) + y * image->bytes_per_line;
            guchar* dst = rows + y * stride;
            for (int x = 0; x < width; ++x, src += 4, dst += 3)
            {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
            }
        }
        return;
    }

    const ChannelLayout red = LayoutOfMask(image->red_mask);
    const ChannelLayout green = LayoutOfMask(image->green_mask);
    const ChannelLayout blue = LayoutOfMask(image->blue_mask);
    for (int y = 0; y < height; ++y)
    {
        guchar* dst = rows + y * stride;
        for (int x = 0; x < width; ++x, dst += 3)
        {
            const unsigned long pixel = XGetPixel(image, x, y);
            dst[0] = ChannelValue(pixel, red);
            dst[1] = ChannelValue(pixel, green);
            dst[2] = ChannelValue(pixel, blue);
        }
    }
}

// GTK's "draw" handler for the picture button: paints the captured bitmap
// at the button's origin, one image pixel to one screen pixel, and stops
// there, so neither the theme's frame nor the toolkit's half-transparent
// disabled image is drawn. It paints the capture itself, not the button's
// label, which the toolkit resamples on a scaled desktop.
gboolean DrawBitmapOnly(GtkWidget* WXUNUSED(widget), cairo_t* cr, gpointer data)
{
    const wxBitmap& bitmap = *static_cast<const wxBitmap*>(data);
    if (!bitmap.IsOk())
        return TRUE;
    const double scale = bitmap.GetScaleFactor();
    cairo_save(cr);
    cairo_scale(cr, 1 / scale, 1 / scale);
    gdk_cairo_set_source_pixbuf(cr, bitmap.GetPixbuf(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);
    return TRUE;
}
}

namespace platform
{
// Reads the primary monitor straight from the X server into an RGB pixbuf:
// one copy kept, at device resolution even on a scaled desktop, where the
// toolkit's screen context would give half the pixels.
void CaptureScreen(wxBitmap& bitmap, int width, int height)
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return;
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    const int scale = PrimaryScale(display);
    const wxRect area = PrimaryArea(display);
    const wxRect device =
        DeviceRect(wxRect(area.x, area.y, width, height), scale);
    if (device.width <= 0 || device.height <= 0)
        return;

    XShmSegmentInfo segment;
    XImage* image = GetImageShared(display, device, &segment);
    const bool shared = image != NULL;
    if (!shared)
    {
        gdk_x11_display_error_trap_push(display);
        image = XGetImage(xdisplay, DefaultRootWindow(xdisplay),
                          device.x, device.y, device.width, device.height,
                          AllPlanes, ZPixmap);
        gdk_x11_display_error_trap_pop_ignored(display);
    }
    if (!image)
        return;

    GdkPixbuf* pixbuf = NewScreenPixbuf(device.width, device.height);
    if (pixbuf)
    {
        CopyPixels(image, pixbuf);
        bitmap = wxBitmap(pixbuf);
        bitmap.SetScaleFactor(scale);
    }
    if (shared)
        ReleaseShared(display, image, &segment);
    else
        XDestroyImage(image);
}

void ShowBitmapUndimmed(wxBitmapButton* button, const wxBitmap& bitmap)
{
    g_signal_connect(button->GetHandle(), "draw",
                     G_CALLBACK(DrawBitmapOnly), const_cast<wxBitmap*>(&bitmap));
}

void ShowFullScreenOnPrimary(wxTopLevelWindow* window)
{
    GdkDisplay* display = gdk_display_get_default();
    const wxRect area = PrimaryArea(display);

    // A window manager makes the window full screen on the monitor that
    // holds it, so put it on the primary one first.
    window->Move(area.GetPosition());
    window->ShowFullScreen(true, wxFULLSCREEN_ALL);

    // Without a window manager the toolkit stretches the window over the
    // whole X screen; keep the other monitors live.
    GdkScreen* screen = gdk_display_get_default_screen(display);
    if (GDK_IS_X11_DISPLAY(display) &&
        !gdk_x11_screen_supports_net_wm_hint(
            screen, gdk_atom_intern_static_string("_NET_WM_STATE_FULLSCREEN")))
    {
        GdkWindow* gdkWindow = gtk_widget_get_window(window->GetHandle());
        if (gdkWindow)
            gdk_window_move_resize(gdkWindow, area.x, area.y,
                                   area.width, area.height);
    }
}

void TakeKeyboardFocus(wxWindow* window)
{
    window->SetCanFocus(true);
    window->SetFocus();
}

std::unique_ptr<wxDC> OpenOverlayDC(wxWindow* window)
{
    return std::unique_ptr<wxDC>(new wxClientDC(window));
}

void FlushDrawing(wxDC& WXUNUSED(dc))
{
    gdk_display_flush(gdk_display_get_default());
}
}
