#include "platform.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib-xcb.h>
#include <X11/extensions/XShm.h>
#include <xcb/shm.h>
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

// The screen is read in bands of about READ_BAND_BYTES through one small
// shared buffer of READ_SLOTS such bands: the X server fills the next bands
// while we convert one, and it writes into the same little memory over and
// over instead of a whole screen's worth of fresh pages, whose mapping costs
// more than the copy itself.
const size_t READ_BAND_BYTES = 128u << 10;
const int READ_SLOTS = 2;

// Painting goes in bands of about this many bytes (see DrawBitmapOnly).
const size_t PAINT_BAND_BYTES = 1u << 20;

// Rows of a band of about the given bytes, at 4 bytes a pixel; at least one.
int RowsPerBand(size_t bytes, int width)
{
    return int(std::max<size_t>(1, bytes / (size_t(std::max(width, 1)) * 4)));
}

// Bands of the root window, as the X server's pixels: read through shared
// memory where the server can share memory with us, else (a remote display,
// for one) through the socket, one band at a time.
class ScreenBands
{
public:
    ScreenBands(GdkDisplay* display, int width, int rows);
    ~ScreenBands();

    bool IsOk() const { return m_image != NULL; }
    int MaxRows() const { return m_rows; }

    // Asks for rows x width pixels of the root window at (x, y), to arrive
    // in the given slot, 0 to READ_SLOTS - 1.
    void Request(int slot, int x, int y, int rows);

    // Waits for the band asked for in the slot; the image holds it until
    // that slot is asked for again. Null on failure.
    XImage* Receive(int slot);

private:
    bool OpenShared(int width);
    bool OpenUnshared(int width);

    struct Band
    {
        bool pending;
        int x, y, rows;
        xcb_shm_get_image_cookie_t cookie;
    };

    GdkDisplay* m_display;
    Display* m_xdisplay;
    xcb_connection_t* m_connection;
    XImage* m_image;
    XShmSegmentInfo m_segment;
    size_t m_slotBytes;
    bool m_shared;
    int m_rows;
    Band m_bands[READ_SLOTS];
};

ScreenBands::ScreenBands(GdkDisplay* display, int width, int rows)
    : m_display(display), m_xdisplay(GDK_DISPLAY_XDISPLAY(display)),
      m_connection(XGetXCBConnection(m_xdisplay)), m_image(NULL), m_slotBytes(0),
      m_shared(false), m_rows(rows), m_bands()
{
    m_shared = OpenShared(width);
    if (!m_shared)
        OpenUnshared(width);
}

ScreenBands::~ScreenBands()
{
    for (Band& band : m_bands)
        if (band.pending && m_shared)
            xcb_discard_reply(m_connection, band.cookie.sequence);
    if (!m_image)
        return;
    if (m_shared)
    {
        XShmDetach(m_xdisplay, &m_segment);
        shmdt(m_segment.shmaddr);
        m_image->data = NULL;
    }
    XDestroyImage(m_image);
}

bool ScreenBands::OpenShared(int width)
{
    if (!XShmQueryExtension(m_xdisplay))
        return false;
    const int screen = DefaultScreen(m_xdisplay);
    XImage* image = XShmCreateImage(m_xdisplay, DefaultVisual(m_xdisplay, screen),
                                    DefaultDepth(m_xdisplay, screen), ZPixmap,
                                    NULL, &m_segment, width, m_rows);
    if (!image)
        return false;
    m_slotBytes = size_t(image->bytes_per_line) * m_rows;
    m_segment.shmid = shmget(IPC_PRIVATE, READ_SLOTS * m_slotBytes, IPC_CREAT | 0600);
    if (m_segment.shmid < 0)
    {
        XDestroyImage(image);
        return false;
    }
    m_segment.shmaddr = static_cast<char*>(shmat(m_segment.shmid, NULL, 0));
    // Marked for removal now, so it goes away with us whatever happens.
    shmctl(m_segment.shmid, IPC_RMID, NULL);
    if (m_segment.shmaddr == reinterpret_cast<char*>(-1))
    {
        XDestroyImage(image);
        return false;
    }
    image->data = m_segment.shmaddr;
    m_segment.readOnly = False;
#ifdef MADV_POPULATE_READ
    // Map the pages we read in one call rather than fault by fault.
    madvise(m_segment.shmaddr, READ_SLOTS * m_slotBytes, MADV_POPULATE_READ);
#endif

    gdk_x11_display_error_trap_push(m_display);
    const Bool attached = XShmAttach(m_xdisplay, &m_segment);
    XSync(m_xdisplay, False);
    if (gdk_x11_display_error_trap_pop(m_display) != 0 || !attached)
    {
        shmdt(m_segment.shmaddr);
        image->data = NULL;
        XDestroyImage(image);
        return false;
    }
    m_image = image;
    return true;
}

bool ScreenBands::OpenUnshared(int width)
{
    const int screen = DefaultScreen(m_xdisplay);
    XImage* image = XCreateImage(m_xdisplay, DefaultVisual(m_xdisplay, screen),
                                 DefaultDepth(m_xdisplay, screen), ZPixmap, 0,
                                 NULL, width, m_rows, 32, 0);
    if (!image)
        return false;
    image->data = static_cast<char*>(malloc(size_t(image->bytes_per_line) * m_rows));
    if (!image->data)
    {
        XDestroyImage(image);
        return false;
    }
    m_image = image;
    return true;
}

void ScreenBands::Request(int slot, int x, int y, int rows)
{
    Band& band = m_bands[slot];
    band.x = x;
    band.y = y;
    band.rows = rows;
    band.pending = true;
    // Through the socket the read waits for Receive: there is one buffer.
    if (m_shared)
        band.cookie = xcb_shm_get_image(
            m_connection, DefaultRootWindow(m_xdisplay), x, y, m_image->width,
            rows, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, m_segment.shmseg,
            uint32_t(slot * m_slotBytes));
}

XImage* ScreenBands::Receive(int slot)
{
    Band& band = m_bands[slot];
    if (!band.pending)
        return NULL;
    band.pending = false;
    bool ok;
    if (m_shared)
    {
        xcb_generic_error_t* error = NULL;
        xcb_shm_get_image_reply_t* reply =
            xcb_shm_get_image_reply(m_connection, band.cookie, &error);
        ok = reply && !error;
        free(reply);
        free(error);
        m_image->data = m_segment.shmaddr + slot * m_slotBytes;
    }
    else
    {
        gdk_x11_display_error_trap_push(m_display);
        ok = XGetSubImage(m_xdisplay, DefaultRootWindow(m_xdisplay), band.x,
                          band.y, m_image->width, band.rows, AllPlanes, ZPixmap,
                          m_image, 0, 0) != NULL;
        if (gdk_x11_display_error_trap_pop(m_display) != 0)
            ok = false;
    }
    return ok ? m_image : NULL;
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
#ifdef MADV_POPULATE_WRITE
    // Map it all in one call too, rather than fault by fault while copying.
    madvise(pixels, size, MADV_POPULATE_WRITE);
#endif
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        static_cast<guchar*>(pixels), GDK_COLORSPACE_RGB, FALSE, 8, width, height,
        stride, FreePixels, GSIZE_TO_POINTER(size));
    if (!pixbuf)
        munmap(pixels, size);
    return pixbuf;
}

// Copies the first rows of an X image into an RGB pixbuf of the same width,
// from row y of the pixbuf on.
void CopyPixels(XImage* image, int height, GdkPixbuf* pixbuf, int y0)
{
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* rows = gdk_pixbuf_get_pixels(pixbuf) + size_t(y0) * stride;
    const int width = image->width;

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
// label, which the toolkit resamples on a scaled desktop. Only the exposed
// part is painted, band by band: cairo hands each band to the X server
// through shared memory, and waiting for the server after each band lets it
// reuse (and at the end free) one band's buffer, where a single paint would
// fill a screen-sized one that cairo keeps for the rest of the run.
gboolean DrawBitmapOnly(GtkWidget* WXUNUSED(widget), cairo_t* cr, gpointer data)
{
    const wxBitmap& bitmap = *static_cast<const wxBitmap*>(data);
    if (!bitmap.IsOk())
        return TRUE;
    GdkPixbuf* pixbuf = bitmap.GetPixbuf();
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    const double scale = bitmap.GetScaleFactor();
    cairo_save(cr);
    cairo_scale(cr, 1 / scale, 1 / scale);

    double x1, y1, x2, y2;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    const wxRect exposed = wxRect(0, 0, gdk_pixbuf_get_width(pixbuf),
                                  gdk_pixbuf_get_height(pixbuf))
        .Intersect(wxRect(wxPoint(int(floor(x1)), int(floor(y1))),
                          wxPoint(int(ceil(x2)) - 1, int(ceil(y2)) - 1)));
    const int bandRows = RowsPerBand(PAINT_BAND_BYTES, exposed.width);
    for (int y = exposed.y; y < exposed.GetBottom() + 1; y += bandRows)
    {
        const int rows = std::min(bandRows, exposed.GetBottom() + 1 - y);
        GdkPixbuf* band =
            gdk_pixbuf_new_subpixbuf(pixbuf, exposed.x, y, exposed.width, rows);
        gdk_cairo_set_source_pixbuf(cr, band, exposed.x, y);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_rectangle(cr, exposed.x, y, exposed.width, rows);
        cairo_fill(cr);
        g_object_unref(band);
        XSync(xdisplay, False);
    }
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
    const int scale = PrimaryScale(display);
    const wxRect area = PrimaryArea(display);
    const wxRect device =
        DeviceRect(wxRect(area.x, area.y, width, height), scale);
    if (device.width <= 0 || device.height <= 0)
        return;

    ScreenBands bands(display, device.width,
                      std::min(RowsPerBand(READ_BAND_BYTES, device.width), device.height));
    if (!bands.IsOk())
        return;
    GdkPixbuf* pixbuf = NewScreenPixbuf(device.width, device.height);
    if (!pixbuf)
        return;
    // Band k arrives in slot k % READ_SLOTS; the bands after it are asked
    // for before it is converted.
    const int rows = bands.MaxRows();
    const int count = (device.height + rows - 1) / rows;
    auto rowsOf = [&](int k) { return std::min(rows, device.height - k * rows); };
    auto ask = [&](int k) {
        bands.Request(k % READ_SLOTS, device.x, device.y + k * rows, rowsOf(k));
    };
    for (int k = 0; k < std::min(READ_SLOTS - 1, count); ++k)
        ask(k);
    for (int k = 0; k < count; ++k)
    {
        if (k + READ_SLOTS - 1 < count)
            ask(k + READ_SLOTS - 1);
        XImage* image = bands.Receive(k % READ_SLOTS);
        if (!image)
        {
            g_object_unref(pixbuf);
            return;
        }
        CopyPixels(image, rowsOf(k), pixbuf, k * rows);
    }
    bitmap = wxBitmap(pixbuf);
    bitmap.SetScaleFactor(scale);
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
