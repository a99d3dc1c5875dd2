// The screencopy route: wlroots compositors (sway, Hyprland, labwc, river,
// Wayfire) copy an output into a shared-memory buffer of ours, without
// asking anyone. A connection of our own serves it whichever backend GDK
// uses, XWayland included.
#include "capture.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "screencopy_copy.h"
#include "wayland_globals.h"

namespace capture
{
namespace
{
// Dispatches until the condition holds or the connection breaks.
template <typename Condition>
bool DispatchUntil(wl_display* display, Condition done)
{
    while (!done())
        if (wl_display_dispatch(display) < 0)
            return false;
    return true;
}

// Copies of every output, from the request to the pictures, on a
// connection of their own. Asking and collecting are apart so that the
// compositor can copy while the program does other work.
class Screencopy
{
public:
    ~Screencopy();
    // Asks for a copy of each output; false with the reason in why.
    bool Request(wxString& why);
    // Waits for the copies; false with the reason in why.
    bool Collect(wxString& why);
    std::vector<std::unique_ptr<Copy>>& Copies() { return m_copies; }

private:
    wl_display* m_display = nullptr;
    Globals m_globals;
    std::vector<std::unique_ptr<Copy>> m_copies;
};

Screencopy::~Screencopy()
{
    m_copies.clear();
    ReleaseGlobals(m_globals);
    if (m_display)
        wl_display_disconnect(m_display);
}

bool Screencopy::Request(wxString& why)
{
    m_display = wl_display_connect(nullptr);
    if (!m_display)
    {
        why = wxT("no Wayland compositor to ask");
        return false;
    }
    if (!FindGlobals(m_display, m_globals))
    {
        why = wxT("the Wayland connection broke");
        return false;
    }
    if (!m_globals.manager || !m_globals.shm || m_globals.outputs.empty())
    {
        why = m_globals.outputs.empty() ? wxT("the compositor shows no output")
                                        : wxT("the compositor offers no screencopy");
        return false;
    }
    for (const Output& output : m_globals.outputs)
    {
        m_copies.emplace_back(new Copy);
        Copy& copy = *m_copies.back();
        copy.corner = wxPoint(output.x, output.y);
        RequestCopy(copy, m_globals.manager, output.proxy);
    }
    // Before version 3 the first buffer event is all there is.
    const bool v3 = zwlr_screencopy_frame_v1_get_version(m_copies[0]->frame) >= 3;
    auto described = [&] {
        for (const auto& copy : m_copies)
            if (!copy->session.failed && !(v3 ? copy->session.described : copy->session.offered))
                return false;
        return true;
    };
    if (!DispatchUntil(m_display, described))
    {
        why = wxT("the Wayland connection broke");
        return false;
    }
    for (const auto& copy : m_copies)
    {
        if (copy->session.failed || !copy->session.offered)
        {
            why = copy->session.failed ? wxT("the compositor refused to copy the output")
                                       : wxT("the compositor offers no pixel format we can read");
            return false;
        }
        if (!StartCopy(*copy, m_globals.shm))
        {
            why = wxT("no shared memory for the copy");
            return false;
        }
    }
    if (wl_display_flush(m_display) < 0)
    {
        why = wxT("the Wayland connection broke");
        return false;
    }
    return true;
}

bool Screencopy::Collect(wxString& why)
{
    auto done = [&] {
        for (const auto& copy : m_copies)
            if (copy->session.failed)
                return true;
        for (const auto& copy : m_copies)
            if (!copy->session.ready)
                return false;
        return true;
    };
    bool failed = !DispatchUntil(m_display, done);
    for (const auto& copy : m_copies)
        failed = failed || copy->session.failed;
    if (failed)
        why = wxT("the compositor failed to copy the output");
    return !failed;
}

// The copies asked for as the program starts, if they were.
std::unique_ptr<Screencopy> early;

// Where the toolkit sees the monitor whose top-left corner is there.
bool MonitorArea(const wxPoint& corner, wxRect& area)
{
    GdkDisplay* display = gdk_display_get_default();
    for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i)
    {
        GdkRectangle geometry;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &geometry);
        area = wxRect(geometry.x, geometry.y, geometry.width, geometry.height);
        if (area.GetPosition() == corner)
            return true;
    }
    return false;
}
}

void RequestScreencopyEarly()
{
    wxString why;
    early.reset(new Screencopy);
    if (!early->Request(why))
        early.reset();
}

PicturePtr FromScreencopy(const platform::Monitor& monitor, wxString& why)
{
    std::unique_ptr<Screencopy> copies = std::move(early);
    if (!copies)
    {
        copies.reset(new Screencopy);
        if (!copies->Request(why))
            return nullptr;
    }
    if (!copies->Collect(why))
        return nullptr;
    // The monitor's copy first; then the others, for a window that the
    // compositor puts elsewhere.
    std::vector<std::unique_ptr<Copy>>& all = copies->Copies();
    std::stable_partition(all.begin(), all.end(), [&](const std::unique_ptr<Copy>& copy) {
        return copy->corner == monitor.area.GetPosition();
    });
    if (all[0]->corner != monitor.area.GetPosition())
    {
        why = wxString::Format(wxT("no output at %d,%d"), monitor.area.x, monitor.area.y);
        return nullptr;
    }
    PicturePtr picture;
    for (const auto& copy : all)
    {
        wxRect area;
        if (!MonitorArea(copy->corner, area))
            continue;   // an output the toolkit does not show
        cairo_surface_t* surface = PictureOf(*copy, area);
        if (!surface)
        {
            why = wxT("no memory for the picture");
            return nullptr;
        }
        if (picture)
            picture->Add(surface, area.GetPosition());
        else
            picture.reset(new SurfacePicture(surface, area.GetPosition()));
    }
    if (!picture)
        why = wxString::Format(wxT("no monitor at %d,%d"), monitor.area.x, monitor.area.y);
    return picture;
}
}
