/*
 * Asks KWin over D-Bus for the names of its running effects and compares two such lists, so that
 * an earlier one can serve as the baseline for a later one.
 */
#include "kwin_effects.h"

#include <algorithm>

namespace wayland
{
namespace
{
// A property read is answered at once; a KWin that takes longer is stuck.
const int CALL_MS = 1000;
}

bool RunningEffects(GDBusConnection* bus, Effects& effects)
{
    effects.clear();
    if (!bus)
        return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.kde.KWin", "/Effects", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.kwin.Effects", "activeEffects"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_MS, NULL, NULL);
    if (!reply)
        return false;
    GVariant* value = NULL;
    g_variant_get(reply, "(v)", &value);
    // g_variant_get_strv accepts string arrays only, so another type is refused here; an empty
    // array still counts as an answer.
    const bool list = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY);
    if (list)
    {
        const gchar** names = g_variant_get_strv(value, NULL);
        for (const gchar** name = names; *name; ++name)
            effects.push_back(*name);
        g_free(names);
    }
    g_variant_unref(value);
    g_variant_unref(reply);
    return list;
}

bool EffectsSettled(const Effects& before, const Effects& now)
{
    // With {blur} before, {blur, fade} now is unsettled, while {blur} or an empty list is settled.
    return std::all_of(now.begin(), now.end(), [&](const std::string& effect) {
        return std::find(before.begin(), before.end(), effect) != before.end();
    });
}
}
