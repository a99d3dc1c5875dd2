#include "window_wayland.h"

#include "sway_ipc.h"

namespace wayland
{
namespace
{
// How often the window's output is looked at while the prank runs.
const guint OUTPUT_CHECK_MS = 50;

std::vector<wxRect> MonitorAreas(GdkDisplay* display)
{
    std::vector<wxRect> areas;
    for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i)
    {
        GdkRectangle area;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
        areas.push_back(wxRect(area.x, area.y, area.width, area.height));
    }
    return areas;
}

int IndexOf(const std::vector<wxRect>& monitors, const wxPoint& corner)
{
    for (size_t i = 0; i < monitors.size(); ++i)
        if (monitors[i].GetPosition() == corner)
            return int(i);
    return -1;
}

struct Watch
{
    GtkWidget* widget;
    wxPoint expected;
    const wxPoint* painted;
    guint source;
};

gboolean CheckOutput(gpointer data)
{
    Watch& watch = *static_cast<Watch*>(data);
    const wxPoint shown = ShownCorner(gtk_widget_get_toplevel(watch.widget), watch.expected);
    if (shown != *watch.painted)
        gtk_widget_queue_draw(watch.widget);
    return G_SOURCE_CONTINUE;
}

void StopWatch(gpointer data)
{
    Watch* watch = static_cast<Watch*>(data);
    g_source_remove(watch->source);
    delete watch;
}
}

int ShownMonitor(const std::vector<wxRect>& monitors, int entered, const wxSize& window,
                 int expected)
{
    // A full-screen window is as large as its output: a monitor of another
    // size is a guess from the window's position, made before the
    // compositor told.
    if (entered >= 0 && entered < int(monitors.size()) &&
        monitors[entered].GetSize() == window)
        return entered;
    if (expected >= 0 && expected < int(monitors.size()) &&
        monitors[expected].GetSize() == window)
        return expected;
    for (size_t i = 0; i < monitors.size(); ++i)
        if (monitors[i].GetSize() == window)
            return int(i);
    return expected < int(monitors.size()) ? expected : -1;
}

int ExpectedMonitor(GdkDisplay* display)
{
    wxPoint corner;
    if (!SwayFocusedOutput(corner))
        return -1;
    return IndexOf(MonitorAreas(display), corner);
}

wxPoint ShownCorner(GtkWidget* toplevel, const wxPoint& expected)
{
    GdkDisplay* display = gtk_widget_get_display(toplevel);
    GdkWindow* window = gtk_widget_get_window(toplevel);
    const std::vector<wxRect> monitors = MonitorAreas(display);
    int entered = -1;
    if (window && gtk_widget_get_mapped(toplevel))
        if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, window))
            for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
                if (gdk_display_get_monitor(display, i) == monitor)
                    entered = i;
    const wxSize size(gtk_widget_get_allocated_width(toplevel),
                      gtk_widget_get_allocated_height(toplevel));
    const int shown = ShownMonitor(monitors, entered, size, IndexOf(monitors, expected));
    return shown >= 0 ? monitors[shown].GetPosition() : expected;
}

void RepaintOnEnter(GtkWidget* widget, const wxPoint& expected, const wxPoint* painted)
{
    Watch* watch = new Watch{widget, expected, painted, 0};
    watch->source = g_timeout_add(OUTPUT_CHECK_MS, CheckOutput, watch);
    g_object_set_data_full(G_OBJECT(widget), "stillo-output-watch", watch, StopWatch);
}

namespace
{
// A modal window has no parent to be modal for here, and compositors give
// a window marked modal the keyboard the moment it maps.
void DropModalHint(GtkWidget* widget, GParamSpec*, gpointer)
{
    if (GdkWindow* window = gtk_widget_get_window(widget))
        gdk_window_set_modal_hint(window, FALSE);
}

gboolean FocusAfterFirstPaint(GtkWidget* widget, cairo_t*, gpointer data)
{
    g_signal_handlers_disconnect_by_func(widget, (gpointer)FocusAfterFirstPaint, data);
    wxWindow* window = static_cast<wxWindow*>(data);
    window->CallAfter([window] { window->SetFocus(); });
    return FALSE;
}
}

// Asked for before the toolkit shows the window, full screen is its state
// from the map. The compositor puts the window where it puts a new
// full-screen window (sway: the output the person works on), and the
// keyboard with it; naming an output would part the two. The copy of
// whichever output it is on is painted.
void ShowFullScreenOn(wxTopLevelWindow* window, const platform::Monitor& monitor)
{
    GtkWindow* gtkWindow = GTK_WINDOW(window->GetHandle());
    window->Move(monitor.area.GetPosition());
    gtk_window_set_focus_on_map(gtkWindow, FALSE);
    gtk_window_fullscreen(gtkWindow);
    window->ShowFullScreen(true, wxFULLSCREEN_ALL);
}

void TakeKeyboardFocus(wxTopLevelWindow* window)
{
    window->SetCanFocus(true);
    g_signal_connect_after(window->GetHandle(), "draw", G_CALLBACK(FocusAfterFirstPaint),
                           window);
    g_signal_connect(window->GetHandle(), "notify::modal", G_CALLBACK(DropModalHint), NULL);
}
}
