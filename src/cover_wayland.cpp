#include "cover_wayland.h"

#include <memory>

#include "cover_layer.h"
#include "kwin_effects.h"

namespace wayland
{
namespace
{
// Longest wait for KWin to open a window: its slowest animation speed makes
// the Scale effect's 200 ms 1.6 s.
const gint64 OPEN_WAIT_US = 3000000;
// Longest wait for KWin to paint what the cover shows.
const gint64 PAINT_WAIT_US = 1000000;
// How often KWin is asked whether it is done.
const int POLL_MS = 16;

// The sheets, and KWin's account of its effects from before they opened.
struct Cover
{
    ~Cover()
    {
        if (bus)
            g_object_unref(bus);
    }
    // Whether the effects that started since have ended.
    bool Settled()
    {
        Effects now;
        return !RunningEffects(bus, now) || EffectsSettled(before, now);
    }
    GDBusConnection* bus = nullptr;
    Effects before;
    CoverSheets sheets;
};

std::unique_ptr<Cover> cover;

// A cover that goes while it shows a picture would be seen leaving: KWin
// animates a closing from the last frame.
void Dismiss()
{
    if (cover)
    {
        cover->sheets.Clear();
        cover->sheets.Painted(g_get_monotonic_time() + PAINT_WAIT_US);
    }
    cover.reset();
}

struct Removal
{
    gint64 deadline;   // for KWin to open the window, then to paint the cover clear
    bool synced;
    bool clearing;
};

// Asked every few milliseconds once the window has painted: first whether
// KWin has done opening it, then whether it has painted the cover clear.
gboolean RemoveWhenDone(gpointer data)
{
    Removal& removal = *static_cast<Removal*>(data);
    if (!cover)
        return G_SOURCE_REMOVE;
    // The window's first frame went out with its paint; once KWin has
    // taken it, its opening effects run.
    if (!removal.synced)
        gdk_display_sync(gdk_display_get_default());
    removal.synced = true;
    if (!removal.clearing)
    {
        if (g_get_monotonic_time() < removal.deadline && !cover->Settled())
            return G_SOURCE_CONTINUE;
        cover->sheets.Clear();
        removal.clearing = true;
        removal.deadline = g_get_monotonic_time() + PAINT_WAIT_US;
    }
    if (!cover->sheets.Painted(0) && g_get_monotonic_time() < removal.deadline)
        return G_SOURCE_CONTINUE;
    cover.reset();
    return G_SOURCE_REMOVE;
}

gboolean OnFirstPaint(GtkWidget* window, cairo_t*, gpointer)
{
    g_signal_handlers_disconnect_by_func(window, (gpointer)OnFirstPaint, NULL);
    Removal* removal = new Removal{g_get_monotonic_time() + OPEN_WAIT_US, false, false};
    g_timeout_add_full(G_PRIORITY_DEFAULT, POLL_MS, RemoveWhenDone, removal,
                       [](gpointer data) { delete static_cast<Removal*>(data); });
    return FALSE;
}
}

void CoverEarly()
{
    // GTK takes Wayland unless told otherwise; a window through XWayland is
    // a utility window, which KWin opens without an animation.
    const char* backend = g_getenv("GDK_BACKEND");
    if (!capture::DesktopIs("KDE") || (backend && g_str_has_prefix(backend, "x11")))
        return;
    cover.reset(new Cover);
    cover->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, NULL);
    // Without KWin's account there is no knowing when it has done opening.
    if (!cover->bus || !RunningEffects(cover->bus, cover->before) || !cover->sheets.Open())
        cover.reset();
}

bool ShowCover(const capture::SurfacePicture& picture)
{
    if (!cover)
        return false;
    // KWin starts an effect on a window as it takes the window's first
    // frame: once it has taken the sheets', its account includes them.
    const gint64 deadline = g_get_monotonic_time() + OPEN_WAIT_US;
    const bool opened = cover->sheets.Sync();
    while (opened && !cover->Settled() && g_get_monotonic_time() < deadline)
        g_usleep(POLL_MS * 1000);
    if (!opened || !cover->sheets.Show(picture) ||
        !cover->sheets.Painted(g_get_monotonic_time() + PAINT_WAIT_US))
        Dismiss();
    return bool(cover);
}

void RemoveCoverWhenOpened(GtkWidget* window)
{
    if (cover)
        g_signal_connect_after(window, "draw", G_CALLBACK(OnFirstPaint), NULL);
}

void RemoveCover()
{
    Dismiss();
}
}
