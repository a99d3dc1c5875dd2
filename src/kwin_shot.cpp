/*
 * Copies outputs through KWin's screenshot service, in steps that depend on their order. AskKWin
 * sends the call with a pipe's write end and returns at once; the main context must then run until
 * OnAnswer has stored an answer or an error in the KWinShot. ReadKWinPixels drains the pipes of
 * the answered shots together. PictureOf then has KWinPictureFits check the described size against
 * the bytes received, and builds a cairo surface that the caller must destroy.
 */
#include "kwin_shot.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <unistd.h>

namespace capture
{
namespace
{
// KWin copies an output at its next frame, in milliseconds even in
// software; this only bounds a compositor that never answers.
const gint ANSWER_TIMEOUT_MS = 10000;

void OnAnswer(GObject* bus, GAsyncResult* result, gpointer data)
{
    // The call holds a bare pointer to the shot, so the shot must stay alive at its address until
    // this has run.
    KWinShot& shot = *static_cast<KWinShot*>(data);
    shot.answer = g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(bus), NULL,
                                                                 result, &shot.error);
}
}

KWinShot::~KWinShot()
{
    // Zero is a valid descriptor, so -1 marks a shot that never got a pipe.
    if (pipe >= 0)
        close(pipe);
    if (answer)
        g_variant_unref(answer);
    if (error)
        g_error_free(error);
}

bool AskKWin(GDBusConnection* bus, KWinShot& shot)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return false;
    shot.pipe = ends[0];
    // The write end goes to KWin alone, so the read end ends with its pixels.
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&ends[1], 1);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "include-cursor", g_variant_new_boolean(FALSE));
    g_variant_builder_add(&options, "{sv}", "native-resolution", g_variant_new_boolean(TRUE));
    // The 0 given for "h" is an index into fds, not a descriptor.
    g_dbus_connection_call_with_unix_fd_list(
        bus, "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2",
        "CaptureScreen", g_variant_new("(sa{sv}h)", shot.output.c_str(), &options, 0),
        G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, ANSWER_TIMEOUT_MS, fds, NULL,
        OnAnswer, &shot);
    // The list took over the write end without duplicating it and closes it with its last
    // reference. A copy left open here would keep the read end from ever reaching end of file.
    g_object_unref(fds);
    return true;
}

bool ReadKWinPixels(KWinShots& shots, int timeoutMs, wxString& why)
{
    // In microseconds, and shared by all outputs: data arriving does not extend it.
    const gint64 deadline = g_get_monotonic_time() + gint64(timeoutMs) * 1000;
    std::vector<KWinShot*> open;
    for (const auto& shot : shots)
        if (shot->answer)
            open.push_back(shot.get());
    while (!open.empty())
    {
        std::vector<pollfd> waits;
        for (KWinShot* shot : open)
            waits.push_back(pollfd{shot->pipe, POLLIN, 0});
        const gint64 left = (deadline - g_get_monotonic_time()) / 1000;
        // A negative timeout would make poll wait forever, so a passed deadline counts as a
        // timeout without the call.
        const int ready = left > 0 ? poll(waits.data(), waits.size(), int(left)) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
        {
            why = wxT("KWin's picture did not come in time");
            return false;
        }
        // Backwards, so that an erase shifts only entries already handled: dropping open[1] of
        // three moves open[2] down, and open[0] still matches waits[0].
        for (size_t i = waits.size(); i-- > 0;)
        {
            // Tests every bit, not just POLLIN: a closed write end with nothing left to read
            // reports POLLHUP alone.
            if (!waits[i].revents)
                continue;
            char buffer[65536];
            // One read per ready pipe does not block. A failure other than EINTR ends the output
            // like end of file, and KWinPictureFits then catches missing bytes.
            const ssize_t n = read(waits[i].fd, buffer, sizeof buffer);
            if (n > 0)
                open[i]->pixels.append(buffer, size_t(n));
            else if (n == 0 || errno != EINTR)
                open.erase(open.begin() + i);
        }
    }
    return true;
}

cairo_surface_t* PictureOf(const KWinShot& shot, wxString& why)
{
    guint32 format = 0, width = 0, height = 0, stride = 0;
    gdouble scale = 0;
    // Needs a shot whose answer is set. A lookup fails on a missing key and on a value of another
    // type alike.
    GVariant* values = g_variant_get_child_value(shot.answer, 0);
    const bool complete = g_variant_lookup(values, "format", "u", &format) &&
                          g_variant_lookup(values, "width", "u", &width) &&
                          g_variant_lookup(values, "height", "u", &height) &&
                          g_variant_lookup(values, "stride", "u", &stride) &&
                          g_variant_lookup(values, "scale", "d", &scale);
    g_variant_unref(values);
    if (!complete)
        why = wxT("KWin's answer lacks the picture's size");
    if (!complete ||
        !KWinPictureFits(format, width, height, stride, scale, shot.pixels.size(), why))
    {
        why = wxString::FromUTF8(shot.output.c_str()) + wxT(": ") + why;
        return nullptr;
    }
    // Opaque pixels, 0xAARRGGBB in the machine's order, as cairo keeps them.
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(width), int(height));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
    {
        // On failure cairo returns an error surface rather than null.
        cairo_surface_destroy(surface);
        why = wxT("no memory for the picture");
        return nullptr;
    }
    cairo_surface_flush(surface);
    unsigned char* rows = cairo_image_surface_get_data(surface);
    const int rowBytes = cairo_image_surface_get_stride(surface);
    // Row by row, as the two strides may differ: at width 3 and stride 16, 12 bytes are copied
    // from offsets 0, 16, 32.
    for (guint32 y = 0; y < height; ++y)
        std::memcpy(rows + size_t(y) * rowBytes, shot.pixels.data() + size_t(y) * stride,
                    size_t(width) * 4);
    cairo_surface_mark_dirty(surface);
    cairo_surface_set_device_scale(surface, scale, scale);
    return surface;
}

// The products are taken in 64 bits, since a width of 0x40000000 times 4 would wrap to 0 in 32. A
// 1920x1080 picture with stride 7680 must bring exactly 8294400 bytes.
bool KWinPictureFits(std::uint32_t format, std::uint32_t width, std::uint32_t height,
                     std::uint32_t stride, double scale, std::size_t bytes, wxString& why)
{
    // QImage's 32-bit formats without and with alpha: RGB32, ARGB32 and
    // ARGB32_Premultiplied. A screen is opaque, so all three read alike.
    if (format < 4 || format > 6)
        why = wxString::Format(wxT("KWin's picture has a pixel format we do not read (%u)"),
                               unsigned(format));
    else if (width == 0 || height == 0 || stride < std::uint64_t(width) * 4 || !(scale > 0))
        why = wxString::Format(
            wxT("KWin's picture has no sensible size (%ux%u, %u bytes a row, scale %g)"),
            unsigned(width), unsigned(height), unsigned(stride), scale);
    else if (bytes != std::uint64_t(stride) * height)
        why = wxString::Format(wxT("KWin sent %lu bytes for a %ux%u picture"),
                               static_cast<unsigned long>(bytes), unsigned(width),
                               unsigned(height));
    else
        return true;
    return false;
}

wxString KWinRefusal(const char* errorName, const char* message)
{
    // Building a std::string from a null pointer is undefined, so null becomes an empty name and
    // falls through to the general message.
    const std::string name = errorName ? errorName : "";
    // No KWin, or a KWin without the service: it offers it only while it
    // composites with OpenGL.
    if (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
        name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
        name == "org.freedesktop.DBus.Error.UnknownObject" ||
        name == "org.freedesktop.DBus.Error.UnknownMethod")
        return wxT("no KWin screenshot service");
    if (name == "org.kde.KWin.ScreenShot2.Error.NoAuthorized")
        return wxT("KWin serves its screenshots only to a program installed with its menu entry");
    return wxString::Format(wxT("KWin took no screenshot (%s)"),
                            wxString::FromUTF8(message ? message : name.c_str()));
}
}
