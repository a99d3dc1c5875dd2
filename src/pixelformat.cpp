/*
 * Turns compositor pixels into cairo image surfaces and works out where a monitor lies in them.
 * Both surface builders first look up the format's layout and stop there if it is unsupported;
 * then one copies row by row into memory cairo owns, while the other rearranges the caller's
 * buffer and wraps it. The row copier serves both, so it must also work with source and
 * destination the same. The remaining functions are plain arithmetic on rectangles, scales and
 * monitor lists and keep no state.
 */
#include "pixelformat.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <wayland-client-protocol.h>

ShmLayout ShmFormatLayout(std::uint32_t shmFormat)
{
    // Formats with alpha share a case with their X twins: cairo's RGB24 and RGB30 ignore the top
    // bits, so the picture is opaque whatever the alpha holds.
    switch (shmFormat)
    {
    case WL_SHM_FORMAT_ARGB8888:
    case WL_SHM_FORMAT_XRGB8888:
        return ShmLayout{true, CAIRO_FORMAT_RGB24, false};
    case WL_SHM_FORMAT_ABGR8888:
    case WL_SHM_FORMAT_XBGR8888:
        return ShmLayout{true, CAIRO_FORMAT_RGB24, true};
    case WL_SHM_FORMAT_ARGB2101010:
    case WL_SHM_FORMAT_XRGB2101010:
        return ShmLayout{true, CAIRO_FORMAT_RGB30, false};
    case WL_SHM_FORMAT_ABGR2101010:
    case WL_SHM_FORMAT_XBGR2101010:
        return ShmLayout{true, CAIRO_FORMAT_RGB30, true};
    case WL_SHM_FORMAT_RGB565:
        return ShmLayout{true, CAIRO_FORMAT_RGB16_565, false};
    default:
        return ShmLayout{false, CAIRO_FORMAT_INVALID, false};
    }
}

void CopyShmRow(const unsigned char* from, unsigned char* to, int width,
                const ShmLayout& layout)
{
    if (!layout.swapRedBlue)
    {
        // Only the pixels are copied, not the padding at the row's end, so the two strides may
        // differ.
        std::memcpy(to, from, size_t(width) * (layout.cairo == CAIRO_FORMAT_RGB16_565 ? 2 : 4));
        return;
    }
    // Both formats are 32-bit words in the machine's order, red and blue at
    // either end of the colour bits.
    const int bits = layout.cairo == CAIRO_FORMAT_RGB30 ? 10 : 8;
    const std::uint32_t mask = (1u << bits) - 1;
    for (int x = 0; x < width; ++x)
    {
        std::uint32_t pixel;
        std::memcpy(&pixel, from + 4 * x, 4);
        // With 8 bits, 0xFF112233 gives low 0x33 and high 0x11 and becomes 0xFF332211; green and
        // the top bits stay. The pixel is read whole before it is written, which lets a row be
        // converted onto itself.
        const std::uint32_t low = pixel & mask, high = (pixel >> (2 * bits)) & mask;
        pixel = (pixel & ~(mask | (mask << (2 * bits)))) | (low << (2 * bits)) | high;
        std::memcpy(to + 4 * x, &pixel, 4);
    }
}

cairo_surface_t* SurfaceFromShm(const unsigned char* pixels, std::uint32_t shmFormat,
                                int width, int height, int stride, bool yInvert)
{
    const ShmLayout layout = ShmFormatLayout(shmFormat);
    if (!layout.supported)
        return nullptr;
    cairo_surface_t* surface = cairo_image_surface_create(layout.cairo, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
    {
        // On failure cairo returns a surface in an error state, not null, and it still has to be
        // destroyed.
        cairo_surface_destroy(surface);
        return nullptr;
    }
    // Cairo requires a flush before its pixels are touched directly and a mark_dirty afterwards.
    cairo_surface_flush(surface);
    unsigned char* rows = cairo_image_surface_get_data(surface);
    const int rowBytes = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y)
    {
        const int from = yInvert ? height - 1 - y : y;
        CopyShmRow(pixels + size_t(from) * stride, rows + size_t(y) * rowBytes, width, layout);
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

cairo_surface_t* SurfaceOverShm(unsigned char* pixels, std::uint32_t shmFormat,
                                int width, int height, int stride, bool yInvert)
{
    const ShmLayout layout = ShmFormatLayout(shmFormat);
    // Cairo wants rows aligned to 4 bytes: three RGB565 pixels take 6 bytes but need a stride of
    // 8, so a stride of 6 is refused here.
    if (!layout.supported || stride % 4 != 0 ||
        stride < cairo_format_stride_for_width(layout.cairo, width))
        return nullptr;
    // The surface first: when cairo refuses, the pixels are left as they were.
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(pixels, layout.cairo, width, height, stride);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
    {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    if (yInvert)
    {
        // Rows trade places whole, padding included, through one spare row. In a height of 5, rows
        // 0 and 4 and rows 1 and 3 swap, and row 2 stays.
        std::vector<unsigned char> spare(size_t(stride), 0);
        for (int y = 0; y < height / 2; ++y)
        {
            unsigned char* top = pixels + size_t(y) * stride;
            unsigned char* bottom = pixels + size_t(height - 1 - y) * stride;
            std::copy(top, top + stride, spare.begin());
            std::copy(bottom, bottom + stride, top);
            std::copy(spare.begin(), spare.end(), bottom);
        }
    }
    // Formats that need no swap must skip this: their rows are already right, and memcpy may not
    // be given overlapping memory.
    if (layout.swapRedBlue)
        for (int y = 0; y < height; ++y)
            CopyShmRow(pixels + size_t(y) * stride, pixels + size_t(y) * stride, width, layout);
    cairo_surface_mark_dirty(surface);
    return surface;
}

wxRect DeviceRect(const wxRect& logical, double scale)
{
    const int left = int(std::lround(logical.x * scale));
    const int top = int(std::lround(logical.y * scale));
    // The size is the difference of the rounded edges, not a rounded width. At 1.25, x 1 and width
    // 2 give edges 1 and 4, so width 3, and a neighbour starting at 3 begins at pixel 4.
    return wxRect(left, top, int(std::lround((logical.x + logical.width) * scale)) - left,
                  int(std::lround((logical.y + logical.height) * scale)) - top);
}

void LayOver(cairo_surface_t* picture, const wxSize& logical)
{
    // A picture 1920 wide over 1536 units gets a scale of 1.25. Neither side of the logical size
    // may be zero.
    cairo_surface_set_device_scale(picture,
                                   double(cairo_image_surface_get_width(picture)) / logical.x,
                                   double(cairo_image_surface_get_height(picture)) / logical.y);
}

wxSize LaidOutMode(const wxSize& mode, int transform)
{
    // WL_OUTPUT_TRANSFORM_90, _270, _FLIPPED_90 and _FLIPPED_270 are odd.
    return transform % 2 ? wxSize(mode.y, mode.x) : mode;
}

wxRect MonitorInPicture(const wxSize& picture, const wxRect& layout, const wxRect& monitor,
                        int toolkitScale)
{
    if (layout.IsEmpty() || picture.x <= 0 || picture.y <= 0)
        return wxRect();
    // A picture 3200 wide of a layout 2560 wide gives 1.25, so a 1280x720 monitor at x 1280 lies
    // at pixel 1600, 1600x900 large. A toolkit scale of 2 accepts this, as 1.25 is above 1.
    const double scale = double(picture.x) / layout.width;
    // Each side rounded on its own, a picture of the layout is a pixel off
    // at most.
    if (std::abs(layout.height * scale - picture.y) > 1 || scale <= toolkitScale - 1)
        return wxRect();
    // The layout need not start at (0,0), while the picture does.
    const wxRect part = DeviceRect(wxRect(monitor.GetPosition() - layout.GetPosition(),
                                          monitor.GetSize()), scale);
    return wxRect(wxPoint(0, 0), picture).Contains(part) && !part.IsEmpty() ? part : wxRect();
}

int ChooseMonitor(const std::vector<MonitorInfo>& monitors)
{
    int chosen = -1;
    for (size_t i = 0; i < monitors.size(); ++i)
        if (monitors[i].primary)
            return int(i);
    for (size_t i = 0; i < monitors.size(); ++i)
        if (monitors[i].area.Contains(0, 0))
            return int(i);
    for (size_t i = 0; i < monitors.size(); ++i)
    {
        const wxRect& area = monitors[i].area;
        // The first monitor is taken unconditionally; on equal corners the earlier one stays.
        if (chosen < 0 || area.y < monitors[chosen].area.y ||
            (area.y == monitors[chosen].area.y && area.x < monitors[chosen].area.x))
            chosen = int(i);
    }
    return chosen;
}
