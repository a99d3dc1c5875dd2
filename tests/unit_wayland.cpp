// Where the prank's window goes on Wayland: which output sway says has the
// focus, and which output's copy a full-screen window paints.
#include <gtest/gtest.h>

#ifdef __WXGTK__
#include <string>
#include <vector>

#include "window_wayland.h"

// One scan of sway's answer and its outcome. The corner is compared only when found is true, so
// the rows that expect failure leave it at wxPoint().
struct FocusCase
{
    const char* what;
    std::string outputs;     // sway's answer to GET_OUTPUTS
    bool found;
    wxPoint corner;
};

class FocusedOutputTest : public ::testing::TestWithParam<FocusCase> {};

TEST_P(FocusedOutputTest, ReadsTheRectOfTheFocusedOutputOnly)
{
    const FocusCase& c = GetParam();
    // No row expects this corner, so a call that returns true without filling it in still fails
    // the test.
    wxPoint corner(-999, -999);
    EXPECT_EQ(wayland::FocusedOutputCorner(c.outputs, corner), c.found) << c.what;
    if (c.found)
    {
        EXPECT_EQ(corner, c.corner) << c.what;
    }
}

// An output as sway 1.7 and 1.10 write it: the mode and the modes carry
// width and height too, and x and y appear nowhere but in the rect.
std::string Output(const char* name, int x, int y, bool focused)
{
    // Yields one bare object; the rows add the brackets and commas of the array. The name goes in
    // unescaped, so a name holding quotes or backslashes has to be written out by hand, as one row
    // below does.
    return std::string("{\"id\": 3, \"type\": \"output\", \"name\": \"") + name +
           "\", \"rect\": {\"x\": " + std::to_string(x) + ", \"y\": " + std::to_string(y) +
           ", \"width\": 1024, \"height\": 768}, \"focused\": " +
           (focused ? "true" : "false") +
           ", \"modes\": [{\"width\": 1024, \"height\": 768, \"refresh\": 60000}],"
           " \"current_mode\": {\"width\": 1024, \"height\": 768}, \"active\": true}";
}

// In the row with quotes and braces the name reads a \"}{\" b once C++ has taken its own escapes:
// ending the string at the first escaped quote would count the braces as structure. In the last
// row focused and x are present but y is not, and half a corner must not count as found.
INSTANTIATE_TEST_SUITE_P(Answers, FocusedOutputTest, ::testing::Values(
    FocusCase{"the second of two",
              "[" + Output("HEADLESS-1", 0, 0, false) + ", " + Output("HEADLESS-2", 1366, 0, true) + "]",
              true, wxPoint(1366, 0)},
    FocusCase{"the first of two",
              "[" + Output("HEADLESS-1", 0, 0, true) + "," + Output("HEADLESS-2", 1366, 0, false) + "]",
              true, wxPoint(0, 0)},
    FocusCase{"focused written before the rect, left of and above the origin",
              "[{\"focused\":true,\"name\":\"DP-1\",\"rect\":{\"y\":-768,\"x\":-1024}}]",
              true, wxPoint(-1024, -768)},
    FocusCase{"names with quotes and braces do not derail the scan",
              "[{\"name\":\"a \\\"}{\\\" b\",\"rect\":{\"x\":5,\"y\":6},\"focused\":false},"
              "{\"name\":\"x\",\"focused\":true,\"rect\":{\"x\":7,\"y\":8}}]",
              true, wxPoint(7, 8)},
    FocusCase{"a nested focused is not the output's",
              "[{\"rect\":{\"x\":1,\"y\":2},\"focused\":false,\"extra\":{\"focused\":true}}]",
              false, wxPoint()},
    FocusCase{"none focused",
              "[" + Output("HEADLESS-1", 0, 0, false) + "]", false, wxPoint()},
    FocusCase{"no sway: nothing", "", false, wxPoint()},
    FocusCase{"cut short", "[{\"focused\":true,\"rect\":{\"x\":1,", false, wxPoint()}));

TEST(FocusCommand, MatchesTheTitleAloneOfThisProcess)
{
    EXPECT_EQ(wayland::FocusCommand(42, "Stillo!"), "[pid=42 title=\"^Stillo!$\"] focus");
    // The dot and parentheses come out with one backslash each, so they match literally, while the
    // anchors keep longer titles from matching.
    EXPECT_EQ(wayland::FocusCommand(7, "a.b (c)"), "[pid=7 title=\"^a\\.b \\(c\\)$\"] focus");
}

// entered, expected and shown are indexes into monitors; -1 means none.
struct ShownCase
{
    const char* what;
    std::vector<wxRect> monitors;
    int entered, expected;
    wxSize window;
    int shown;
};

class ShownMonitorTest : public ::testing::TestWithParam<ShownCase> {};

TEST_P(ShownMonitorTest, TrustsOnlyAMonitorOfTheWindowsSize)
{
    const ShownCase& c = GetParam();
    EXPECT_EQ(wayland::ShownMonitor(c.monitors, c.entered, c.window, c.expected), c.shown)
        << c.what;
}

// Different sizes let the window's size alone settle the choice; in ONE_SIZE it cannot, so there
// the indexes or the list order decide.
const std::vector<wxRect> TWO_SIZES = {wxRect(0, 0, 1366, 768), wxRect(1366, 0, 1024, 768)};
const std::vector<wxRect> ONE_SIZE = {wxRect(0, 0, 1366, 768), wxRect(1366, 0, 1366, 768)};

// In the third row entered is 0, a 1366x768 monitor, but the window is 1024x768, so monitor 1 is
// chosen. A 200x100 window fits neither monitor, and expected stands.
INSTANTIATE_TEST_SUITE_P(Windows, ShownMonitorTest, ::testing::Values(
    ShownCase{"entered wins over expected", ONE_SIZE, 1, 0, wxSize(1366, 768), 1},
    ShownCase{"before entering: expected", ONE_SIZE, -1, 1, wxSize(1366, 768), 1},
    ShownCase{"a guess of another size is not an entry", TWO_SIZES, 0, -1, wxSize(1024, 768), 1},
    ShownCase{"expected of another size: the one of the window's", TWO_SIZES, -1, 0,
              wxSize(1024, 768), 1},
    ShownCase{"no size fits yet (not configured): expected", TWO_SIZES, -1, 1,
              wxSize(200, 100), 1},
    ShownCase{"nothing known: the first of the window's size", ONE_SIZE, -1, -1,
              wxSize(1366, 768), 0},
    ShownCase{"no monitors", {}, -1, -1, wxSize(1366, 768), -1}));
#endif
