// Pixel arithmetic for reading the X server's screen image: where each
// colour channel sits in a pixel, how it widens to 8 bits, and how logical
// (toolkit) coordinates map to device pixels on a scaled desktop.
#ifndef PIXELFORMAT_H
#define PIXELFORMAT_H

#include <cstdint>

#include <wx/gdicmn.h>

struct ChannelLayout
{
    int shift;  // position of the channel's lowest bit
    int bits;   // width of the channel
};

// Layout of one channel from its mask, e.g. 0xf800 -> {11, 5}.
ChannelLayout LayoutOfMask(unsigned long mask);

// The channel's value in a pixel, widened to 0..255 by repeating its bits,
// so that 5-bit 31 becomes 255 and narrowing back gives the same value.
std::uint8_t ChannelValue(unsigned long pixel, ChannelLayout layout);

// A rectangle in the toolkit's logical units, in device pixels.
wxRect DeviceRect(const wxRect& logical, int scale);

#endif
