// The globals a Wayland capture needs and where each output sits in the
// layout, found on a connection of the capture's own.
#ifndef WAYLAND_GLOBALS_H
#define WAYLAND_GLOBALS_H

#include <vector>

#include <wayland-client.h>

#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace capture
{
// An output and where it sits in the layout, as the toolkit counts: the
// xdg-output position where the compositor offers it (wlroots leaves the
// core protocol's at 0,0).
struct Output
{
    wl_output* proxy;
    zxdg_output_v1* xdg;
    int x, y;
};

struct Globals
{
    wl_registry* registry = nullptr;
    wl_shm* shm = nullptr;
    zwlr_screencopy_manager_v1* manager = nullptr;
    zxdg_output_manager_v1* outputManager = nullptr;
    std::vector<Output> outputs;
};

// Binds the globals and learns the outputs' places; false if the
// connection broke.
bool FindGlobals(wl_display* display, Globals& globals);

// The output whose top-left corner is at x,y, or null.
wl_output* OutputAt(const Globals& globals, int x, int y);

void ReleaseGlobals(Globals& globals);
}

#endif
