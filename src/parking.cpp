#include "parking.h"

namespace
{
// How far apart two spans [a0, a1) and [b0, b1) are: 0 where they overlap
// or one ends where the other begins.
int SpanGap(int a0, int a1, int b0, int b1)
{
    if (a1 <= b0)
        return b0 - a1;
    if (b1 <= a0)
        return a0 - b1;
    return 0;
}

bool Overlap(const wxRect& a, const wxRect& b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width
           && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Overlapping or sharing an edge or a corner: as near as can be.
bool Touch(const wxRect& a, const wxRect& b)
{
    return SpanGap(a.x, a.x + a.width, b.x, b.x + b.width) == 0
           && SpanGap(a.y, a.y + a.height, b.y, b.y + b.height) == 0;
}

// Only the primary is at distance 0, and the window covers no monitor.
bool NearestIsPrimary(const wxRect& place, const wxRect& primary,
                      const std::vector<wxRect>& monitors)
{
    for (const wxRect& monitor : monitors)
    {
        if (Overlap(place, monitor))
            return false;
        if (monitor != primary && Touch(place, monitor))
            return false;
    }
    return true;
}
}

wxPoint ParkingPlace(const wxRect& primary, const std::vector<wxRect>& monitors)
{
    wxRect all = primary;
    for (const wxRect& monitor : monitors)
        all.Union(monitor);

    const wxSize size = primary.GetSize();
    const wxRect places[] = {
        wxRect(wxPoint(primary.GetRight() + 1, primary.y), size),
        wxRect(wxPoint(primary.x - size.x, primary.y), size),
        wxRect(wxPoint(primary.x, primary.GetBottom() + 1), size),
        wxRect(wxPoint(primary.x, primary.y - size.y), size),
    };
    for (bool insideBox : {false, true})
        for (const wxRect& place : places)
            if (Overlap(place, all) == insideBox
                && NearestIsPrimary(place, primary, monitors))
                return place.GetPosition();
    return wxPoint(all.GetRight() + 1, primary.y);
}
