/*
 * Finds the compositor's global objects and outputs and fills one Globals with them. FindGlobals
 * makes two roundtrips: in the first OnGlobal binds the interfaces it knows, and by the end of the
 * second the outputs have told their place, mode and transform and, where there is an xdg-output
 * manager, their logical place and size. The listeners get the Globals itself as their data, so it
 * must stay at its address until ReleaseGlobals. That call is due even after FindGlobals fails, as
 * some objects may be bound by then.
 */
#include "wayland_globals.h"

#include <algorithm>
#include <string>

namespace capture
{
namespace
{
// Looks the output up by proxy because outputs grows while globals arrive and its elements may
// move; a pointer to one kept as listener data could dangle.
Output* Find(void* data, wl_output* proxy)
{
    for (Output& output : static_cast<Globals*>(data)->outputs)
        if (output.proxy == proxy)
            return &output;
    return nullptr;
}

void OnGeometry(void* data, wl_output* proxy, int32_t x, int32_t y, int32_t, int32_t,
                int32_t, const char*, const char*, int32_t transform)
{
    if (Output* output = Find(data, proxy))
    {
        // Once there is an xdg output its logical position rules, and a later geometry event must
        // not overwrite it.
        if (!output->xdg)
            output->x = x, output->y = y;
        output->transform = transform;
    }
}
void OnMode(void* data, wl_output* proxy, uint32_t flags, int32_t width, int32_t height,
            int32_t)
{
    Output* output = Find(data, proxy);
    // An output may list other modes too; only the current one is kept.
    if (output && (flags & WL_OUTPUT_MODE_CURRENT))
        output->mode = wxSize(width, height);
}
void OnOutputDone(void*, wl_output*) {}
void OnScale(void*, wl_output*, int32_t) {}
// Stands for both name and description in the listener below, as the two have the same signature.
void OnOutputName(void*, wl_output*, const char*) {}
// Every event gets a handler, even those of later versions than we ask for:
// some compositors send them anyway, and a missing one aborts the client.
const wl_output_listener OUTPUT_LISTENER = {OnGeometry, OnMode, OnOutputDone, OnScale,
                                            OnOutputName, OnOutputName};

Output* FindXdg(void* data, zxdg_output_v1* proxy)
{
    for (Output& output : static_cast<Globals*>(data)->outputs)
        if (output.xdg == proxy)
            return &output;
    return nullptr;
}
void OnLogicalPosition(void* data, zxdg_output_v1* proxy, int32_t x, int32_t y)
{
    if (Output* output = FindXdg(data, proxy))
        output->x = x, output->y = y;
}
void OnLogicalSize(void* data, zxdg_output_v1* proxy, int32_t width, int32_t height)
{
    if (Output* output = FindXdg(data, proxy))
        output->logical = wxSize(width, height);
}
void OnXdgDone(void*, zxdg_output_v1*) {}
void OnXdgName(void* data, zxdg_output_v1* proxy, const char* name)
{
    if (Output* output = FindXdg(data, proxy))
        output->name = name;
}
void OnXdgDescription(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener XDG_OUTPUT_LISTENER = {
    OnLogicalPosition, OnLogicalSize, OnXdgDone, OnXdgName, OnXdgDescription};

// Binding a version above the one offered is a protocol error that ends the connection. Offered 6
// and wanted 4 binds 4; offered 1 and wanted 3 binds 1, so users of the proxy may get less than
// was wanted.
template <typename Proxy>
Proxy* Bind(wl_registry* registry, uint32_t name, const wl_interface& interface,
            uint32_t offered, uint32_t wanted)
{
    return static_cast<Proxy*>(wl_registry_bind(registry, name, &interface,
                                                std::min(offered, wanted)));
}

void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
              uint32_t version)
{
    Globals& globals = *static_cast<Globals*>(data);
    const std::string which = interface;
    if (which == wl_shm_interface.name)
        globals.shm = Bind<wl_shm>(registry, name, wl_shm_interface, version, 1);
    else if (which == zwlr_screencopy_manager_v1_interface.name)
        globals.manager = Bind<zwlr_screencopy_manager_v1>(
            registry, name, zwlr_screencopy_manager_v1_interface, version, 3);
    else if (which == zxdg_output_manager_v1_interface.name)
        globals.outputManager = Bind<zxdg_output_manager_v1>(
            registry, name, zxdg_output_manager_v1_interface, version, 2);
    else if (which == wl_compositor_interface.name)
        globals.compositor = Bind<wl_compositor>(registry, name, wl_compositor_interface,
                                                 version, 4);
    else if (which == wl_subcompositor_interface.name)
        globals.subcompositor = Bind<wl_subcompositor>(registry, name,
                                                       wl_subcompositor_interface, version, 1);
    else if (which == wp_viewporter_interface.name)
        globals.viewporter = Bind<wp_viewporter>(registry, name, wp_viewporter_interface,
                                                 version, 1);
    else if (which == zwlr_layer_shell_v1_interface.name)
        globals.layerShell = Bind<zwlr_layer_shell_v1>(registry, name,
                                                       zwlr_layer_shell_v1_interface, version, 3);
    else if (which == wl_output_interface.name)
    {
        wl_output* output = Bind<wl_output>(registry, name, wl_output_interface, version, 1);
        // Place, sizes and name stay blank until the listeners fill them.
        globals.outputs.push_back(Output{output, nullptr, 0, 0, wxSize(), wxSize(), 0, std::string()});
        wl_output_add_listener(output, &OUTPUT_LISTENER, &globals);
    }
}
void OnGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener REGISTRY_LISTENER = {OnGlobal, OnGlobalRemove};

bool Roundtrip(wl_display* display, wl_event_queue* queue)
{
    // Both calls return the number of events dispatched, which may be 0, or -1 on failure.
    return (queue ? wl_display_roundtrip_queue(display, queue) : wl_display_roundtrip(display)) >= 0;
}
}

// Without a queue the events go to the display's default one. A queue passed in must outlive the
// proxies made here, which is why PixelSurface releases its globals before it destroys its queue.
bool FindGlobals(wl_display* display, Globals& globals, wl_event_queue* queue)
{
    if (queue)
    {
        // The registry, and all made from it, answer on the queue.
        wl_display* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
        if (!wrapper)
            return false;
        // New proxies inherit the queue of the one that makes them, so it is set before the
        // registry exists; set on the registry afterwards, an event could already have gone to the
        // default queue. Only the wrapper changes, so the display's other users keep theirs.
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
        globals.registry = wl_display_get_registry(wrapper);
        wl_proxy_wrapper_destroy(wrapper);
    }
    else
        globals.registry = wl_display_get_registry(display);
    wl_registry_add_listener(globals.registry, &REGISTRY_LISTENER, &globals);
    // Once for the globals, once more for the outputs' places and modes.
    if (!Roundtrip(display, queue))
        return false;
    // Only now are the manager and the outputs known, whichever was announced first. Without a
    // manager, xdg stays null and the position from the geometry event stands.
    if (globals.outputManager)
        for (Output& output : globals.outputs)
        {
            output.xdg = zxdg_output_manager_v1_get_xdg_output(globals.outputManager,
                                                                output.proxy);
            zxdg_output_v1_add_listener(output.xdg, &XDG_OUTPUT_LISTENER, &globals);
        }
    return Roundtrip(display, queue);
}

// Matches the top-left corner exactly: with outputs at 0, 0 and 1920, 0 the point 1920, 0 finds
// the second, while 100, 100 finds none.
wl_output* OutputAt(const Globals& globals, int x, int y)
{
    for (const Output& output : globals.outputs)
        if (output.x == x && output.y == y)
            return output.proxy;
    return nullptr;
}

// The xdg outputs go before their manager, and the registry goes last.
void ReleaseGlobals(Globals& globals)
{
    for (const Output& output : globals.outputs)
    {
        if (output.xdg)
            zxdg_output_v1_destroy(output.xdg);
        // Frees the client's side only: the release request came with version 3, and outputs are
        // bound at version 1.
        wl_output_destroy(output.proxy);
    }
    globals.outputs.clear();
    if (globals.outputManager)
        zxdg_output_manager_v1_destroy(globals.outputManager);
    if (globals.manager)
        zwlr_screencopy_manager_v1_destroy(globals.manager);
    if (globals.viewporter)
        wp_viewporter_destroy(globals.viewporter);
    // Layer shell's own destructor came with its version 3.
    if (globals.layerShell && zwlr_layer_shell_v1_get_version(globals.layerShell) >= 3)
        zwlr_layer_shell_v1_destroy(globals.layerShell);
    else if (globals.layerShell)
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(globals.layerShell));
    if (globals.subcompositor)
        wl_subcompositor_destroy(globals.subcompositor);
    if (globals.compositor)
        wl_compositor_destroy(globals.compositor);
    if (globals.shm)
        wl_shm_destroy(globals.shm);
    if (globals.registry)
        wl_registry_destroy(globals.registry);
    // Leaves no pointer to a destroyed proxy behind.
    globals = Globals();
}
}
