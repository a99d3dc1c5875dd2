// The prank window under GTK, on X11 and on Wayland: which monitor, which
// capture route, and how the picture and the caption are painted.
#include "platform.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>

#include "capture.h"
#include "cover_wayland.h"
#include "paint_gtk.h"
#include "pixelformat.h"
#include "window_wayland.h"
#include "window_x11.h"

namespace
{
// Longest wait for the compositor to let the caption be painted.
const gint64 OVERLAY_WAIT_US = 500000;

// A Wayland client hands a painted frame over only after the paint; the
// frame clock says when.
void OnAfterPaint(GdkFrameClock*, gpointer data)
{
    PictureView& view = *static_cast<PictureView*>(data);
    view.overlayCommitted = view.overlayPainted;
}
}

namespace platform
{
Monitor PrimaryMonitor()
{
    GdkDisplay* display = gdk_display_get_default();
    std::vector<MonitorInfo> monitors;
    const int count = display ? gdk_display_get_n_monitors(display) : 0;
    for (int i = 0; i < count; ++i)
    {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        monitors.push_back(MonitorInfo{wxRect(area.x, area.y, area.width, area.height),
                                       gdk_monitor_is_primary(monitor) != FALSE});
    }
    // Wayland has no primary monitor: the person works where the
    // compositor puts new windows.
    int chosen = display && !GDK_IS_X11_DISPLAY(display) ? wayland::ExpectedMonitor(display) : -1;
    if (chosen < 0)
        chosen = ChooseMonitor(monitors);
    if (chosen < 0)
        return Monitor{wxRect(), 1};
    return Monitor{monitors[chosen].area,
                   gdk_monitor_get_scale_factor(gdk_display_get_monitor(display, chosen))};
}

// A Wayland compositor copies the screen while the toolkit starts.
void PrepareCapture()
{
    const char* only = std::getenv("STILLO_CAPTURE");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!wayland || !*wayland)
        return;
    if (!only || !*only || std::string(only) == "screencopy")
        capture::RequestScreencopyEarly();
    if ((!only || !*only || std::string(only) == "kwin") && capture::DesktopIs("KDE"))
        capture::RequestKWinEarly();
    wayland::CoverEarly();
}

// The picture is the capture route's own, not the bitmap.
std::unique_ptr<Picture> CaptureScreen(const Monitor& monitor, wxBitmap& WXUNUSED(bitmap),
                                       wxString& why)
{
    return capture::FromFirstRoute(monitor, why);
}

void ShowPicture(wxBitmapButton* button, const wxBitmap& WXUNUSED(bitmap),
                 const Picture& picture)
{
    const capture::SurfacePicture* surfaces =
        static_cast<const capture::SurfacePicture*>(&picture);
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default()))
        x11::PaintFromMap(wxDynamicCast(wxGetTopLevelParent(button), wxTopLevelWindow),
                          surfaces->Surface(), PrimaryMonitor());
    GtkWidget* widget = button->GetHandle();
    PictureView* view = PaintPicture(widget, surfaces);
    if (!GDK_IS_X11_DISPLAY(gtk_widget_get_display(widget)))
    {
        wayland::RepaintOnEnter(widget, surfaces->Origin(), &view->painted);
        wayland::ShowCover(*surfaces);
    }
    else
        wayland::RemoveCover();
    // A pointer in the picture stays where it was; a live one moving over it
    // would be a second pointer. Without the live one the pointer looks
    // frozen with the rest of the desktop.
    if (surfaces->HoldsPointer())
    {
        button->SetCursor(wxCursor(wxCURSOR_BLANK));
        wxGetTopLevelParent(button)->SetCursor(wxCursor(wxCURSOR_BLANK));
    }
}

void ShowFullScreenOn(wxTopLevelWindow* window, const Monitor& monitor)
{
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default()))
        x11::ShowFullScreenOn(window, monitor);
    else
    {
        wayland::RemoveCoverWhenOpened(window->GetHandle());
        wayland::ShowFullScreenOn(window, monitor);
    }
}

// Taking the keyboard makes the window manager redraw the window that loses
// it, and some show that redraw before our window. Asked for once the
// picture has been painted, it happens underneath the picture.
void TakeKeyboardFocus(wxWindow* window)
{
    wxTopLevelWindow* toplevel = wxDynamicCast(window, wxTopLevelWindow);
    if (GDK_IS_X11_DISPLAY(gtk_widget_get_display(window->GetHandle())))
        x11::TakeKeyboardFocus(toplevel);
    else
        wayland::TakeKeyboardFocus(toplevel);
}

// sway maps a box over a full-screen window without the keyboard, its own
// windows and XWayland's alike; elsewhere nothing is asked.
void FocusBoxWhenShown(const wxString& title)
{
    wayland::FocusWindowWhenShown(std::string(title.utf8_str()));
}

// The caption is painted with the picture, in the toolkit's paint cycle:
// Wayland shows nothing drawn outside it. Painting waits while the
// compositor still shows the previous frame, so events are let through
// until it is done; the window swallows them meanwhile.
void DrawOverPicture(wxBitmapButton* button, std::function<void(wxDC&)> draw)
{
    GtkWidget* widget = button->GetHandle();
    PictureView* view = ViewOf(widget);
    if (!view)
        return;
    // A screen the toolkit never painted (8-bit PseudoColor) shows the
    // picture through the window's background: draw straight on it.
    if (!view->drawn && GDK_IS_X11_DISPLAY(gtk_widget_get_display(widget)))
    {
        x11::DrawOnWindow(wxDynamicCast(wxGetTopLevelParent(button), wxTopLevelWindow), draw);
        return;
    }
    // The caption shows at once, even while KWin is still opening the
    // window (the thread sleeps next).
    wayland::RemoveCover();
    view->overlay = draw;
    view->overlayPainted = view->overlayCommitted = false;
    gtk_widget_queue_draw(widget);

    // X11 shows what is painted at once; Wayland once the frame is handed over.
    GdkDisplay* display = gtk_widget_get_display(widget);
    const bool x11 = GDK_IS_X11_DISPLAY(display);
    GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(widget));
    GdkFrameClock* clock = window ? gdk_window_get_frame_clock(window) : NULL;
    const gulong handler =
        clock ? g_signal_connect(clock, "after-paint", G_CALLBACK(OnAfterPaint), view) : 0;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (window)
        gdk_window_process_updates(window, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    const gint64 deadline = g_get_monotonic_time() + OVERLAY_WAIT_US;
    while (!(x11 ? view->overlayPainted : view->overlayCommitted) &&
           g_get_monotonic_time() < deadline)
        if (!g_main_context_iteration(NULL, FALSE))
            g_usleep(1000);
    if (handler)
        g_signal_handler_disconnect(clock, handler);

    if (x11)
        XSync(GDK_DISPLAY_XDISPLAY(display), False);
    else
        gdk_display_flush(display);
}

// The caption's size goes by the pixels of the output it is drawn on, as
// on Windows: at 150 % a 1920-pixel output is wide, not its 1280 units.
int ShownWidthInPixels(wxBitmapButton* button)
{
    GtkWidget* widget = button->GetHandle();
    if (const PictureView* view = ViewOf(widget))
        return PaintedWidthInPixels(widget, *view);
    return button->GetClientSize().GetWidth();
}
}
