// One output's copy through KWin's screenshot service: the call with the
// pipe for its pixels, KWin's answer, the pixels, and the picture made of
// them.
#ifndef KWIN_SHOT_H
#define KWIN_SHOT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <cairo.h>
#include <gio/gio.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

namespace capture
{
// The copy of one output, released together.
struct KWinShot
{
    ~KWinShot();
    std::string output;          // KWin's name for it
    wxPoint corner;              // its place in the layout
    int pipe = -1;               // read end; KWin writes the pixels after its answer
    GVariant* answer = nullptr;  // or
    GError* error = nullptr;
    std::string pixels;
};
typedef std::vector<std::unique_ptr<KWinShot>> KWinShots;

// Asks KWin for the output, without the pointer, at its own resolution; the
// answer comes on the thread's default main context. False if there is no
// pipe for the pixels.
bool AskKWin(GDBusConnection* bus, KWinShot& shot);

// Reads every answered output's pipe to its end, all at once: KWin writes
// them from a pool of threads, in any order. False if they do not come in
// time, with the reason in why.
bool ReadKWinPixels(KWinShots& shots, int timeoutMs, wxString& why);

// The answered copy as a picture in device pixels, scaled onto the layout
// by KWin's scale for the output; null with the reason in why.
cairo_surface_t* PictureOf(const KWinShot& shot, wxString& why);

// Whether KWin's answer describes the pixels that came: a 32-bit QImage
// format, a size, rows of stride bytes, a scale; else the reason in why.
bool KWinPictureFits(std::uint32_t format, std::uint32_t width, std::uint32_t height,
                     std::uint32_t stride, double scale, std::size_t bytes, wxString& why);

// The reason KWin gave no picture, for the person: from the D-Bus error.
wxString KWinRefusal(const char* errorName, const char* message);
}

#endif
