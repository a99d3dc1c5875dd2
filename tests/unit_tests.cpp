// In-process tests: the caption arithmetic, and what start-up leaves behind
// in the toolkit (image handlers, class registry, the capture).
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/sysopt.h>

#include "mainwindow.h"
#include "vavavozeraro.h"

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
