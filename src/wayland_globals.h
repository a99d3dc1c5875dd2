// The globals a Wayland capture or presentation needs, and each output's
// place, logical size and mode, found on a connection of the capture's own
// or, on a queue of our own, on the toolkit's.
#ifndef WAYLAND_GLOBALS_H
#define WAYLAND_GLOBALS_H

#include <string>
#include <vector>

#include <wayland-client.h>
#include <wx/gdicmn.h>

#include "viewporter-client-protocol.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace capture
{
// An output: where it sits in the layout, as the toolkit counts (the
// xdg-output position where the compositor offers it: wlroots leaves the
// core protocol's at 0,0), its logical size (xdg-output; 0 when not
// offered), and its current mode and transform, in device pixels. The name
// is the compositor's (xdg-output 2).
struct Output
{
    wl_output* proxy;
    zxdg_output_v1* xdg;
    int x, y;
    wxSize logical;
    wxSize mode;
    int transform;
    std::string name;
};

struct Globals
{
    wl_registry* registry = nullptr;
    wl_shm* shm = nullptr;
    zwlr_screencopy_manager_v1* manager = nullptr;
    zxdg_output_manager_v1* outputManager = nullptr;
    wl_compositor* compositor = nullptr;
    wl_subcompositor* subcompositor = nullptr;
    wp_viewporter* viewporter = nullptr;
    zwlr_layer_shell_v1* layerShell = nullptr;
    std::vector<Output> outputs;
};

// Binds the globals and learns the outputs; false if the connection broke.
// With a queue, every object of ours is on it, apart from the toolkit's.
bool FindGlobals(wl_display* display, Globals& globals, wl_event_queue* queue = nullptr);

// The output whose top-left corner is at x,y, or null.
wl_output* OutputAt(const Globals& globals, int x, int y);

void ReleaseGlobals(Globals& globals);
}

#endif
