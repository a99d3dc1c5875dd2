/*
 * Takes a screen copy in steps driven by the compositor's events. RequestCopy makes the frame,
 * whose listener writes into the copy's Session; once a buffer is offered and described, StartCopy
 * makes shared memory to match and asks for the pixels; once ready is set, PictureOf turns that
 * memory into a cairo surface. The caller has to dispatch events between the steps and watch the
 * Session's flags.
 */
#include "screencopy_copy.h"

#include "pixelformat.h"

namespace capture
{
namespace
{
void OnBuffer(void* data, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t width,
              uint32_t height, uint32_t stride)
{
    Session& session = *static_cast<Session*>(data);
    // The first format we can read wins.
    if (session.offered || !ShmFormatLayout(format).supported)
        return;
    // Later offers return early, so format, size and stride stay those of one and the same event.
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
// StartCopy asks for a plain copy into shared memory, so damage and dmabuf offers have no use
// here.
void OnDamage(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void OnDmabuf(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {}
void OnBufferDone(void* data, zwlr_screencopy_frame_v1*)
{
    static_cast<Session*>(data)->described = true;
}
const zwlr_screencopy_frame_v1_listener FRAME_LISTENER = {
    OnBuffer, OnFlags, OnReady, OnFailed, OnDamage, OnDmabuf, OnBufferDone};

// The shared memory the compositor copies into, kept by the surface that
// reads it and unmapped with it.
struct Mapping
{
    void* pixels;
    size_t size;
};
// cairo tells user data keys apart by address, so the contents do not matter.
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
        // The surface still points into the mapping, so it goes before the munmap below.
        cairo_surface_destroy(surface);
        surface = nullptr;
    }
    munmap(pixels, size);
    return surface;
}
}

// The body runs before the members' destructors, so the frame is gone before the buffer it copies
// into.
Copy::~Copy()
{
    if (frame)
        zwlr_screencopy_frame_v1_destroy(frame);
}

// Without an offer the session's sizes are still 0, which Create refuses.
bool StartCopy(Copy& copy, wl_shm* shm)
{
    const Session& session = copy.session;
    if (!copy.shm.Create(shm, session.width, session.height, session.stride, session.format,
                         true))
        return false;
    zwlr_screencopy_frame_v1_copy(copy.frame, copy.shm.buffer);
    return true;
}

void RequestCopy(Copy& copy, zwlr_screencopy_manager_v1* manager, wl_output* output)
{
    copy.frame = zwlr_screencopy_manager_v1_capture_output(manager, 0, output);
    // The listener keeps a pointer to copy.session, so the Copy must stay at its address while the
    // frame lives.
    zwlr_screencopy_frame_v1_add_listener(copy.frame, &FRAME_LISTENER, &copy.session);
}

cairo_surface_t* PictureOf(Copy& copy, const wxRect& area)
{
    cairo_surface_t* surface = SurfaceOfFrame(copy.shm.pixels, copy.shm.size, copy.session);
    // SurfaceOfFrame has either handed the mapping to the surface or unmapped it, so ~ShmBuffer
    // must not unmap it again.
    copy.shm.pixels = MAP_FAILED;
    if (surface)
        // The buffer has the output's device pixels, whatever its scale.
        LayOver(surface, area.GetSize());
    return surface;
}
}
