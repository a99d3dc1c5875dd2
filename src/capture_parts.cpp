// A picture of the whole layout, cut into the monitors' pictures: the
// portals' (GNOME, KDE, wlroots), and any other picture of every output.
#include "capture.h"

#include <vector>

#include "pixelformat.h"

namespace capture
{
namespace
{
// Where the toolkit puts a monitor, in logical units, and the whole scale
// it draws there.
struct MonitorArea
{
    wxRect rect;
    int scale;
};

std::vector<MonitorArea> MonitorAreas()
{
    std::vector<MonitorArea> areas;
    GdkDisplay* display = gdk_display_get_default();
    for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i)
    {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        areas.push_back(MonitorArea{wxRect(area.x, area.y, area.width, area.height),
                                    gdk_monitor_get_scale_factor(monitor)});
    }
    return areas;
}

// The portal pictures the whole desktop, at a scale of its own (the
// output's, in device pixels, on 125 % and 150 % too); a monitor's part of
// it is copied out as a picture of its own. Null if the picture does not
// hold the monitor.
cairo_surface_t* MonitorPart(cairo_surface_t* whole, const wxRect& layout,
                             const MonitorArea& area)
{
    const wxRect part = MonitorInPicture(wxSize(cairo_image_surface_get_width(whole),
                                                cairo_image_surface_get_height(whole)),
                                         layout, area.rect, area.scale);
    if (part.IsEmpty())
        return NULL;
    cairo_surface_t* surface = cairo_image_surface_create(cairo_image_surface_get_format(whole),
                                                          part.width, part.height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, whole, -part.x, -part.y);
    cairo_paint(cr);
    const bool painted = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    if (!painted || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
    {
        cairo_surface_destroy(surface);
        return NULL;
    }
    LayOver(surface, area.rect.GetSize());
    return surface;
}
}

PicturePtr MonitorParts(cairo_surface_t* whole, const platform::Monitor& monitor)
{
    const std::vector<MonitorArea> areas = MonitorAreas();
    wxRect layout = monitor.area;
    for (const MonitorArea& area : areas)
        layout.Union(area.rect);
    cairo_surface_t* first = MonitorPart(whole, layout, MonitorArea{monitor.area, monitor.scale});
    if (!first)
        return nullptr;
    PicturePtr picture(new SurfacePicture(first, monitor.area.GetPosition()));
    for (const MonitorArea& area : areas)
        if (area.rect.GetPosition() != monitor.area.GetPosition())
            if (cairo_surface_t* part = MonitorPart(whole, layout, area))
                picture->Add(part, area.rect.GetPosition());
    return picture;
}
}
