// In-process tests: the caption arithmetic, and what start-up leaves behind
// in the toolkit (image handlers, class registry, the capture).
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/sysopt.h>

#include "mainwindow.h"
#include "vavavozeraro.h"

#ifdef __WXGTK__
#include "pixelformat.h"

struct MaskCase
{
    unsigned long mask;
    int shift;
    int bits;
};

class LayoutOfMaskTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(LayoutOfMaskTest, FindsPositionAndWidth)
{
    ChannelLayout layout = LayoutOfMask(GetParam().mask);
    EXPECT_EQ(layout.shift, GetParam().shift);
    EXPECT_EQ(layout.bits, GetParam().bits);
}

INSTANTIATE_TEST_SUITE_P(VisualMasks, LayoutOfMaskTest, ::testing::Values(
    MaskCase{0xff0000, 16, 8}, MaskCase{0xff00, 8, 8}, MaskCase{0xff, 0, 8},
    MaskCase{0xf800, 11, 5}, MaskCase{0x07e0, 5, 6}, MaskCase{0x001f, 0, 5},
    MaskCase{0x3ff00000, 20, 10}, MaskCase{0, 0, 0}));

struct ChannelCase
{
    unsigned long pixel;
    unsigned long mask;
    int value;
};

class ChannelValueTest : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(ChannelValueTest, WidensToEightBits)
{
    const ChannelCase& c = GetParam();
    EXPECT_EQ(ChannelValue(c.pixel, LayoutOfMask(c.mask)), c.value);
}

INSTANTIATE_TEST_SUITE_P(Depths, ChannelValueTest, ::testing::Values(
    ChannelCase{0x00b7ef12, 0xff0000, 0xb7},    // 24-bit red
    ChannelCase{0x00b7ef12, 0xff00, 0xef},
    ChannelCase{0x00b7ef12, 0xff, 0x12},
    ChannelCase{0xf800, 0xf800, 255},           // 16-bit full red
    ChannelCase{0x07e0, 0x07e0, 255},           // 16-bit full green
    ChannelCase{0x8000, 0xf800, 132},           // 10000 -> 10000100
    ChannelCase{0x0400, 0x07e0, 130},           // 100000 -> 10000010
    ChannelCase{0x07ff, 0xf800, 0},             // other channels ignored
    ChannelCase{0x3ff00000, 0x3ff00000, 255})); // 10-bit

// Widening then dropping the low bits again gives back every 5- and 6-bit
// value, so a 16-bit screen survives the trip through 8-bit channels.
TEST(ChannelValue, NarrowsBackToTheSameValue)
{
    for (unsigned long v = 0; v < 32; ++v)
        EXPECT_EQ(ChannelValue(v << 11, LayoutOfMask(0xf800)) >> 3, static_cast<int>(v));
    for (unsigned long v = 0; v < 64; ++v)
        EXPECT_EQ(ChannelValue(v << 5, LayoutOfMask(0x07e0)) >> 2, static_cast<int>(v));
}

TEST(DeviceRect, ScalesOriginAndSize)
{
    EXPECT_EQ(DeviceRect(wxRect(0, 0, 683, 384), 2), wxRect(0, 0, 1366, 768));
    EXPECT_EQ(DeviceRect(wxRect(512, 0, 512, 384), 2), wxRect(1024, 0, 1024, 768));
    EXPECT_EQ(DeviceRect(wxRect(1024, 0, 1024, 768), 1), wxRect(1024, 0, 1024, 768));
}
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

    const wxSize display = wxGetDisplaySize();
    EXPECT_EQ(window->m_screenWidth, display.GetWidth());
    EXPECT_EQ(window->m_screenHeight, display.GetHeight());
    ASSERT_TRUE(window->m_screenBitmap.IsOk());
    EXPECT_EQ(window->m_screenBitmap.GetWidth(), display.GetWidth());
    EXPECT_EQ(window->m_screenBitmap.GetHeight(), display.GetHeight());
    EXPECT_FALSE(window->m_screenBitmap.GetMask());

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
