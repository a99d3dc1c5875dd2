// Where the Windows window waits while it paints: a plain function of the
// monitors' layout, in device pixels, the primary's corner at (0,0).
#include <gtest/gtest.h>

#include <vector>

#include "parking.h"

namespace
{
const wxRect WIDE(0, 0, 1920, 1080);
const wxRect SQUARE(0, 0, 1280, 1024);

struct ParkingCase
{
    const char* layout;
    wxRect primary;
    std::vector<wxRect> others;
    wxPoint place;
};

class ParkingPlaceTest : public ::testing::TestWithParam<ParkingCase> {};
}

// The place touches the primary and no other monitor, outside them all.
TEST_P(ParkingPlaceTest, TouchesThePrimaryAlone)
{
    const ParkingCase& c = GetParam();
    std::vector<wxRect> monitors = c.others;
    monitors.insert(monitors.begin() + monitors.size() / 2, c.primary);
    EXPECT_EQ(ParkingPlace(c.primary, monitors), c.place) << c.layout;
}

INSTANTIATE_TEST_SUITE_P(Layouts, ParkingPlaceTest, ::testing::Values(
    ParkingCase{"one monitor: right of it", WIDE, {}, wxPoint(1920, 0)},
    // Right of the virtual screen the window would belong to the other
    // monitor, and take its scale.
    ParkingCase{"primary left: left of it", WIDE, {wxRect(1920, 0, 1280, 1024)},
                wxPoint(-1920, 0)},
    ParkingCase{"primary right: right of it", SQUARE, {wxRect(-1920, 0, 1920, 1080)},
                wxPoint(1280, 0)},
    // Between the monitors Wine would map the window, inside the X screen.
    ParkingCase{"primary left, the other beyond a gap: left, outside them all", WIDE,
                {wxRect(4000, 0, 1280, 1024)}, wxPoint(-1920, 0)},
    ParkingCase{"primary right, the other lower and taller", SQUARE,
                {wxRect(-1920, 200, 1920, 1200)}, wxPoint(1280, 0)},
    // Beside the primary, a place would touch the corner of a monitor
    // above it, and be as near to that one.
    ParkingCase{"the other above: below", WIDE, {wxRect(0, -1080, 1920, 1080)},
                wxPoint(0, 1080)},
    ParkingCase{"the other above and right: left", WIDE, {wxRect(1000, -1024, 1280, 1024)},
                wxPoint(-1920, 0)},
    ParkingCase{"the other below and right, corner to corner: left", WIDE,
                {wxRect(1920, 1080, 1280, 1024)}, wxPoint(-1920, 0)},
    ParkingCase{"monitors higher on both sides: below", SQUARE,
                {wxRect(-1920, -200, 1920, 1080), wxRect(1280, -100, 1280, 1024)},
                wxPoint(0, 1024)},
    ParkingCase{"monitors left, right and below: above", SQUARE,
                {wxRect(-1920, 50, 1920, 1080), wxRect(1280, 10, 1280, 1024),
                 wxRect(0, 1024, 1280, 1024)}, wxPoint(0, -1024)},
    ParkingCase{"the one free place between monitors, inside the box around them", SQUARE,
                {wxRect(-1280, 0, 1280, 1024), wxRect(-300, -1024, 1280, 1024),
                 wxRect(-300, 1024, 1280, 1024), wxRect(3000, 0, 1280, 1024)},
                wxPoint(1280, 0)},
    // Every place beside a primary boxed in at its own height touches
    // another monitor; the window keeps its size through a change of
    // scale there (platform_msw.cpp).
    ParkingCase{"boxed in at its own height: right of every monitor", SQUARE,
                {wxRect(-1280, 0, 1280, 1024), wxRect(1280, 0, 1280, 1024)},
                wxPoint(2560, 0)}));
