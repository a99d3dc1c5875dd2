#include "pixelformat.h"

ChannelLayout LayoutOfMask(unsigned long mask)
{
    ChannelLayout layout = {0, 0};
    if (mask == 0)
        return layout;
    while (!(mask & 1))
    {
        mask >>= 1;
        ++layout.shift;
    }
    while (mask & 1)
    {
        mask >>= 1;
        ++layout.bits;
    }
    return layout;
}

std::uint8_t ChannelValue(unsigned long pixel, ChannelLayout layout)
{
    if (layout.bits == 0)
        return 0;
    unsigned long value = (pixel >> layout.shift) & ((1ul << layout.bits) - 1);
    if (layout.bits >= 8)
        return static_cast<std::uint8_t>(value >> (layout.bits - 8));
    // Repeat the bits to fill eight: abcde -> abcdeabc.
    unsigned long wide = 0;
    for (int filled = 0; filled < 8; filled += layout.bits)
        wide = (wide << layout.bits) | value;
    int total = ((8 + layout.bits - 1) / layout.bits) * layout.bits;
    return static_cast<std::uint8_t>(wide >> (total - 8));
}

wxRect DeviceRect(const wxRect& logical, int scale)
{
    return wxRect(logical.x * scale, logical.y * scale,
                  logical.width * scale, logical.height * scale);
}
