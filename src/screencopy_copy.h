// One output's copy through the wlroots screencopy protocol: what the
// compositor tells of it, the shared memory it copies into, and the picture
// made of that memory.
#ifndef SCREENCOPY_COPY_H
#define SCREENCOPY_COPY_H

#include <cstddef>
#include <cstdint>

#include <cairo.h>
#include <wayland-client.h>
#include <wx/gdicmn.h>

#include "shm_buffer.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"

namespace capture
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

// The copy of one output, released together.
struct Copy
{
    ~Copy();
    wxPoint corner;             // the output's place in the layout
    Session session;
    zwlr_screencopy_frame_v1* frame = nullptr;
    ShmBuffer shm;
};

// Asks for the copy of the output; the session fills in as events come.
void RequestCopy(Copy& copy, zwlr_screencopy_manager_v1* manager, wl_output* output);

// Gives the copy a buffer as the compositor described it and asks for the
// pixels; false if there is no shared memory for it.
bool StartCopy(Copy& copy, wl_shm* shm);

// The finished copy as a picture in device pixels over the monitor's
// logical area, or null; the copy gives its memory to the picture.
cairo_surface_t* PictureOf(Copy& copy, const wxRect& area);
}

#endif
