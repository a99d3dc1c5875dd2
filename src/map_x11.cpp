// How the prank window is announced to an X11 window manager before it maps
// (see window_x11.h): how it reaches the screen, whether it takes the
// keyboard there, how a window manager that waits for a sync answer is let
// to show it at once, the window type that GNOME Shell and KWin open
// without an effect, and icewm's layer.
#include "window_x11.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace
{
// Whether the window should take the keyboard as it maps. Under a
// compositor, yes: the window that loses it is redrawn in the same frame as
// the picture appears. Without one, what the X server paints shows at once,
// and a window manager may redraw that window before it maps ours: the
// keyboard is asked for after the first paint.
bool FocusOnMap(GdkScreen* screen)
{
    return gdk_screen_is_composited(screen);
}

// GNOME Shell plays its opening effect on a new ordinary window or dialog,
// and with animations off still draws it transparent for a frame or two,
// while its top bar and the window that loses the keyboard change at the
// map. A splash window opens without the effect, on top when stamped as
// just launched, but without the keyboard: that is asked for once its
// first frame is on screen (see TakeKeyboardFocus).
bool OpensWithEffect(const char* wm)
{
    return g_strstr_len(wm, -1, "GNOME Shell") != NULL;
}

// KWin, Plasma's window manager on X11, where the graphics can animate (not
// on software OpenGL) grows a new ordinary window or dialog from 0.8 of its
// size while fading it in, and fades in a splash window: a copy of the
// desktop zooming out of the desktop. A utility window it shows as it is,
// on top when stamped as just launched, and gives it no keyboard at the
// map: that is asked for once its first frame is on screen (see
// TakeKeyboardFocus), by when KWin shows it: it has no sync answer to
// wait for (see WaitsForSync).
bool IsKWin(const char* wm)
{
    return g_strcmp0(wm, "KWin") == 0;
}

// Window managers that show a window offering a sync counter only once it
// has answered them, while the window that loses the keyboard is redrawn on
// screen. mutter and the window managers made from it (GNOME Shell,
// Cinnamon's muffin) wait for a drawn frame of the extended counter but
// move the keyboard at the map; one that maps without the keyboard they
// stack below the active window. KWin waits for the answer to the request
// it sends at the map, which can come after the window has asked for the
// keyboard.
bool WaitsForSync(const char* wm)
{
    return OpensWithEffect(wm) || g_strstr_len(wm, -1, "Mutter") || IsKWin(wm);
}

// icewm keeps a full-screen window above its task bar only while that
// window itself has the keyboard, not while its about box has it. The layer
// above the task bar, asked for before the map (icewm's layer hint), holds
// throughout, and the window's own box goes there with it.
void AskLayerAboveDock(GtkWidget* widget, gpointer)
{
    g_signal_handlers_disconnect_by_func(widget, (gpointer)AskLayerAboveDock, NULL);
    GdkWindow* window = gtk_widget_get_window(widget);
    if (!window || !GDK_IS_X11_WINDOW(window))
        return;
    Display* display = GDK_WINDOW_XDISPLAY(window);
    const long aboveDock = 10;
    XChangeProperty(display, GDK_WINDOW_XID(window), XInternAtom(display, "_WIN_LAYER", False),
                    XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&aboveDock), 1);
}

// Stamps the window, before it maps, as one the person has just launched:
// window managers that prevent focus stealing (marco, mutter) give the
// keyboard at the map only to a window whose user time is newer than the
// active window's. Given at the map, the keyboard moves in the same frame
// as the picture appears (the X server paints it at the map).
void StampUserTime(GtkWidget* widget, gpointer)
{
    g_signal_handlers_disconnect_by_func(widget, (gpointer)StampUserTime, NULL);
    GdkWindow* window = gtk_widget_get_window(widget);
    if (window && GDK_IS_X11_WINDOW(window))
        gdk_x11_window_set_user_time(window, gdk_x11_get_server_time(window));
}

// Lets a window manager that waits for a sync answer show the window the
// moment it maps, with the picture the X server paints there, no later than
// the keyboard moves: the window offers no sync counter to wait on. The
// toolkit then stops waiting for the window manager's word that a frame was
// drawn, which it would no longer get.
void ShowAtMap(GtkWidget* widget, gpointer)
{
    g_signal_handlers_disconnect_by_func(widget, (gpointer)ShowAtMap, NULL);
    GdkWindow* window = gtk_widget_get_window(widget);
    if (!window || !GDK_IS_X11_WINDOW(window))
        return;
    gdk_x11_window_set_frame_sync_enabled(window, FALSE);
    Display* display = GDK_WINDOW_XDISPLAY(window);
    const Window xid = GDK_WINDOW_XID(window);
    const Atom sync = XInternAtom(display, "_NET_WM_SYNC_REQUEST", False);
    Atom* protocols = NULL;
    int count = 0;
    if (XGetWMProtocols(display, xid, &protocols, &count))
    {
        int kept = 0;
        for (int i = 0; i < count; ++i)
            if (protocols[i] != sync)
                protocols[kept++] = protocols[i];
        XSetWMProtocols(display, xid, protocols, kept);
        XFree(protocols);
    }
    XDeleteProperty(display, xid, XInternAtom(display, "_NET_WM_SYNC_REQUEST_COUNTER", False));
}

// fluxbox maps a new window as an ordinary one, with a title bar, and
// makes it full screen only after; on a busy machine a frame of that shows.
// A window that maps iconic it makes full screen while nothing of it is on
// screen. The window asks to be shown once it sits at the monitor's corner:
// a paint placed for where it sat before then is sent ahead of the asking,
// so it cannot reach the screen. It asks to be above the other windows too
// (fluxbox lays a full-screen window without the keyboard below them all,
// so the window that loses the keyboard would be redrawn over the picture),
// and keeps off the toolbar, whose list of windows would otherwise show its
// icon for that moment.
struct Corner
{
    int x, y;
};

// How long the window waits, iconic, to be put at the corner; a window
// manager that never does so must not leave the person without it.
const guint ICONIC_WAIT_MS = 1000;

void ShowFromIcon(GtkWidget* widget)
{
    gtk_window_set_keep_above(GTK_WINDOW(widget), TRUE);
    gtk_window_deiconify(GTK_WINDOW(widget));
}

// Shows the window the first time it is at the corner; the handler that
// shows it is gone from then on.
gboolean ShowAtCorner(GtkWidget* widget, GdkEvent*, gpointer data)
{
    const Corner& corner = *static_cast<const Corner*>(data);
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
    if (x != corner.x || y != corner.y)
        return FALSE;
    g_signal_handlers_disconnect_by_func(widget, (gpointer)ShowAtCorner, data);
    ShowFromIcon(widget);
    return FALSE;
}

gboolean ShowAfterWait(gpointer data)
{
    GtkWidget* widget = GTK_WIDGET(data);
    if (g_signal_handlers_disconnect_by_func(
            widget, (gpointer)ShowAtCorner, g_object_get_data(G_OBJECT(widget), "stillo-corner")))
        ShowFromIcon(widget);
    g_object_unref(widget);
    return G_SOURCE_REMOVE;
}

// The map inside fluxbox's hidden frame: from here on each move is looked
// at. The window is not on screen yet, so the keyboard is not asked for
// (see TakeKeyboardFocus): that waits for the map that shows it.
gboolean WatchPlace(GtkWidget* widget, GdkEvent* event, gpointer data)
{
    g_signal_handlers_disconnect_by_func(widget, (gpointer)WatchPlace, data);
    g_signal_connect(widget, "configure-event", G_CALLBACK(ShowAtCorner), data);
    g_timeout_add(ICONIC_WAIT_MS, ShowAfterWait, g_object_ref(widget));
    ShowAtCorner(widget, event, data);
    return TRUE;
}

void MapIconic(GtkWindow* window, const platform::Monitor& monitor)
{
    Corner* corner = new Corner{monitor.area.x, monitor.area.y};
    g_object_set_data_full(G_OBJECT(window), "stillo-corner", corner,
                           [](gpointer data) { delete static_cast<Corner*>(data); });
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_iconify(window);
    gtk_widget_add_events(GTK_WIDGET(window), GDK_STRUCTURE_MASK);
    g_signal_connect(window, "map-event", G_CALLBACK(WatchPlace), corner);
}
}

namespace x11
{
void PrepareMap(wxTopLevelWindow* topLevel, const platform::Monitor& monitor)
{
    GtkWindow* window = GTK_WINDOW(topLevel->GetHandle());
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
    const char* wm = gdk_x11_screen_get_window_manager_name(screen);
    if (g_str_has_prefix(wm, "Fluxbox"))
        MapIconic(window, monitor);
    if (WaitsForSync(wm))
        g_signal_connect_after(window, "realize", G_CALLBACK(ShowAtMap), NULL);
    if (OpensWithEffect(wm))
        gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_SPLASHSCREEN);
    if (IsKWin(wm))
        gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
    if (FocusOnMap(screen))
        g_signal_connect_after(window, "realize", G_CALLBACK(StampUserTime), NULL);
    else
        gtk_window_set_focus_on_map(window, FALSE);
    if (g_str_has_prefix(wm, "IceWM"))
        g_signal_connect_after(window, "realize", G_CALLBACK(AskLayerAboveDock), NULL);
}
}
