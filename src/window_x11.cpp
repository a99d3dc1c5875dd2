// The prank window under an X11 window manager (see window_x11.h).
#include "window_x11.h"

#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>

namespace
{
// How long the keyboard waits for the compositor to show the first frame;
// a compositor that never answers (or a screen the toolkit does not paint)
// must not leave the person without F1.
const gint64 SHOWN_WAIT_US = 1000000;
// How often the wait looks whether the frame is on screen.
const guint SHOWN_POLL_MS = 4;

// What the realize handler needs to hand the picture to the X server.
struct Background
{
    Drawable picture;
    int depth;
    int x, y, width, height;   // the monitor in device pixels
};

void SetBackground(GtkWidget* widget, gpointer data)
{
    const Background& background = *static_cast<const Background*>(data);
    g_signal_handlers_disconnect_by_func(widget, (gpointer)SetBackground, data);
    GdkWindow* window = gtk_widget_get_window(widget);
    // A window of another depth (an alpha visual) cannot take the pixmap.
    if (!window || !GDK_IS_X11_WINDOW(window) ||
        gdk_visual_get_depth(gdk_window_get_visual(window)) != background.depth)
        return;
    Display* display = GDK_WINDOW_XDISPLAY(window);
    GdkDisplay* gdkDisplay = gdk_window_get_display(window);
    // The background tiles from the window's corner, which sits on the
    // monitor's: the monitor's part of the screen, copied inside the server.
    // The window keeps its own reference, so ours is let go at once.
    gdk_x11_display_error_trap_push(gdkDisplay);
    Pixmap pixmap = XCreatePixmap(display, GDK_WINDOW_XID(window), background.width,
                                  background.height, background.depth);
    GC gc = XCreateGC(display, pixmap, 0, NULL);
    XCopyArea(display, background.picture, pixmap, gc, background.x, background.y,
              background.width, background.height, 0, 0);
    XFreeGC(display, gc);
    XSetWindowBackgroundPixmap(display, GDK_WINDOW_XID(window), pixmap);
    XFreePixmap(display, pixmap);
    gdk_x11_display_error_trap_pop_ignored(gdkDisplay);
}

void FreeBackground(gpointer data, GClosure*)
{
    delete static_cast<Background*>(data);
}

// A modal window has no parent to be modal for here, and window managers
// give a window marked modal the keyboard the moment it maps.
void DropModalHint(GtkWidget* widget, GParamSpec*, gpointer)
{
    if (GdkWindow* window = gtk_widget_get_window(widget))
        gdk_window_set_modal_hint(window, FALSE);
}

// The about box, owned by the prank window, is a plain dialog to the window
// manager: one marked modal is attached to its owner by some (mutter), which
// then dims the whole picture behind it.
gboolean PlainDialog(GSignalInvocationHint*, guint, const GValue* params, gpointer data)
{
    GObject* object = static_cast<GObject*>(g_value_get_object(&params[0]));
    if (GTK_IS_WINDOW(object) &&
        gtk_window_get_transient_for(GTK_WINDOW(object)) == GTK_WINDOW(data))
    {
        DropModalHint(GTK_WIDGET(object), NULL, NULL);
        g_signal_connect(object, "notify::modal", G_CALLBACK(DropModalHint), NULL);
    }
    return TRUE;
}

// Waits from the map until the compositor shows the first frame painted
// after it (GDK marks a frame complete once the window manager says it was
// drawn, or at once where none says so).
struct ShownWait
{
    wxTopLevelWindow* window;
    GdkFrameClock* clock;
    gint64 frame;
    gint64 deadline;
};

void OnAfterPaint(GdkFrameClock* clock, gpointer data)
{
    ShownWait& wait = *static_cast<ShownWait*>(data);
    if (wait.frame < 0)
        wait.frame = gdk_frame_clock_get_frame_counter(clock);
}

// Makes sure the window has the keyboard, asking for it with a time stamp
// of now where the window manager did not give it at the map: window
// managers that prevent focus stealing refuse an older request and flag
// the window as wanting attention instead.
void Focus(wxTopLevelWindow* window)
{
    GtkWidget* widget = window->GetHandle();
    GdkWindow* gdkWindow = gtk_widget_get_window(widget);
    if (gdkWindow && !gtk_window_is_active(GTK_WINDOW(widget)))
        gtk_window_present_with_time(GTK_WINDOW(widget), gdk_x11_get_server_time(gdkWindow));
    window->SetFocus();
}

gboolean PollShown(gpointer data)
{
    ShownWait* wait = static_cast<ShownWait*>(data);
    GdkFrameTimings* timings =
        wait->frame < 0 ? NULL : gdk_frame_clock_get_timings(wait->clock, wait->frame);
    const bool shown = wait->frame >= 0 && (!timings || gdk_frame_timings_get_complete(timings));
    if (!shown && g_get_monotonic_time() < wait->deadline)
        return G_SOURCE_CONTINUE;
    g_signal_handlers_disconnect_by_func(wait->clock, (gpointer)OnAfterPaint, wait);
    Focus(wait->window);
    delete wait;
    return G_SOURCE_REMOVE;
}

gboolean OnMapped(GtkWidget* widget, GdkEvent*, gpointer data)
{
    g_signal_handlers_disconnect_by_func(widget, (gpointer)OnMapped, data);
    wxTopLevelWindow* window = static_cast<wxTopLevelWindow*>(data);
    GdkFrameClock* clock = gdk_window_get_frame_clock(gtk_widget_get_window(widget));
    if (!clock)
    {
        Focus(window);
        return FALSE;
    }
    ShownWait* wait = new ShownWait{window, clock, -1, g_get_monotonic_time() + SHOWN_WAIT_US};
    g_signal_connect(clock, "after-paint", G_CALLBACK(OnAfterPaint), wait);
    g_timeout_add(SHOWN_POLL_MS, PollShown, wait);
    return FALSE;
}
}

namespace x11
{
void PaintFromMap(wxTopLevelWindow* window, cairo_surface_t* picture,
                  const platform::Monitor& monitor)
{
    // With several monitors the window manager may put the window on
    // another than the one we would tile the picture for; then the first
    // paint places it, wherever the window is.
    if (cairo_surface_get_type(picture) != CAIRO_SURFACE_TYPE_XLIB ||
        gdk_display_get_n_monitors(gtk_widget_get_display(window->GetHandle())) != 1)
        return;
    const int scale = monitor.scale;
    Background* background = new Background{
        cairo_xlib_surface_get_drawable(picture), cairo_xlib_surface_get_depth(picture),
        monitor.area.x * scale, monitor.area.y * scale,
        monitor.area.width * scale, monitor.area.height * scale};
    g_signal_connect_data(window->GetHandle(), "realize", G_CALLBACK(SetBackground),
                          background, FreeBackground, G_CONNECT_AFTER);
}

void ShowFullScreenOn(wxTopLevelWindow* window, const platform::Monitor& monitor)
{
    // A window manager makes the window full screen on the monitor that
    // holds it, so put it there first, without a frame, its place named even
    // where the toolkit thinks it is already (it skips that move): else
    // openbox and fluxbox pick a monitor of their own, and the picture the X
    // server paints at the map is not what lies under it there.
    // Asked for before the toolkit shows the window, full screen is its
    // state from the map, and so may be the keyboard (see PrepareMap).
    GtkWindow* gtkWindow = GTK_WINDOW(window->GetHandle());
    // The toolkit puts no background of its own on the window: the X
    // server paints the picture there (see PaintFromMap).
    gtk_widget_set_app_paintable(window->GetHandle(), TRUE);
    window->Move(monitor.area.GetPosition());
    gtk_window_move(gtkWindow, monitor.area.x, monitor.area.y);
    gtk_window_set_decorated(gtkWindow, FALSE);
    PrepareMap(window, monitor);
    gtk_window_fullscreen(gtkWindow);
    window->ShowFullScreen(true, wxFULLSCREEN_ALL);

    // Without a window manager the toolkit stretches the window over the
    // whole X screen; keep the other monitors live.
    GdkDisplay* display = gtk_widget_get_display(window->GetHandle());
    GdkWindow* gdkWindow = gtk_widget_get_window(window->GetHandle());
    if (gdkWindow &&
        !gdk_x11_screen_supports_net_wm_hint(
            gdk_display_get_default_screen(display),
            gdk_atom_intern_static_string("_NET_WM_STATE_FULLSCREEN")))
        gdk_window_move_resize(gdkWindow, monitor.area.x, monitor.area.y,
                               monitor.area.width, monitor.area.height);
}

void TakeKeyboardFocus(wxTopLevelWindow* window)
{
    GtkWidget* widget = window->GetHandle();
    window->SetCanFocus(true);
    gtk_widget_add_events(widget, GDK_STRUCTURE_MASK);
    g_signal_connect(widget, "map-event", G_CALLBACK(OnMapped), window);
    g_signal_connect(widget, "notify::modal", G_CALLBACK(DropModalHint), NULL);
    g_signal_add_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), 0, PlainDialog,
                               widget, NULL);
}
}
