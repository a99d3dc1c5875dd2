// Pixel arithmetic for the pictures the compositors hand over: which cairo
// format holds each shared-memory format and how its rows are copied, how
// logical (toolkit) coordinates map to device pixels, and which monitor is
// the prank's.
#ifndef PIXELFORMAT_H
#define PIXELFORMAT_H

#include <cstdint>
#include <vector>

#include <cairo.h>
#include <wx/gdicmn.h>

// How a Wayland shared-memory format is kept: the cairo format of the same
// depth, and whether red and blue trade places on the way.
struct ShmLayout
{
    bool supported;
    cairo_format_t cairo;
    bool swapRedBlue;
};

ShmLayout ShmFormatLayout(std::uint32_t shmFormat);

// Copies one row of pixels in a supported format into its cairo format.
void CopyShmRow(const unsigned char* from, unsigned char* to, int width,
                const ShmLayout& layout);

// A new cairo image surface holding a copy of the shared-memory picture,
// rows turned upright if the compositor sends them upside down; null if the
// format is not supported or there is no memory.
cairo_surface_t* SurfaceFromShm(const unsigned char* pixels, std::uint32_t shmFormat,
                                int width, int height, int stride, bool yInvert);

// The same, but done where the pixels lie: they are turned upright and into
// the cairo format in place and the surface reads them directly, sparing a
// second copy of the screen. Null if the format is not supported or cairo
// cannot address the rows as laid out, and then the pixels are untouched;
// the pixels must outlive the surface.
cairo_surface_t* SurfaceOverShm(unsigned char* pixels, std::uint32_t shmFormat,
                                int width, int height, int stride, bool yInvert);

// A rectangle in the toolkit's logical units, in device pixels at a scale
// that may be fractional (1.25 at 125 %): each edge goes to the nearest
// pixel edge, so rectangles side by side neither share nor miss a pixel.
wxRect DeviceRect(const wxRect& logical, double scale);

// Lays a picture in device pixels over a logical area: its device scale
// becomes pixels per unit, fractional where the output's scale is.
void LayOver(cairo_surface_t* picture, const wxSize& logical);

// An output's current mode as laid out: turned a quarter (wl_output's
// transforms 90 and 270, flipped or not) it is as high as its mode is wide.
wxSize LaidOutMode(const wxSize& mode, int transform);

// Where a picture of the whole layout (a portal's) holds a monitor, in its
// pixels: the picture's own scale is its width over the layout's, whatever
// scale the toolkit draws the monitor at (GTK 3 rounds 125 % and 150 % up
// to 2, so the monitor's own lies above that less one). Empty if the
// picture is not of the layout's shape, does not hold the monitor, or has
// fewer pixels than the monitor surely has.
wxRect MonitorInPicture(const wxSize& picture, const wxRect& layout, const wxRect& monitor,
                        int toolkitScale);

struct MonitorInfo
{
    wxRect area;
    bool primary;
};

// The prank's monitor: the one marked primary (X11 has such a mark); else
// the one holding the layout's origin, where every desktop puts its first
// monitor; else the topmost, then leftmost. -1 if there is none.
int ChooseMonitor(const std::vector<MonitorInfo>& monitors);

#endif
