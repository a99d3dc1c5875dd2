// In-process tests: pixel formats, monitor choice, the
// caption arithmetic, and what start-up leaves behind in the toolkit (image
// handlers, class registry, the capture).
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/sysopt.h>

#include "mainwindow.h"
#include "vavavozeraro.h"

#ifdef __WXGTK__
#include <cstring>
#include <vector>

#include <wayland-client-protocol.h>

#include "capture.h"
#include "pixelformat.h"
#include "window_x11.h"

struct ShmCase
{
    std::uint32_t format;
    std::uint32_t pixel;     // as the compositor stores it
    bool supported;
    cairo_format_t cairo;
    std::uint32_t expected;  // as cairo reads it
};

class ShmFormatTest : public ::testing::TestWithParam<ShmCase> {};

// Each format lands in the cairo format of its own depth, every bit kept,
// red and blue in cairo's places.
TEST_P(ShmFormatTest, KeepsEveryBitInTheMatchingCairoFormat)
{
    const ShmCase& c = GetParam();
    const ShmLayout layout = ShmFormatLayout(c.format);
    ASSERT_EQ(layout.supported, c.supported);
    if (!c.supported)
        return;
    EXPECT_EQ(layout.cairo, c.cairo);
    // Eight bytes of pixels: two of 32 bits or four of 16.
    unsigned char from[8], to[8];
    std::memcpy(from, &c.pixel, 4);
    std::memcpy(from + 4, &c.pixel, 4);
    CopyShmRow(from, to, c.cairo == CAIRO_FORMAT_RGB16_565 ? 4 : 2, layout);
    std::uint32_t got[2];
    std::memcpy(got, to, 8);
    EXPECT_EQ(got[0], c.expected);
    EXPECT_EQ(got[1], c.expected);
}

INSTANTIATE_TEST_SUITE_P(Formats, ShmFormatTest, ::testing::Values(
    ShmCase{WL_SHM_FORMAT_XRGB8888, 0x00b7ef12, true, CAIRO_FORMAT_RGB24, 0x00b7ef12},
    ShmCase{WL_SHM_FORMAT_ARGB8888, 0xffb7ef12, true, CAIRO_FORMAT_RGB24, 0xffb7ef12},
    ShmCase{WL_SHM_FORMAT_XBGR8888, 0x0012efb7, true, CAIRO_FORMAT_RGB24, 0x00b7ef12},
    ShmCase{WL_SHM_FORMAT_ABGR8888, 0xff12efb7, true, CAIRO_FORMAT_RGB24, 0xffb7ef12},
    // 10-bit red 0x3ff, green 0x155, blue 0x001.
    ShmCase{WL_SHM_FORMAT_XRGB2101010, 0x3ff55401, true, CAIRO_FORMAT_RGB30, 0x3ff55401},
    ShmCase{WL_SHM_FORMAT_XBGR2101010, 0x001557ff, true, CAIRO_FORMAT_RGB30, 0x3ff55401},
    ShmCase{WL_SHM_FORMAT_ABGR2101010, 0xc01557ff, true, CAIRO_FORMAT_RGB30, 0xfff55401},
    ShmCase{WL_SHM_FORMAT_RGB565, 0xf81ff81f, true, CAIRO_FORMAT_RGB16_565, 0xf81ff81f},
    ShmCase{WL_SHM_FORMAT_YUYV, 0, false, CAIRO_FORMAT_INVALID, 0},
    ShmCase{WL_SHM_FORMAT_RGB888, 0, false, CAIRO_FORMAT_INVALID, 0}));

// Rows wider than the picture are skipped over, an upside-down frame comes
// out upright and red and blue trade places, whether the surface holds a
// copy or reads the pixels where they lie.
TEST(SurfaceFromShm, HonoursStrideRowOrderAndChannels)
{
    const std::uint32_t sent[2][3] = {{0x00010203, 0x00040506, 0xdead},
                                      {0x00070809, 0x000a0b0c, 0xbeef}};
    const std::uint32_t upright[2][2] = {{0x00030201, 0x00060504}, {0x00090807, 0x000c0b0a}};
    for (bool inPlace : {false, true})
        for (bool yInvert : {false, true})
        {
            std::uint32_t rows[2][3];
            std::memcpy(rows, sent, sizeof rows);
            unsigned char* bytes = reinterpret_cast<unsigned char*>(rows);
            cairo_surface_t* surface =
                inPlace ? SurfaceOverShm(bytes, WL_SHM_FORMAT_XBGR8888, 2, 2,
                                         int(sizeof rows[0]), yInvert)
                        : SurfaceFromShm(bytes, WL_SHM_FORMAT_XBGR8888, 2, 2,
                                         int(sizeof rows[0]), yInvert);
            ASSERT_NE(surface, nullptr);
            EXPECT_EQ(cairo_image_surface_get_data(surface) == bytes, inPlace);
            const unsigned char* data = cairo_image_surface_get_data(surface);
            const int stride = cairo_image_surface_get_stride(surface);
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 2; ++x)
                {
                    std::uint32_t pixel;
                    std::memcpy(&pixel, data + y * stride + 4 * x, 4);
                    EXPECT_EQ(pixel, upright[yInvert ? 1 - y : y][x])
                        << (inPlace ? "in place " : "copied ") << x << "," << y;
                }
            cairo_surface_destroy(surface);
        }
}

// What cairo cannot take is refused, not misread: an unknown format, and in
// place, rows whose length is not a whole number of 32-bit words; refused
// rows are left as they were, for the copy to read.
TEST(SurfaceFromShm, RefusesWhatCairoCannotRead)
{
    unsigned char pixels[16] = {};
    EXPECT_EQ(SurfaceFromShm(pixels, WL_SHM_FORMAT_YUYV, 2, 2, 8, false), nullptr);
    EXPECT_EQ(SurfaceOverShm(pixels, WL_SHM_FORMAT_YUYV, 2, 2, 8, false), nullptr);
    for (int i = 0; i < 12; ++i)
        pixels[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(SurfaceOverShm(pixels, WL_SHM_FORMAT_RGB565, 3, 2, 6, true), nullptr);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(pixels[i], i) << "byte " << i;
    cairo_surface_t* copied = SurfaceFromShm(pixels, WL_SHM_FORMAT_RGB565, 3, 2, 6, false);
    ASSERT_NE(copied, nullptr);
    cairo_surface_destroy(copied);
}

TEST(DeviceRect, ScalesOriginAndSize)
{
    EXPECT_EQ(DeviceRect(wxRect(0, 0, 683, 384), 2), wxRect(0, 0, 1366, 768));
    EXPECT_EQ(DeviceRect(wxRect(512, 0, 512, 384), 2), wxRect(1024, 0, 1024, 768));
    EXPECT_EQ(DeviceRect(wxRect(1024, 0, 1024, 768), 1), wxRect(1024, 0, 1024, 768));
}

// Ink for the core protocol: half covered or more counts, bits run from the
// lowest in each byte, rows are padded to whole bytes and the stride skipped.
TEST(InkBits, HalfCoveredPixelsInXBitmapOrder)
{
    const std::uint32_t blue = 0xff0000ff, half = 0x80000080, faint = 0x7f00007f;
    const int width = 10, stride = 48;
    std::vector<std::uint32_t> pixels(stride / 4 * 2, 0);
    pixels[0] = blue;
    pixels[3] = half;
    pixels[4] = faint;
    pixels[9] = half;                 // the second byte of the row
    pixels[stride / 4 + 8] = blue;   // next row
    std::uint32_t ink = 0;
    const std::vector<char> bits = x11::InkBits(
        reinterpret_cast<const unsigned char*>(pixels.data()), stride, width, 2, &ink);
    ASSERT_EQ(bits.size(), 4u);
    EXPECT_EQ(static_cast<unsigned char>(bits[0]), 0x09);
    EXPECT_EQ(static_cast<unsigned char>(bits[1]), 0x02);
    EXPECT_EQ(static_cast<unsigned char>(bits[2]), 0x00);
    EXPECT_EQ(static_cast<unsigned char>(bits[3]), 0x01);
    EXPECT_EQ(ink, blue);
}

struct MonitorCase
{
    const char* what;
    std::vector<MonitorInfo> monitors;
    int chosen;
};

class ChooseMonitorTest : public ::testing::TestWithParam<MonitorCase> {};

TEST_P(ChooseMonitorTest, OneRuleForEveryLayout)
{
    EXPECT_EQ(ChooseMonitor(GetParam().monitors), GetParam().chosen) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Layouts, ChooseMonitorTest, ::testing::Values(
    MonitorCase{"one", {{wxRect(0, 0, 1366, 768), false}}, 0},
    MonitorCase{"marked primary on the right",
                {{wxRect(0, 0, 1024, 768), false}, {wxRect(1024, 0, 1024, 768), true}}, 1},
    MonitorCase{"no mark: the one at the origin",
                {{wxRect(1920, 0, 1024, 768), false}, {wxRect(0, 0, 1920, 1080), false}}, 1},
    MonitorCase{"left of the origin",
                {{wxRect(-1280, 0, 1280, 1024), false}, {wxRect(0, 0, 1920, 1080), false}}, 1},
    MonitorCase{"nothing at the origin: topmost, then leftmost",
                {{wxRect(900, 100, 800, 600), false}, {wxRect(100, 100, 800, 600), false},
                 {wxRect(500, 800, 800, 600), false}}, 1},
    MonitorCase{"none", {}, -1}));
#endif

struct PointSizeCase
{
    int screenWidth;
    int points;
};

class CaptionPointSizeTest : public ::testing::TestWithParam<PointSizeCase> {};

TEST_P(CaptionPointSizeTest, DependsOnWidthAlone)
{
    EXPECT_EQ(CaptionPointSize(GetParam().screenWidth), GetParam().points);
}

INSTANTIATE_TEST_SUITE_P(Widths, CaptionPointSizeTest, ::testing::Values(
    PointSizeCase{1299, 20}, PointSizeCase{1300, 24},
    PointSizeCase{1280, 20}, PointSizeCase{1366, 24},
    PointSizeCase{640, 20}, PointSizeCase{7680, 24},
    PointSizeCase{0, 20}, PointSizeCase{-1300, 20}));

struct PositionCase
{
    int screen;
    int text;
    int expected;
};

class CaptionPositionTest : public ::testing::TestWithParam<PositionCase> {};

// Both axes use the same rule, so each case is checked on x and on y.
TEST_P(CaptionPositionTest, CentresTruncatingTowardZero)
{
    const PositionCase& c = GetParam();
    EXPECT_EQ(CaptionPosition(c.screen, 500, c.text, 100).x, c.expected);
    EXPECT_EQ(CaptionPosition(500, c.screen, 100, c.text).y, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Differences, CaptionPositionTest, ::testing::Values(
    PositionCase{1299, 100, 599},   // difference 1199
    PositionCase{1024, 1025, 0},    // difference -1
    PositionCase{1024, 1027, -1},   // difference -3, not -2
    PositionCase{1024, 1024, 0},
    PositionCase{1366, 95, 635},
    PositionCase{768, 31, 368}));

TEST(StartUp, ImageHandlersFollowTheBmpHandlerInOrder)
{
    wxGetApp().AddImageHandlers();

    // The toolkit registers BMP itself; the program adds the other four.
    const char* const extensions[] = {"bmp", "xpm", "png", "jpg", "gif"};
    wxList& handlers = wxImage::GetHandlers();
    ASSERT_EQ(handlers.GetCount(), 5u);
    size_t i = 0;
    for (wxList::compatibility_iterator node = handlers.GetFirst(); node;
         node = node->GetNext(), ++i)
    {
        wxImageHandler* handler = static_cast<wxImageHandler*>(node->GetData());
        EXPECT_EQ(handler->GetExtension().ToStdString(), extensions[i]);
    }

    const struct { int type; const char* name; const char* mime; } lookups[] = {
        {9, "XPM file", "image/xpm"},
        {15, "PNG file", "image/png"},
        {17, "JPEG file", "image/jpeg"},
        {13, "GIF file", "image/gif"},
    };
    for (const auto& lookup : lookups)
    {
        wxImageHandler* handler =
            wxImage::FindHandler(static_cast<wxBitmapType>(lookup.type));
        ASSERT_NE(handler, nullptr) << "type " << lookup.type;
        EXPECT_EQ(handler->GetName().ToStdString(), lookup.name);
        EXPECT_EQ(handler->GetMimeType().ToStdString(), lookup.mime);
    }
}

TEST(StartUp, ClassesAreRegisteredAsTheToolkitExpects)
{
    const wxClassInfo* app = wxClassInfo::FindClass("VaVavozerAro");
    ASSERT_NE(app, nullptr);
    EXPECT_FALSE(app->IsDynamic());
    EXPECT_STREQ(app->GetBaseClassName1(), wxT("wxApp"));

    const wxClassInfo* window = wxClassInfo::FindClass("MainWindow");
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->IsDynamic());
    EXPECT_STREQ(window->GetBaseClassName1(), wxT("wxDialog"));
}

// Made by name, the window has taken the capture but has no native window.
TEST(StartUp, WindowMadeByNameHoldsTheCaptureOnly)
{
    wxObject* object = wxCreateDynamicObject("MainWindow");
    ASSERT_NE(object, nullptr);
    MainWindow* window = wxDynamicCast(object, MainWindow);
    ASSERT_NE(window, nullptr);

    EXPECT_EQ(window->GetHandle(), nullptr);
    EXPECT_EQ(window->m_mainSizer, nullptr);
    EXPECT_EQ(window->m_screenButton, nullptr);

    // The one monitor of the test display, which the window will cover.
    const wxSize display = wxGetDisplaySize();
    EXPECT_EQ(window->m_screenWidth, display.GetWidth());
    EXPECT_EQ(window->m_screenHeight, display.GetHeight());
    EXPECT_TRUE(window->HasScreenShot()) << window->GetCaptureError();
    EXPECT_TRUE(window->GetCaptureError().empty());

    EXPECT_EQ(wxSystemOptions::GetOptionInt("no-maskblt"), 1);

    delete window;
}

// The toolkit is started the way the program's entry starts it, so that
// wxGetApp() is the program's own application object.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!wxEntryStart(argc, argv))
        return 2;
    int result = RUN_ALL_TESTS();
    wxEntryCleanup();
    return result;
}
