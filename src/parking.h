// Where the full-screen window waits, off every monitor, while it paints
// before it is moved onto the monitor it covers.
#ifndef PARKING_H
#define PARKING_H

#include <vector>

#include <wx/gdicmn.h>

// The top-left corner for a window the size of the primary monitor that
// overlaps no monitor and touches the primary alone. A window outside
// every monitor belongs to the nearest one: here the primary, at distance
// 0, every other farther, so the window keeps the primary's scale on its
// way and nothing is rescaled. Right of the primary is tried first, then
// left, below, above; a place outside the box around all monitors before
// one inside it, between monitors (Wine does not map a window outside that
// box at all). Where no such place exists, as for a primary with monitors
// on both sides at its own height, the corner just right of every monitor.
wxPoint ParkingPlace(const wxRect& primary, const std::vector<wxRect>& monitors);

#endif
