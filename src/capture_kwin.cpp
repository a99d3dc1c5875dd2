// The KWin route: KDE Plasma's compositor copies each output for us through
// its own screenshot service, org.kde.KWin.ScreenShot2, without the pointer
// and one device pixel to one. KWin serves it only to a program whose
// installed menu entry names it by absolute path and declares the service
// (resources/stillo.desktop.in); it asks the person nothing and shows
// nothing, and it needs no folder of theirs, where KDE's portal saves into
// ~/Pictures.
#include "capture.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <unistd.h>

#include "wayland_globals.h"

namespace capture
{
namespace
{
// KWin copies an output at its next frame, in milliseconds even in
// software; this only bounds a compositor that never answers.
const gint ANSWER_TIMEOUT_MS = 10000;

// One output's copy, from the call to the pixels read from its pipe.
struct Shot
{
    std::string output;   // KWin's name for it
    wxPoint origin;       // logical units
    int pipe = -1;        // read end; KWin writes the pixels after its answer
    GVariant* answer = nullptr;
    GError* error = nullptr;
    std::string pixels;
};

void OnAnswer(GObject* bus, GAsyncResult* result, gpointer data)
{
    Shot& shot = *static_cast<Shot*>(data);
    shot.answer = g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(bus), NULL,
                                                                 result, &shot.error);
}

gboolean OnTimeout(gpointer data)
{
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
}

// Asks KWin for the output, without the pointer, at its own resolution.
// The pipe's write end goes to KWin alone, so the read end ends with its
// pixels.
bool Ask(GDBusConnection* bus, Shot& shot, wxString& why)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
    {
        why = wxT("no pipe for KWin's picture");
        return false;
    }
    shot.pipe = ends[0];
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&ends[1], 1);   // owns the write end
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "include-cursor", g_variant_new_boolean(FALSE));
    g_variant_builder_add(&options, "{sv}", "native-resolution", g_variant_new_boolean(TRUE));
    g_dbus_connection_call_with_unix_fd_list(
        bus, "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2",
        "CaptureScreen", g_variant_new("(sa{sv}h)", shot.output.c_str(), &options, 0),
        G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, ANSWER_TIMEOUT_MS, fds, NULL,
        OnAnswer, &shot);
    g_object_unref(fds);
    return true;
}

// Reads every answered output's pipe to its end, all at once: KWin writes
// them from a pool of threads, in any order.
bool ReadPixels(std::vector<Shot>& shots, wxString& why)
{
    const gint64 deadline = g_get_monotonic_time() + gint64(ANSWER_TIMEOUT_MS) * 1000;
    std::vector<Shot*> open;
    for (Shot& shot : shots)
        if (shot.answer)
            open.push_back(&shot);
    while (!open.empty())
    {
        std::vector<pollfd> waits;
        for (Shot* shot : open)
            waits.push_back(pollfd{shot->pipe, POLLIN, 0});
        const gint64 left = (deadline - g_get_monotonic_time()) / 1000;
        const int ready = left > 0 ? poll(waits.data(), waits.size(), int(left)) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
        {
            why = wxT("KWin's picture did not come in time");
            return false;
        }
        for (size_t i = waits.size(); i-- > 0;)
        {
            if (!waits[i].revents)
                continue;
            char buffer[65536];
            const ssize_t n = read(waits[i].fd, buffer, sizeof buffer);
            if (n > 0)
                open[i]->pixels.append(buffer, size_t(n));
            else if (n == 0 || errno != EINTR)
                open.erase(open.begin() + i);
        }
    }
    return true;
}

// The output's picture as a surface in device pixels, scaled onto the
// layout by KWin's scale for it; null with the reason in why.
cairo_surface_t* SurfaceOf(const Shot& shot, wxString& why)
{
    guint32 format = 0, width = 0, height = 0, stride = 0;
    gdouble scale = 0;
    GVariant* values = g_variant_get_child_value(shot.answer, 0);
    const bool complete = g_variant_lookup(values, "format", "u", &format) &&
                          g_variant_lookup(values, "width", "u", &width) &&
                          g_variant_lookup(values, "height", "u", &height) &&
                          g_variant_lookup(values, "stride", "u", &stride) &&
                          g_variant_lookup(values, "scale", "d", &scale);
    g_variant_unref(values);
    if (!complete || !KWinPictureFits(format, width, height, stride, scale, shot.pixels.size(), why))
    {
        if (!complete)
            why = wxT("KWin's answer lacks the picture's size");
        why = wxString::FromUTF8(shot.output.c_str()) + wxT(": ") + why;
        return nullptr;
    }
    // Opaque pixels, 0xAARRGGBB in the machine's order, as cairo keeps them.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(width), int(height));
    cairo_surface_flush(surface);
    unsigned char* rows = cairo_image_surface_get_data(surface);
    const int rowBytes = cairo_image_surface_get_stride(surface);
    for (guint32 y = 0; y < height; ++y)
        std::memcpy(rows + size_t(y) * rowBytes, shot.pixels.data() + size_t(y) * stride,
                    size_t(width) * 4);
    cairo_surface_mark_dirty(surface);
    cairo_surface_set_device_scale(surface, scale, scale);
    return surface;
}
}

bool KWinPictureFits(std::uint32_t format, std::uint32_t width, std::uint32_t height,
                     std::uint32_t stride, double scale, std::size_t bytes, wxString& why)
{
    // QImage's 32-bit formats without and with alpha: RGB32, ARGB32 and
    // ARGB32_Premultiplied. A screen is opaque, so all three read alike.
    if (format < 4 || format > 6)
        why = wxString::Format(wxT("KWin's picture has a pixel format we do not read (%u)"),
                               unsigned(format));
    else if (width == 0 || height == 0 || stride < std::uint64_t(width) * 4 || !(scale > 0))
        why = wxString::Format(wxT("KWin's picture has no sensible size (%ux%u, %u bytes a row, scale %g)"),
                               unsigned(width), unsigned(height), unsigned(stride), scale);
    else if (bytes != std::uint64_t(stride) * height)
        why = wxString::Format(wxT("KWin sent %lu bytes for a %ux%u picture"),
                               static_cast<unsigned long>(bytes), unsigned(width), unsigned(height));
    else
        return true;
    return false;
}

wxString KWinRefusal(const char* errorName, const char* message)
{
    const std::string name = errorName ? errorName : "";
    if (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
        name == "org.freedesktop.DBus.Error.NameHasNoOwner")
        return wxT("no KWin screenshot service");
    if (name == "org.kde.KWin.ScreenShot2.Error.NoAuthorized")
        return wxT("KWin serves its screenshots only to a program installed with its menu entry");
    return wxString::Format(wxT("KWin took no screenshot (%s)"),
                            wxString::FromUTF8(message ? message : name.c_str()));
}

PicturePtr FromKWin(const platform::Monitor& monitor, wxString& why)
{
    // KWin names its outputs; the compositor's globals say where each sits.
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
    {
        why = wxT("no Wayland compositor to ask");
        return nullptr;
    }
    Globals globals;
    std::vector<Shot> shots;
    if (FindGlobals(display, globals))
        for (const Output& output : globals.outputs)
            if (!output.name.empty())
            {
                shots.emplace_back();
                shots.back().output = output.name;
                shots.back().origin = wxPoint(output.x, output.y);
            }
    ReleaseGlobals(globals);
    wl_display_disconnect(display);
    if (shots.empty())
    {
        why = wxT("the compositor names no outputs");
        return nullptr;
    }
    // The monitor's copy first.
    std::stable_partition(shots.begin(), shots.end(), [&monitor](const Shot& shot) {
        return shot.origin == monitor.area.GetPosition();
    });
    if (shots[0].origin != monitor.area.GetPosition())
    {
        why = wxT("the compositor names no output at the monitor's place");
        return nullptr;
    }

    GError* error = NULL;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
    if (!bus)
    {
        why = wxString::Format(wxT("no session bus (%s)"), wxString::FromUTF8(error->message));
        g_error_free(error);
        return nullptr;
    }
    // Every output is asked at once, on a context of our own, so that no
    // toolkit event is handled meanwhile.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    bool asked = true, late = false;
    for (Shot& shot : shots)
        asked = asked && Ask(bus, shot, why);
    GSource* timeout = g_timeout_source_new(ANSWER_TIMEOUT_MS + 1000);
    g_source_set_callback(timeout, OnTimeout, &late, NULL);
    g_source_attach(timeout, context);
    auto answered = [&shots] {
        return std::all_of(shots.begin(), shots.end(), [](const Shot& shot) {
            return shot.answer || shot.error || shot.pipe < 0;
        });
    };
    while (!answered() && !late)
        g_main_context_iteration(context, TRUE);
    g_source_destroy(timeout);
    g_source_unref(timeout);

    PicturePtr picture;
    if (asked && shots[0].error)
    {
        gchar* name = g_dbus_error_get_remote_error(shots[0].error);
        g_dbus_error_strip_remote_error(shots[0].error);
        why = KWinRefusal(name, shots[0].error->message);
        g_free(name);
    }
    else if (asked && !shots[0].answer)
        why = wxT("KWin did not answer in time");
    else if (asked && ReadPixels(shots, why))
        for (const Shot& shot : shots)
        {
            if (!shot.answer)
                continue;   // another output, gone meanwhile: not the one we show
            cairo_surface_t* surface = SurfaceOf(shot, why);
            if (!surface && !picture)
                break;
            if (!picture)
                picture.reset(new SurfacePicture(surface, shot.origin));
            else if (surface)
                picture->Add(surface, shot.origin);
        }

    for (Shot& shot : shots)
    {
        if (shot.pipe >= 0)
            close(shot.pipe);
        if (shot.answer)
            g_variant_unref(shot.answer);
        if (shot.error)
            g_error_free(shot.error);
    }
    // Calls still out end here: their answers go nowhere.
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    g_object_unref(bus);
    return picture;
}
}
