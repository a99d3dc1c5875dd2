// Which of KWin's effects are running, by KWin's own account: its
// org.kde.kwin.Effects object lists those that are animating now (an
// animation effect is running while any window it animates still moves).
// The program only reads it; it loads, unloads and configures nothing.
#ifndef KWIN_EFFECTS_H
#define KWIN_EFFECTS_H

#include <string>
#include <vector>

#include <gio/gio.h>

namespace wayland
{
typedef std::vector<std::string> Effects;

// The effects KWin runs now; false where KWin does not answer (another
// compositor, or none on the bus), and effects stays empty.
bool RunningEffects(GDBusConnection* bus, Effects& effects);

// Whether all that runs now ran before: whatever started since has ended.
// Some effects run all the time (blur, behind translucent windows).
bool EffectsSettled(const Effects& before, const Effects& now);
}

#endif
