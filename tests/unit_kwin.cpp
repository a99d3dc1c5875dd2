// KWin's screenshot answers, read without a compositor: which pictures are
// taken as they came, and what the person is told when KWin gives none;
// and when KWin's account of its effects says it has done opening a window.
#include <gtest/gtest.h>

#include "kwin_effects.h"
#include "kwin_shot.h"

struct KWinPicture
{
    const char* what;
    std::uint32_t format, width, height, stride;
    double scale;
    std::size_t bytes;
    const char* reasonPart;   // empty: the picture is taken
};

class KWinPictureTest : public ::testing::TestWithParam<KWinPicture> {};

TEST_P(KWinPictureTest, TakesOnlyWhatTheAnswerDescribes)
{
    const KWinPicture& c = GetParam();
    wxString why;
    const bool fits = capture::KWinPictureFits(c.format, c.width, c.height, c.stride, c.scale,
                                               c.bytes, why);
    EXPECT_EQ(fits, std::string(c.reasonPart).empty()) << c.what << ": " << why;
    EXPECT_TRUE(why.Contains(c.reasonPart)) << c.what << ": " << why;
}

INSTANTIATE_TEST_SUITE_P(Answers, KWinPictureTest, ::testing::Values(
    // QImage's RGB32, ARGB32 (KWin's output copies) and premultiplied.
    KWinPicture{"1366x768 ARGB32", 5, 1366, 768, 1366 * 4, 1.0, 1366 * 768 * 4, ""},
    KWinPicture{"1920x1080 at 1.5", 5, 1920, 1080, 1920 * 4, 1.5, 1920 * 1080 * 4, ""},
    KWinPicture{"RGB32", 4, 8, 2, 32, 1.0, 64, ""},
    KWinPicture{"premultiplied", 6, 8, 2, 32, 2.0, 64, ""},
    KWinPicture{"rows padded", 5, 7, 2, 32, 1.0, 64, ""},
    KWinPicture{"RGB888", 13, 8, 2, 24, 1.0, 48, "pixel format"},
    KWinPicture{"RGB16", 7, 8, 2, 16, 1.0, 32, "pixel format"},
    KWinPicture{"rows shorter than the width", 5, 8, 2, 28, 1.0, 56, "no sensible size"},
    KWinPicture{"no width", 5, 0, 2, 0, 1.0, 0, "no sensible size"},
    KWinPicture{"no scale", 5, 8, 2, 32, 0.0, 64, "no sensible size"},
    KWinPicture{"a pipe cut short", 5, 1366, 768, 1366 * 4, 1.0, 1366 * 767 * 4, "bytes"},
    KWinPicture{"more than it said", 5, 8, 2, 32, 1.0, 96, "bytes"},
    // 2^34 bytes said; a 32-bit product would make it 0.
    KWinPicture{"a size past 32 bits", 5, 65536, 65536, 262144, 1.0, 0, "bytes"}));

TEST(KWinRefusal, SaysWhatThePersonCanDo)
{
    EXPECT_TRUE(capture::KWinRefusal("org.kde.KWin.ScreenShot2.Error.NoAuthorized", "x")
                    .Contains(wxT("installed with its menu entry")));
    // Not KWin, or KWin compositing without OpenGL.
    for (const char* absent : {"org.freedesktop.DBus.Error.ServiceUnknown",
                               "org.freedesktop.DBus.Error.UnknownObject"})
        EXPECT_EQ(capture::KWinRefusal(absent, "x"), wxString(wxT("no KWin screenshot service")))
            << absent;
    EXPECT_TRUE(capture::KWinRefusal("org.kde.KWin.ScreenShot2.Error.Cancelled",
                                     "Screenshot got cancelled")
                    .Contains(wxT("Screenshot got cancelled")));
    EXPECT_TRUE(capture::KWinRefusal(nullptr, nullptr).Contains(wxT("KWin took no screenshot")));
}

// A person's desktop runs some effects all the time (blur and background
// contrast, behind translucent windows): they must not hold the cover.
TEST(KWinEffects, SettledOnceWhatStartedSinceHasEnded)
{
    const wayland::Effects before = {"blur", "contrast"};
    struct Case
    {
        const char* what;
        wayland::Effects now;
        bool settled;
    } cases[] = {
        {"only what always runs", {"contrast", "blur"}, true},
        {"the window still opening", {"blur", "kwin4_effect_scale", "contrast"}, false},
        {"another effect of the opening", {"blur", "contrast", "kwin4_effect_fadingpopups"}, false},
        {"an effect that ran before has ended", {"contrast"}, true},
        {"nothing runs", {}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wayland::EffectsSettled(before, c.now), c.settled) << c.what;
    EXPECT_FALSE(wayland::EffectsSettled({}, {"kwin4_effect_scale"}));
}
