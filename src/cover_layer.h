// Sheets of the program's own over every output and every window: layer
// surfaces (wlr layer shell, overlay layer) that take neither keys nor the
// pointer, on a connection of their own. Each shows nothing or its
// output's copy, one device pixel to one.
#ifndef COVER_LAYER_H
#define COVER_LAYER_H

#include <memory>
#include <vector>

#include <glib.h>

#include "capture.h"
#include "wayland_globals.h"

namespace wayland
{
struct Sheet;
struct PixelBuffer;

class CoverSheets
{
public:
    CoverSheets();
    ~CoverSheets();
    // A clear sheet over each output, committed; false where the compositor
    // offers no layer surfaces (or what they need) or the connection broke.
    bool Open();
    // Waits until the compositor has taken all that was committed.
    bool Sync();
    // Commits each output's copy on its sheet; false if an output has none.
    bool Show(const capture::SurfacePicture& picture);
    // Commits every sheet clear.
    void Clear();
    // Whether the compositor has painted every sheet as committed last,
    // waiting for it until the deadline (monotonic time; 0 not at all).
    bool Painted(gint64 deadline);

private:
    CoverSheets(const CoverSheets&) = delete;
    CoverSheets& operator=(const CoverSheets&) = delete;
    void Commit(Sheet& sheet, PixelBuffer& buffer);
    bool AllPainted() const;

    wl_display* m_display = nullptr;
    capture::Globals m_globals;
    std::unique_ptr<PixelBuffer> m_clear;
    std::vector<std::unique_ptr<Sheet>> m_sheets;
};
}

#endif
