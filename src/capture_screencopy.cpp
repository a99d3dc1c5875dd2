// The screencopy route: wlroots compositors (sway, Hyprland, labwc, river,
// Wayfire) copy an output into a shared-memory buffer of ours, without
// asking anyone. A connection of our own serves it whichever backend GDK
// uses, XWayland included.
#include "capture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <memory>

#include "pixelformat.h"
#include "wayland_globals.h"

namespace capture
{
namespace
{
// What the compositor tells of the copy.
struct Session
{
    bool offered = false;       // a shared-memory buffer was described
    bool described = false;     // the compositor said all it will offer
    std::uint32_t format = 0;
    int width = 0, height = 0, stride = 0;
    bool yInvert = false;
    bool ready = false, failed = false;
};

void OnBuffer(void* data, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t width,
              uint32_t height, uint32_t stride)
{
    Session& session = *static_cast<Session*>(data);
    // The first format we can read wins.
    if (session.offered || !ShmFormatLayout(format).supported)
        return;
    session.offered = true;
    session.format = format;
    session.width = int(width), session.height = int(height), session.stride = int(stride);
}
void OnFlags(void* data, zwlr_screencopy_frame_v1*, uint32_t flags)
{
    static_cast<Session*>(data)->yInvert = flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT;
}
void OnReady(void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t)
{
    static_cast<Session*>(data)->ready = true;
}
void OnFailed(void* data, zwlr_screencopy_frame_v1*)
{
    static_cast<Session*>(data)->failed = true;
}
void OnDamage(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void OnDmabuf(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {}
void OnBufferDone(void* data, zwlr_screencopy_frame_v1*)
{
    static_cast<Session*>(data)->described = true;
}
const zwlr_screencopy_frame_v1_listener FRAME_LISTENER = {
    OnBuffer, OnFlags, OnReady, OnFailed, OnDamage, OnDmabuf, OnBufferDone};

// Dispatches until the condition holds or the connection breaks.
template <typename Condition>
bool DispatchUntil(wl_display* display, Condition done)
{
    while (!done())
        if (wl_display_dispatch(display) < 0)
            return false;
    return true;
}

// The shared memory the compositor copies into, kept by the surface that
// reads it and unmapped with it.
struct Mapping
{
    void* pixels;
    size_t size;
};
const cairo_user_data_key_t MAPPING_KEY = {};
void Unmap(void* data)
{
    Mapping* mapping = static_cast<Mapping*>(data);
    munmap(mapping->pixels, mapping->size);
    delete mapping;
}

// A surface over the shared memory itself when cairo can read it as it is,
// else over a copy; the mapping is unmapped here unless the surface took it.
cairo_surface_t* SurfaceOfFrame(void* pixels, size_t size, const Session& session)
{
    unsigned char* bytes = static_cast<unsigned char*>(pixels);
    cairo_surface_t* surface = SurfaceOverShm(bytes, session.format, session.width,
                                              session.height, session.stride, session.yInvert);
    if (!surface)
        surface = SurfaceFromShm(bytes, session.format, session.width, session.height,
                                 session.stride, session.yInvert);
    else if (cairo_surface_set_user_data(surface, &MAPPING_KEY, new Mapping{pixels, size},
                                         Unmap) == CAIRO_STATUS_SUCCESS)
        return surface;
    else
    {
        cairo_surface_destroy(surface);
        surface = nullptr;
    }
    munmap(pixels, size);
    return surface;
}

// One copy of one output, from the request to the picture, on a connection
// of its own. Asking and collecting are apart so that the compositor can
// copy while the program does other work.
class Screencopy
{
public:
    ~Screencopy();
    // Asks for a copy of the output whose top-left corner is at x,y in the
    // layout; false with the reason in why.
    bool Request(int x, int y, wxString& why);
    // Waits for the copy: the picture in device pixels, or null with why.
    cairo_surface_t* Collect(wxString& why);
    wxPoint Corner() const { return m_corner; }

private:
    wl_display* m_display = nullptr;
    Globals m_globals;
    Session m_session;
    zwlr_screencopy_frame_v1* m_frame = nullptr;
    wxPoint m_corner;
    int m_fd = -1;
    wl_shm_pool* m_pool = nullptr;
    wl_buffer* m_buffer = nullptr;
    void* m_pixels = MAP_FAILED;
    size_t m_size = 0;
};

Screencopy::~Screencopy()
{
    if (m_buffer)
        wl_buffer_destroy(m_buffer);
    if (m_pool)
        wl_shm_pool_destroy(m_pool);
    if (m_pixels != MAP_FAILED)
        munmap(m_pixels, m_size);
    if (m_fd >= 0)
        close(m_fd);
    if (m_frame)
        zwlr_screencopy_frame_v1_destroy(m_frame);
    ReleaseGlobals(m_globals);
    if (m_display)
        wl_display_disconnect(m_display);
}

bool Screencopy::Request(int x, int y, wxString& why)
{
    m_corner = wxPoint(x, y);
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
    if (!m_globals.manager || !m_globals.shm)
    {
        why = wxT("the compositor offers no screencopy");
        return false;
    }
    wl_output* chosen = OutputAt(m_globals, x, y);
    if (!chosen)
    {
        why = wxString::Format(wxT("no output at %d,%d"), x, y);
        return false;
    }

    Session& session = m_session;
    m_frame = zwlr_screencopy_manager_v1_capture_output(m_globals.manager, 0, chosen);
    zwlr_screencopy_frame_v1_add_listener(m_frame, &FRAME_LISTENER, &session);
    // Before version 3 the first buffer event is all there is.
    const bool v3 = zwlr_screencopy_frame_v1_get_version(m_frame) >= 3;
    if (!DispatchUntil(m_display, [&] {
            return session.failed || (v3 ? session.described : session.offered);
        }) || session.failed || !session.offered)
    {
        why = session.offered || session.failed
            ? wxT("the compositor refused to copy the output")
            : wxT("the compositor offers no pixel format we can read");
        return false;
    }

    // Mapped up front, so that neither side stalls on page faults while the
    // screen goes through it.
    m_size = size_t(session.stride) * session.height;
    m_fd = memfd_create("stillo-screencopy", MFD_CLOEXEC);
    if (m_fd >= 0 && ftruncate(m_fd, off_t(m_size)) == 0)
        m_pixels = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                        m_fd, 0);
    if (m_pixels == MAP_FAILED)
    {
        why = wxT("no shared memory for the copy");
        return false;
    }
    m_pool = wl_shm_create_pool(m_globals.shm, m_fd, int32_t(m_size));
    m_buffer = wl_shm_pool_create_buffer(m_pool, 0, session.width, session.height,
                                         session.stride, session.format);
    zwlr_screencopy_frame_v1_copy(m_frame, m_buffer);
    if (wl_display_flush(m_display) < 0)
    {
        why = wxT("the Wayland connection broke");
        return false;
    }
    return true;
}

cairo_surface_t* Screencopy::Collect(wxString& why)
{
    if (!DispatchUntil(m_display, [&] { return m_session.ready || m_session.failed; }) ||
        m_session.failed)
    {
        why = wxT("the compositor failed to copy the output");
        return nullptr;
    }
    cairo_surface_t* surface = SurfaceOfFrame(m_pixels, m_size, m_session);
    m_pixels = MAP_FAILED;
    if (!surface)
        why = wxT("no memory for the picture");
    return surface;
}

// The copy asked for as the program starts, if one was.
std::unique_ptr<Screencopy> early;
}

void RequestScreencopyEarly()
{
    wxString why;
    early.reset(new Screencopy);
    if (!early->Request(0, 0, why))
        early.reset();
}

PicturePtr FromScreencopy(const platform::Monitor& monitor, wxString& why)
{
    std::unique_ptr<Screencopy> copy = std::move(early);
    if (!copy || copy->Corner() != monitor.area.GetPosition())
    {
        copy.reset(new Screencopy);
        if (!copy->Request(monitor.area.x, monitor.area.y, why))
            return nullptr;
    }
    cairo_surface_t* surface = copy->Collect(why);
    if (!surface)
        return nullptr;
    // The buffer has the output's device pixels, whatever its scale.
    cairo_surface_set_device_scale(surface,
                                   double(cairo_image_surface_get_width(surface)) / monitor.area.width,
                                   double(cairo_image_surface_get_height(surface)) / monitor.area.height);
    return PicturePtr(new SurfacePicture(surface, monitor.area.GetPosition()));
}
}
