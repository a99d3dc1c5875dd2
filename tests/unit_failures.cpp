// In-process tests of how failures are told: the portal's answers, and the
// one reason line on stderr whatever was written there before.
#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include <unistd.h>

#include "vavavozeraro.h"

#ifdef __WXGTK__
#include "capture.h"

struct PortalCase
{
    std::uint32_t response;
    const char* uri;
    const char* stored;      // the permission store's answer now
    const char* file;        // empty: no picture
    const char* reasonPart;
};

class PortalAnswerTest : public ::testing::TestWithParam<PortalCase> {};

// A refusal is told only when the store holds one; every other failure
// says the portal failed, with its answer.
TEST_P(PortalAnswerTest, ReadsOnlyALocalFileOfASuccess)
{
    const PortalCase& c = GetParam();
    wxString why;
    EXPECT_EQ(capture::PortalFileOf(c.response, c.uri, c.stored, why), wxString(c.file));
    EXPECT_TRUE(why.Contains(c.reasonPart)) << why;
    if (std::string(c.reasonPart).empty())
    {
        EXPECT_TRUE(why.empty()) << why;
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, PortalAnswerTest, ::testing::Values(
    PortalCase{0, "file:///tmp/out.png", "", "/tmp/out.png", ""},
    PortalCase{0, "file:///tmp/out.png", "no", "/tmp/out.png", ""},
    PortalCase{0, "file:///home/me/Screenshot%20from%20today.png", "yes",
               "/home/me/Screenshot from today.png", ""},
    // GNOME: the person pressed "Deny" (now or before); it answers 2.
    PortalCase{2, "", "no", "", "the screenshot was not allowed"},
    PortalCase{1, "", "no", "", "the screenshot was not allowed"},
    // KDE answers 1 when KWin cannot take the picture: nobody refused.
    PortalCase{1, "file:///tmp/out.png", "", "", "the screenshot portal failed (answer 1)"},
    PortalCase{1, "", "yes", "", "the screenshot portal failed (answer 1)"},
    PortalCase{2, "", "yes", "", "the screenshot portal failed (answer 2)"},
    PortalCase{2, "", "", "", "the screenshot portal failed (answer 2)"},
    PortalCase{7, "", "", "", "the screenshot portal failed (answer 7)"},
    PortalCase{0, "https://example.org/out.png", "", "", "no local file"},
    PortalCase{0, nullptr, "", "", "no local file"}));
#endif

// What another library wrote to the stream before the reason line.
enum class Before { Nothing, Bytes, Wide };

struct LineCase
{
    const char* name;
    Before before;
    const wchar_t* line;
    const char* expected;    // the stream's bytes afterwards
};

class WriteLineTest : public ::testing::TestWithParam<LineCase> {};

// The line lands in full after any earlier write, in the stream's own
// orientation.
TEST_P(WriteLineTest, ReachesTheStreamWhateverCameFirst)
{
    const LineCase& c = GetParam();
    FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    if (c.before == Before::Bytes)
        std::fputs("error: XDG_RUNTIME_DIR is invalid or not set\n", stream);
    else if (c.before == Before::Wide)
        std::fputws(L"warning\n", stream);

    WriteLine(stream, wxString(c.line));

    // Read back beneath the stream, which may only take wide reads now.
    std::string written(256, '\0');
    const ssize_t size = pread(fileno(stream), &written[0], written.size(), 0);
    std::fclose(stream);
    ASSERT_GE(size, 0);
    written.resize(size);
    EXPECT_EQ(written, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Orientations, WriteLineTest, ::testing::Values(
    LineCase{"first", Before::Nothing, L"stillo: cannot copy the screen: x",
             "stillo: cannot copy the screen: x\n"},
    LineCase{"afterBytes", Before::Bytes, L"stillo: cannot copy the screen: x",
             "error: XDG_RUNTIME_DIR is invalid or not set\n"
             "stillo: cannot copy the screen: x\n"},
    LineCase{"afterBytesUtf8", Before::Bytes, L"portal: no session bus (\u00abnone\u00bb)",
             "error: XDG_RUNTIME_DIR is invalid or not set\n"
             "portal: no session bus (\xc2\xabnone\xc2\xbb)\n"},
    LineCase{"afterWide", Before::Wide, L"stillo: cannot copy the screen: x",
             "warning\nstillo: cannot copy the screen: x\n"}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });
