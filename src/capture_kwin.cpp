// The KWin route: KDE Plasma's compositor copies each output for us through
// its own screenshot service, org.kde.KWin.ScreenShot2, without the pointer
// and one device pixel to one. KWin serves it only to a program whose
// installed menu entry names it by absolute path and declares the service
// (resources/stillo.desktop.in); it asks the person nothing and shows
// nothing, and it needs no folder of theirs, where KDE's portal saves into
// ~/Pictures.
#include "capture.h"

#include <algorithm>

#include "kwin_shot.h"
#include "wayland_globals.h"

namespace capture
{
namespace
{
// Longest wait for KWin's answers and then for its pixels.
const int WAIT_MS = 11000;

// Copies of every output, from the calls to the pictures, answered on a
// main context of their own: asking and collecting are apart so that KWin
// copies while the toolkit starts, and no toolkit event is handled while
// we wait.
class KWinCopies
{
public:
    ~KWinCopies();
    // Asks KWin for a copy of each output; false with the reason in why.
    bool Request(wxString& why);
    // Waits for the answers and the pixels; false with the reason in why.
    bool Collect(wxString& why);
    KWinShots& Shots() { return m_shots; }

private:
    GDBusConnection* m_bus = nullptr;
    GMainContext* m_context = nullptr;
    KWinShots m_shots;
};

KWinCopies::~KWinCopies()
{
    // Calls still out end here: their answers go to a context nobody runs.
    m_shots.clear();
    if (m_context)
        g_main_context_unref(m_context);
    if (m_bus)
        g_object_unref(m_bus);
}

bool KWinCopies::Request(wxString& why)
{
    // KWin names its outputs; the compositor's globals say where each sits.
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
    {
        why = wxT("no Wayland compositor to ask");
        return false;
    }
    Globals globals;
    if (FindGlobals(display, globals))
        for (const Output& output : globals.outputs)
            if (!output.name.empty())
            {
                m_shots.emplace_back(new KWinShot);
                m_shots.back()->output = output.name;
                m_shots.back()->corner = wxPoint(output.x, output.y);
            }
    ReleaseGlobals(globals);
    wl_display_disconnect(display);
    if (m_shots.empty())
    {
        why = wxT("the compositor names no outputs");
        return false;
    }

    GError* error = NULL;
    m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
    if (!m_bus)
    {
        why = wxString::Format(wxT("no session bus (%s)"), wxString::FromUTF8(error->message));
        g_error_free(error);
        return false;
    }
    m_context = g_main_context_new();
    g_main_context_push_thread_default(m_context);
    bool asked = true;
    for (const auto& shot : m_shots)
        asked = asked && AskKWin(m_bus, *shot);
    g_main_context_pop_thread_default(m_context);
    if (!asked)
        why = wxT("no pipe for KWin's picture");
    return asked;
}

gboolean OnTimeout(gpointer data)
{
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
}

bool KWinCopies::Collect(wxString& why)
{
    bool late = false;
    GSource* timeout = g_timeout_source_new(WAIT_MS);
    g_source_set_callback(timeout, OnTimeout, &late, NULL);
    g_source_attach(timeout, m_context);
    auto answered = [this] {
        return std::all_of(m_shots.begin(), m_shots.end(), [](const std::unique_ptr<KWinShot>& shot) {
            return shot->answer || shot->error;
        });
    };
    while (!answered() && !late)
        g_main_context_iteration(m_context, TRUE);
    g_source_destroy(timeout);
    g_source_unref(timeout);
    if (!answered())
    {
        why = wxT("KWin did not answer in time");
        return false;
    }
    // One refusal is KWin's answer for all: the reason is the first one's.
    for (const auto& shot : m_shots)
        if (shot->error)
        {
            gchar* name = g_dbus_error_get_remote_error(shot->error);
            g_dbus_error_strip_remote_error(shot->error);
            why = KWinRefusal(name, shot->error->message);
            g_free(name);
            return false;
        }
    return ReadKWinPixels(m_shots, WAIT_MS, why);
}

// The copies asked for as the program starts, if they were.
std::unique_ptr<KWinCopies> early;
}

void RequestKWinEarly()
{
    wxString why;
    early.reset(new KWinCopies);
    if (!early->Request(why))
        early.reset();
}

PicturePtr FromKWin(const platform::Monitor& monitor, wxString& why)
{
    std::unique_ptr<KWinCopies> copies = std::move(early);
    if (!copies)
    {
        copies.reset(new KWinCopies);
        if (!copies->Request(why))
            return nullptr;
    }
    if (!copies->Collect(why))
        return nullptr;
    // The monitor's copy first; then the others, for a window that KWin
    // puts elsewhere.
    KWinShots& shots = copies->Shots();
    std::stable_partition(shots.begin(), shots.end(), [&](const std::unique_ptr<KWinShot>& shot) {
        return shot->corner == monitor.area.GetPosition();
    });
    if (shots[0]->corner != monitor.area.GetPosition())
    {
        why = wxString::Format(wxT("no output at %d,%d"), monitor.area.x, monitor.area.y);
        return nullptr;
    }
    PicturePtr picture;
    for (const auto& shot : shots)
    {
        cairo_surface_t* surface = PictureOf(*shot, why);
        if (!surface)
            return nullptr;
        if (picture)
            picture->Add(surface, shot->corner);
        else
            picture.reset(new SurfacePicture(surface, shot->corner));
    }
    return picture;
}
}
