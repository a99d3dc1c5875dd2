// Fractional scales (125 %, 150 %): logical units to device pixels, an
// output's mode as laid out, and a monitor's part of a portal's picture.
#include <gtest/gtest.h>

#ifdef __WXGTK__
#include "pixelformat.h"

// A logical rectangle and a scale go in, and the device rectangle they must give comes out.
// Position and size are both compared exactly, so one pixel off fails the row.
struct RectCase
{
    const char* what;
    // May lie at negative coordinates, as a monitor left of or above the origin does.
    wxRect logical;
    double scale;
    wxRect device;
};

class DeviceRectTest : public ::testing::TestWithParam<RectCase> {};

TEST_P(DeviceRectTest, EdgesGoToTheNearestPixelEdge)
{
    const RectCase& c = GetParam();
    EXPECT_EQ(DeviceRect(c.logical, c.scale), c.device) << c.what;
}

// The odd row tells rounded edges from a rounded size: at 1.5 the edges 1 and 2 become 1.5 and 3,
// so 2 and 3, one pixel wide. Rounding the size 1.5 by itself would give 2, and neighbouring
// rectangles could then overlap.
INSTANTIATE_TEST_SUITE_P(Scales, DeviceRectTest, ::testing::Values(
    RectCase{"1920x1080 at 125 %", wxRect(0, 0, 1536, 864), 1.25, wxRect(0, 0, 1920, 1080)},
    RectCase{"1920x1080 at 150 %", wxRect(0, 0, 1280, 720), 1.5, wxRect(0, 0, 1920, 1080)},
    RectCase{"the right one of two at 150 %", wxRect(1280, 0, 1280, 720), 1.5,
             wxRect(1920, 0, 1920, 1080)},
    RectCase{"odd place and size at 150 %: the edges, not the size, are rounded",
             wxRect(1, 1, 1, 1), 1.5, wxRect(2, 2, 1, 1)},
    RectCase{"left of and above the origin", wxRect(-1280, -720, 1280, 720), 1.5,
             wxRect(-1920, -1080, 1920, 1080)},
    RectCase{"whole scales as ever", wxRect(512, 0, 512, 384), 2, wxRect(1024, 0, 1024, 768)}));

TEST(LaidOutMode, AQuarterTurnSwapsWidthAndHeight)
{
    // wl_output's transforms: normal, 90, 180, 270, then the same flipped.
    const wxSize mode(1920, 1080), turned(1080, 1920);
    // Indexed by the transform's number: the odd ones are the quarter turns, flipped or not, and
    // only they swap the sides.
    const wxSize expected[8] = {mode, turned, mode, turned, mode, turned, mode, turned};
    for (int transform = 0; transform < 8; ++transform)
        EXPECT_EQ(LaidOutMode(mode, transform), expected[transform]) << "transform " << transform;
}

struct PictureCase
{
    const char* what;
    wxSize picture;
    wxRect layout, monitor;
    // The whole number GTK draws at, which can differ from the picture's own scale: the 125 % row
    // passes 2 and still expects 1.25.
    int toolkitScale;
    // A refusal must equal wxRect() exactly, zero position included.
    wxRect part;   // empty: refused
};

class MonitorInPictureTest : public ::testing::TestWithParam<PictureCase> {};

TEST_P(MonitorInPictureTest, GoesByThePicturesOwnScale)
{
    const PictureCase& c = GetParam();
    EXPECT_EQ(MonitorInPicture(c.picture, c.layout, c.monitor, c.toolkitScale), c.part)
        << c.what;
}

const wxRect AT_150(0, 0, 1280, 720);
// Two such monitors side by side; the right one starts at logical x 1280.
const wxRect TWO_AT_150(0, 0, 2560, 720);

// The scale follows from picture over layout: 3840 / 2560 is 1.5, so the right monitor starts at
// 1280 * 1.5 = 1920. Places count from the layout's corner: with the layout at -1280, a monitor at
// 0 also lands at 1920. One monitor's picture for two gives 0.75 across but 1.5 down, and is
// refused.
INSTANTIATE_TEST_SUITE_P(Pictures, MonitorInPictureTest, ::testing::Values(
    // GTK 3 says 2 where the output is at 150 %; the picture is in device
    // pixels. Asking it for twice the logical size found no monitor in it.
    PictureCase{"150 %: device pixels, though GTK draws at 2", wxSize(1920, 1080), AT_150,
                AT_150, 2, wxRect(0, 0, 1920, 1080)},
    PictureCase{"125 %", wxSize(1920, 1080), wxRect(0, 0, 1536, 864),
                wxRect(0, 0, 1536, 864), 2, wxRect(0, 0, 1920, 1080)},
    PictureCase{"whole scale 2", wxSize(2732, 1536), wxRect(0, 0, 1366, 768),
                wxRect(0, 0, 1366, 768), 2, wxRect(0, 0, 2732, 1536)},
    PictureCase{"scale 1", wxSize(1366, 768), wxRect(0, 0, 1366, 768),
                wxRect(0, 0, 1366, 768), 1, wxRect(0, 0, 1366, 768)},
    PictureCase{"the right one of two", wxSize(3840, 1080), TWO_AT_150,
                wxRect(1280, 0, 1280, 720), 2, wxRect(1920, 0, 1920, 1080)},
    PictureCase{"a layout left of the origin", wxSize(3840, 1080), wxRect(-1280, 0, 2560, 720),
                wxRect(0, 0, 1280, 720), 2, wxRect(1920, 0, 1920, 1080)},
    PictureCase{"a picture of one monitor where there are two", wxSize(1920, 1080), TWO_AT_150,
                wxRect(1280, 0, 1280, 720), 2, wxRect()},
    PictureCase{"a picture of the logical size where GTK draws at 2: too few pixels",
                wxSize(1280, 720), AT_150, AT_150, 2, wxRect()},
    PictureCase{"a picture a row short does not hold the monitor", wxSize(1920, 1079),
                AT_150, AT_150, 2, wxRect()},
    PictureCase{"a picture of another shape", wxSize(1920, 1200), AT_150, AT_150, 2, wxRect()},
    PictureCase{"an empty picture", wxSize(0, 0), AT_150, AT_150, 2, wxRect()},
    PictureCase{"no layout", wxSize(1920, 1080), wxRect(), AT_150, 2, wxRect()}));
#endif
