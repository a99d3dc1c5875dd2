// The portal route: the desktop's xdg Screenshot portal (GNOME, KDE and
// others) writes a PNG of the screen for us; we read it and remove it, so
// the prank leaves nothing on disk. GNOME asks the person once.
#include "capture.h"

#include <algorithm>
#include <string>

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <unistd.h>

namespace capture
{
namespace
{
// Long enough for a first call that starts the portal and, on a busy
// machine, for a shell that renders in software to take two monitors'
// picture (over 5 s seen with both cores busy); short enough that a portal
// which never answers does not leave the person waiting long.
const guint ANSWER_TIMEOUT_MS = 10000;
// While the desktop asks the person whether we may take screenshots, the
// answer takes a person's time; but we stop waiting before the portal does
// (xdg-desktop-portal gives up on its question after 25 s), as only our
// own timeout closes the request and the question with it.
const guint QUESTION_TIMEOUT_MS = 20000;

struct Answer
{
    bool received = false;
    bool timedOut = false;
    guint32 response = 2;
    std::string uri;
};

void OnResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                GVariant* parameters, gpointer data)
{
    Answer& answer = *static_cast<Answer*>(data);
    GVariant* results = NULL;
    g_variant_get(parameters, "(u@a{sv})", &answer.response, &results);
    const gchar* uri = NULL;
    if (g_variant_lookup(results, "uri", "&s", &uri))
        answer.uri = uri;
    g_variant_unref(results);
    answer.received = true;
}

gboolean OnTimeout(gpointer data)
{
    static_cast<Answer*>(data)->timedOut = true;
    return G_SOURCE_REMOVE;
}

// GNOME asks the person before the first screenshot taken without a dialog
// and keeps the answer in the portals' permission store: "yes", "no", or
// nothing yet (then it asks), for programs outside a sandbox (app id "").
std::string StoredAnswer(GDBusConnection* bus)
{
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.impl.portal.PermissionStore",
        "/org/freedesktop/impl/portal/PermissionStore",
        "org.freedesktop.impl.portal.PermissionStore", "Lookup",
        g_variant_new("(ss)", "screenshot", "screenshot"), G_VARIANT_TYPE("(a{sas}v)"),
        G_DBUS_CALL_FLAGS_NONE, 1000, NULL, NULL);
    if (!reply)
        return std::string();   // no entry yet, or no store
    GVariant* apps = g_variant_get_child_value(reply, 0);
    const gchar** stored = NULL;
    std::string answer;
    if (g_variant_lookup(apps, "", "^a&s", &stored) && stored && stored[0])
        answer = stored[0];
    g_free(stored);
    g_variant_unref(apps);
    g_variant_unref(reply);
    return answer;
}

// Asks for a screenshot without a dialog and waits for the answer on a
// context of our own, so that no toolkit event is handled meanwhile.
bool AskPortal(GDBusConnection* bus, Answer& answer, wxString& why)
{
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    const bool asked = StoredAnswer(bus) != "yes";

    // The request's object path is known in advance, so the answer cannot
    // come before we listen for it.
    gchar* token = g_strdup_printf("stillo%d", int(getpid()));
    gchar* sender = g_strdup(g_dbus_connection_get_unique_name(bus) + 1);
    std::replace(sender, sender + strlen(sender), '.', '_');
    gchar* path = g_strdup_printf("/org/freedesktop/portal/desktop/request/%s/%s",
                                  sender, token);
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Request",
        "Response", path, NULL, G_DBUS_SIGNAL_FLAGS_NONE, OnResponse, &answer, NULL);

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token));
    g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
    GError* error = NULL;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.Screenshot", "Screenshot",
        g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, int(ANSWER_TIMEOUT_MS), NULL, &error);
    if (reply)
    {
        GSource* timeout = g_timeout_source_new(asked ? QUESTION_TIMEOUT_MS : ANSWER_TIMEOUT_MS);
        g_source_set_callback(timeout, OnTimeout, &answer, NULL);
        g_source_attach(timeout, context);
        while (!answer.received && !answer.timedOut)
            g_main_context_iteration(context, TRUE);
        g_source_destroy(timeout);
        g_source_unref(timeout);
        if (!answer.received)
        {
            // Ends the request and whatever it shows, so that nothing is
            // written for us once we no longer wait (GNOME 43 still finishes
            // a question the person answers later). Sent, not waited for.
            const gchar* handle = NULL;
            g_variant_get(reply, "(&o)", &handle);
            g_dbus_connection_call(bus, "org.freedesktop.portal.Desktop", handle,
                                   "org.freedesktop.portal.Request", "Close", NULL, NULL,
                                   G_DBUS_CALL_FLAGS_NONE, -1, NULL, NULL, NULL);
            g_dbus_connection_flush_sync(bus, NULL, NULL);
            why = wxT("the screenshot portal did not answer in time");
        }
        g_variant_unref(reply);
    }
    else
    {
        why = wxString::Format(wxT("no screenshot portal (%s)"),
                               wxString::FromUTF8(error->message));
        g_error_free(error);
    }

    g_dbus_connection_signal_unsubscribe(bus, subscription);
    g_free(path);
    g_free(sender);
    g_free(token);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return answer.received;
}

// Where KDE's portal saves its pictures: the person's pictures folder, as
// Qt finds it (user-dirs.dirs, else ~/Pictures).
std::string PicturesFolder()
{
    const gchar* named = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
    if (named)
        return named;
    gchar* folder = g_build_filename(g_get_home_dir(), "Pictures", NULL);
    const std::string path = folder;
    g_free(folder);
    return path;
}
}

wxString PortalFileOf(std::uint32_t response, const char* uri, const std::string& stored,
                      wxString& why)
{
    // Only the person's "Deny", now or earlier, puts "no" into the store;
    // any other answer but 0 is the portal failing, whatever it numbers it
    // (KDE's answers 1 when KWin cannot take the picture).
    if (response != 0 && stored == "no")
    {
        why = wxT("the screenshot was not allowed");
        return wxString();
    }
    if (response != 0)
    {
        why = wxString::Format(wxT("the screenshot portal failed (answer %u)"),
                               unsigned(response));
        return wxString();
    }
    gchar* path = uri ? g_filename_from_uri(uri, NULL, NULL) : NULL;
    if (!path)
    {
        why = wxString::Format(wxT("the screenshot portal named no local file (%s)"),
                               uri ? wxString::FromUTF8(uri) : wxString(wxT("none")));
        return wxString();
    }
    const wxString file = wxString::FromUTF8(path);
    g_free(path);
    return file;
}

PicturePtr FromPortal(const platform::Monitor& monitor, wxString& why)
{
    GError* error = NULL;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
    if (!bus)
    {
        why = wxString::Format(wxT("no session bus (%s)"), wxString::FromUTF8(error->message));
        g_error_free(error);
        return nullptr;
    }
    Answer answer;
    const bool answered = AskPortal(bus, answer, why);
    wxString file;
    if (answered)
        file = PortalFileOf(answer.response, answer.uri.c_str(),
                            answer.response != 0 ? StoredAnswer(bus) : std::string(), why);
    g_object_unref(bus);
    if (file.empty() && answered && answer.response == 1 && DesktopIs("KDE") &&
        !g_file_test(PicturesFolder().c_str(), G_FILE_TEST_IS_DIR))
        why += wxString::Format(wxT(", as KDE's portal saves its picture into %s, which does not exist"),
                                wxString::FromUTF8(PicturesFolder().c_str()));
    if (file.empty())
        return nullptr;

    cairo_surface_t* whole = cairo_image_surface_create_from_png(file.utf8_str());
    g_unlink(file.utf8_str());
    if (cairo_surface_status(whole) != CAIRO_STATUS_SUCCESS)
    {
        why = wxT("the screenshot portal's picture cannot be read");
        cairo_surface_destroy(whole);
        return nullptr;
    }
    PicturePtr picture = MonitorParts(whole, monitor);
    cairo_surface_destroy(whole);   // the parts are copies
    if (!picture)
        why = wxT("the screenshot portal's picture does not hold the monitor");
    // KDE's portal draws the pointer in: its dialog's "Include cursor
    // pointer", which it does not show here, is on (Plasma 5.27 and 6).
    else if (DesktopIs("KDE"))
        picture->SetHoldsPointer();
    return picture;
}
}
