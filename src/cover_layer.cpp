/*
 * Lays a layer surface over each output and switches it between one shared clear pixel and that
 * output's copy. Open comes first: it connects, creates the sheets and learns their sizes in a
 * round trip, since no buffer may be attached before that. Show and Clear both go through Commit,
 * which lowers a sheet's painted flag and asks for a frame callback. The callback raises the flag
 * again, but only while something dispatches the connection, which is what Painted does until its
 * deadline.
 */
#include "cover_layer.h"

#include <poll.h>

#include "pixelformat.h"
#include "present_wayland.h"

namespace wayland
{
// The cover of one output.
struct Sheet
{
    // The viewport and the layer role go before the surface they belong to, as the protocol wants.
    // The picture's buffer, being a member, is freed after this body, when the surface no longer
    // exists.
    ~Sheet()
    {
        if (viewport)
            wp_viewport_destroy(viewport);
        if (layer)
            zwlr_layer_surface_v1_destroy(layer);
        if (surface)
            wl_surface_destroy(surface);
    }
    wxPoint corner;                       // the output's, in the layout
    wxSize pixels;                        // the output's mode, laid out
    wl_surface* surface = nullptr;
    zwlr_layer_surface_v1* layer = nullptr;
    wp_viewport* viewport = nullptr;
    // Zero until the first configure event, which Open checks for.
    wxSize size;                          // logical, as the compositor configured it
    std::unique_ptr<PixelBuffer> picture;
    bool painted = false;                 // the compositor painted the last commit
};

namespace
{
// Only records the size; the next Commit applies it. The acknowledgement has to precede the commit
// that answers this configure.
void OnConfigure(void* data, zwlr_layer_surface_v1* layer, uint32_t serial, uint32_t width,
                 uint32_t height)
{
    static_cast<Sheet*>(data)->size = wxSize(int(width), int(height));
    zwlr_layer_surface_v1_ack_configure(layer, serial);
}
// An output gone: its sheet shows nothing more.
void OnClosed(void*, zwlr_layer_surface_v1*) {}
const zwlr_layer_surface_v1_listener LAYER_LISTENER = {OnConfigure, OnClosed};

void OnPainted(void* data, wl_callback* callback, uint32_t)
{
    static_cast<Sheet*>(data)->painted = true;
    wl_callback_destroy(callback);
}
const wl_callback_listener PAINTED_LISTENER = {OnPainted};

// Hands over what is queued and handles what came, waiting for it up to
// the deadline; false if the connection broke.
bool Dispatch(wl_display* display, gint64 deadline)
{
    // Reading cannot be prepared while events are still queued. Handling them first also keeps
    // poll from waiting for something that has already arrived.
    while (wl_display_prepare_read(display) != 0)
        if (wl_display_dispatch_pending(display) < 0)
            return false;
    wl_display_flush(display);
    const gint64 left = deadline - g_get_monotonic_time();
    pollfd fd = {wl_display_get_fd(display), POLLIN, 0};
    // Microseconds become milliseconds, rounded up so that the loop does not spin at the end:
    // 16500 left gives 17. A deadline in the past gives 0, a look without waiting. A prepared read
    // must end in a read or a cancel, hence the two ways out.
    if (poll(&fd, 1, left > 0 ? int(left / 1000) + 1 : 0) > 0)
        return wl_display_read_events(display) == 0 &&
               wl_display_dispatch_pending(display) >= 0;
    wl_display_cancel_read(display);
    return true;
}
}

CoverSheets::CoverSheets() {}

CoverSheets::~CoverSheets()
{
    // Everything made on the connection goes before the connection itself. This also holds after
    // an Open that stopped halfway.
    m_sheets.clear();
    m_clear.reset();
    capture::ReleaseGlobals(m_globals);
    if (m_display)
        wl_display_disconnect(m_display);
}

bool CoverSheets::Open()
{
    m_display = wl_display_connect(nullptr);
    if (!m_display || !capture::FindGlobals(m_display, m_globals))
        return false;
    if (!m_globals.layerShell || !m_globals.compositor || !m_globals.viewporter ||
        !m_globals.shm || m_globals.outputs.empty())
        return false;
    // One pixel of nothing, stretched over each output.
    m_clear = NewPixelBuffer(m_globals.shm, wxSize(1, 1));
    if (!m_clear)
        return false;
    for (const capture::Output& output : m_globals.outputs)
    {
        m_sheets.emplace_back(new Sheet);
        Sheet& sheet = *m_sheets.back();
        sheet.corner = wxPoint(output.x, output.y);
        sheet.pixels = LaidOutMode(output.mode, output.transform);
        sheet.surface = wl_compositor_create_surface(m_globals.compositor);
        // Keys and the pointer go where they went.
        wl_region* none = wl_compositor_create_region(m_globals.compositor);
        wl_surface_set_input_region(sheet.surface, none);
        wl_region_destroy(none);
        sheet.layer = zwlr_layer_shell_v1_get_layer_surface(
            m_globals.layerShell, sheet.surface, output.proxy,
            ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "stillo");
        // The listener keeps this address, which stays valid as m_sheets grows because each sheet
        // has its own allocation.
        zwlr_layer_surface_v1_add_listener(sheet.layer, &LAYER_LISTENER, &sheet);
        // No size is requested, which the protocol allows only with opposite edges anchored; the
        // compositor then chooses both dimensions.
        zwlr_layer_surface_v1_set_anchor(sheet.layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP |
                                                          ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                                          ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT |
                                                          ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
        // The whole output, panels' room included.
        zwlr_layer_surface_v1_set_exclusive_zone(sheet.layer, -1);
        zwlr_layer_surface_v1_set_keyboard_interactivity(sheet.layer, 0);
        sheet.viewport = wp_viewporter_get_viewport(m_globals.viewporter, sheet.surface);
        // This commit carries no buffer on purpose: it asks for the configure event, and attaching
        // one earlier is a protocol error.
        wl_surface_commit(sheet.surface);
    }
    // The compositor sizes each sheet before it may show anything.
    if (wl_display_roundtrip(m_display) < 0)
        return false;
    for (const auto& sheet : m_sheets)
    {
        // A viewport destination must be positive, so a sheet left without a size cannot be
        // committed.
        if (sheet->size.x <= 0 || sheet->size.y <= 0)
            return false;
        Commit(*sheet, *m_clear);
    }
    return wl_display_flush(m_display) >= 0;
}

bool CoverSheets::Sync()
{
    return wl_display_roundtrip(m_display) >= 0;
}

// The viewport maps the buffer, whatever its size, onto the logical size: 3840x2160 pixels on a
// 1920x1080 sheet at scale 2 stay one to one. Damage is in surface coordinates, so it uses the
// logical size too. The frame request must come before the commit it is to report on.
void CoverSheets::Commit(Sheet& sheet, PixelBuffer& buffer)
{
    wp_viewport_set_destination(sheet.viewport, sheet.size.x, sheet.size.y);
    wl_surface_attach(sheet.surface, buffer.shm.buffer, 0, 0);
    wl_surface_damage(sheet.surface, 0, 0, sheet.size.x, sheet.size.y);
    sheet.painted = false;
    wl_callback_add_listener(wl_surface_frame(sheet.surface), &PAINTED_LISTENER, &sheet);
    wl_surface_commit(sheet.surface);
}

bool CoverSheets::Show(const capture::SurfacePicture& picture)
{
    for (const auto& sheet : m_sheets)
    {
        const capture::SurfacePicture::Part& part = picture.PartAt(sheet->corner);
        // The part found may belong to another output, so its origin is compared. Pictures held in
        // an X pixmap are refused here as well. On false, sheets earlier in the list may already
        // have their copy committed.
        if (part.origin != sheet->corner ||
            cairo_surface_get_type(part.surface) != CAIRO_SURFACE_TYPE_IMAGE)
            return false;
        sheet->picture = NewPixelBuffer(m_globals.shm, sheet->pixels);
        if (!sheet->picture)
            return false;
        PaintBuffer(*sheet->picture, part.surface, sheet->size, nullptr);
        Commit(*sheet, *sheet->picture);
    }
    return wl_display_flush(m_display) >= 0;
}

void CoverSheets::Clear()
{
    for (const auto& sheet : m_sheets)
        Commit(*sheet, *m_clear);
    wl_display_flush(m_display);
}

bool CoverSheets::Painted(gint64 deadline)
{
    // Runs at least once, so a deadline of 0 still takes in what has arrived. It loops because
    // other events can end a wait early. False means either a broken connection or time run out.
    do
        if (!Dispatch(m_display, deadline))
            return false;
    while (!AllPainted() && g_get_monotonic_time() < deadline);
    return AllPainted();
}

bool CoverSheets::AllPainted() const
{
    for (const auto& sheet : m_sheets)
        if (!sheet->painted)
            return false;
    return true;
}
}
