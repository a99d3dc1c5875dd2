#include "screencopy_copy.h"

#include <unistd.h>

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
}

Copy::~Copy()
{
    if (buffer)
        wl_buffer_destroy(buffer);
    if (pool)
        wl_shm_pool_destroy(pool);
    if (pixels != MAP_FAILED)
        munmap(pixels, size);
    if (fd >= 0)
        close(fd);
    if (frame)
        zwlr_screencopy_frame_v1_destroy(frame);
}

// Mapped up front, so that neither side stalls on page faults while the
// screen goes through it.
bool StartCopy(Copy& copy, wl_shm* shm)
{
    const Session& session = copy.session;
    copy.size = size_t(session.stride) * session.height;
    copy.fd = memfd_create("stillo-screencopy", MFD_CLOEXEC);
    if (copy.fd >= 0 && ftruncate(copy.fd, off_t(copy.size)) == 0)
        copy.pixels = mmap(nullptr, copy.size, PROT_READ | PROT_WRITE,
                           MAP_SHARED | MAP_POPULATE, copy.fd, 0);
    if (copy.pixels == MAP_FAILED)
        return false;
    copy.pool = wl_shm_create_pool(shm, copy.fd, int32_t(copy.size));
    copy.buffer = wl_shm_pool_create_buffer(copy.pool, 0, session.width, session.height,
                                            session.stride, session.format);
    zwlr_screencopy_frame_v1_copy(copy.frame, copy.buffer);
    return true;
}

void RequestCopy(Copy& copy, zwlr_screencopy_manager_v1* manager, wl_output* output)
{
    copy.frame = zwlr_screencopy_manager_v1_capture_output(manager, 0, output);
    zwlr_screencopy_frame_v1_add_listener(copy.frame, &FRAME_LISTENER, &copy.session);
}

cairo_surface_t* PictureOf(Copy& copy, const wxRect& area)
{
    cairo_surface_t* surface = SurfaceOfFrame(copy.pixels, copy.size, copy.session);
    copy.pixels = MAP_FAILED;
    if (surface)
        // The buffer has the output's device pixels, whatever its scale.
        LayOver(surface, area.GetSize());
    return surface;
}
}
