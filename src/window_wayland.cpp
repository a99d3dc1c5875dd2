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
}
