#include "wayland_globals.h"

#include <algorithm>
#include <string>

namespace capture
{
namespace
{
void OnGeometry(void* data, wl_output* proxy, int32_t x, int32_t y, int32_t, int32_t,
                int32_t, const char*, const char*, int32_t)
{
    for (Output& output : static_cast<Globals*>(data)->outputs)
        if (output.proxy == proxy && !output.xdg)
            output.x = x, output.y = y;
}
void OnMode(void*, wl_output*, uint32_t, int32_t, int32_t, int32_t) {}
void OnOutputDone(void*, wl_output*) {}
void OnScale(void*, wl_output*, int32_t) {}
void OnOutputName(void*, wl_output*, const char*) {}
// Every event gets a handler, even those of later versions than we ask for:
// some compositors send them anyway, and a missing one aborts the client.
const wl_output_listener OUTPUT_LISTENER = {OnGeometry, OnMode, OnOutputDone, OnScale,
                                            OnOutputName, OnOutputName};

void OnLogicalPosition(void* data, zxdg_output_v1* proxy, int32_t x, int32_t y)
{
    for (Output& output : static_cast<Globals*>(data)->outputs)
        if (output.xdg == proxy)
            output.x = x, output.y = y;
}
void OnLogicalSize(void*, zxdg_output_v1*, int32_t, int32_t) {}
void OnXdgDone(void*, zxdg_output_v1*) {}
void OnXdgName(void*, zxdg_output_v1*, const char*) {}
void OnXdgDescription(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener XDG_OUTPUT_LISTENER = {
    OnLogicalPosition, OnLogicalSize, OnXdgDone, OnXdgName, OnXdgDescription};

void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
              uint32_t version)
{
    Globals& globals = *static_cast<Globals*>(data);
    const std::string which = interface;
    if (which == wl_shm_interface.name)
        globals.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    else if (which == zwlr_screencopy_manager_v1_interface.name)
        globals.manager = static_cast<zwlr_screencopy_manager_v1*>(wl_registry_bind(
            registry, name, &zwlr_screencopy_manager_v1_interface, std::min(version, 3u)));
    else if (which == zxdg_output_manager_v1_interface.name)
        globals.outputManager = static_cast<zxdg_output_manager_v1*>(wl_registry_bind(
            registry, name, &zxdg_output_manager_v1_interface, 1));
    else if (which == wl_output_interface.name)
    {
        wl_output* output = static_cast<wl_output*>(
            wl_registry_bind(registry, name, &wl_output_interface, 1));
        globals.outputs.push_back(Output{output, nullptr, 0, 0});
        wl_output_add_listener(output, &OUTPUT_LISTENER, &globals);
    }
}
void OnGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener REGISTRY_LISTENER = {OnGlobal, OnGlobalRemove};
}

bool FindGlobals(wl_display* display, Globals& globals)
{
    globals.registry = wl_display_get_registry(display);
    wl_registry_add_listener(globals.registry, &REGISTRY_LISTENER, &globals);
    // Once for the globals, once more for the outputs' positions.
    if (wl_display_roundtrip(display) < 0)
        return false;
    if (globals.outputManager)
        for (Output& output : globals.outputs)
        {
            output.xdg = zxdg_output_manager_v1_get_xdg_output(globals.outputManager,
                                                                output.proxy);
            zxdg_output_v1_add_listener(output.xdg, &XDG_OUTPUT_LISTENER, &globals);
        }
    return wl_display_roundtrip(display) >= 0;
}

wl_output* OutputAt(const Globals& globals, int x, int y)
{
    for (const Output& output : globals.outputs)
        if (output.x == x && output.y == y)
            return output.proxy;
    return nullptr;
}

void ReleaseGlobals(Globals& globals)
{
    for (const Output& output : globals.outputs)
    {
        if (output.xdg)
            zxdg_output_v1_destroy(output.xdg);
        wl_output_destroy(output.proxy);
    }
    globals.outputs.clear();
    if (globals.outputManager)
        zxdg_output_manager_v1_destroy(globals.outputManager);
    if (globals.manager)
        zwlr_screencopy_manager_v1_destroy(globals.manager);
    if (globals.shm)
        wl_shm_destroy(globals.shm);
    if (globals.registry)
        wl_registry_destroy(globals.registry);
    globals = Globals();
}
}
