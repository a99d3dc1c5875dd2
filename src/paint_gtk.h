// How the picture button paints under GTK: the picture one device pixel to
// one, each pixel where it was on the screen, then whatever is drawn over
// it; on Wayland at 125 % or 150 % through a subsurface of the output's
// pixels, which GTK 3's whole-number scale cannot draw.
#ifndef PAINT_GTK_H
#define PAINT_GTK_H

#include <functional>
#include <memory>

#include <gtk/gtk.h>
#include <wx/dc.h>
#include <wx/gdicmn.h>

#include "capture.h"
#include "present_wayland.h"

// What the picture button paints, kept with its widget and freed with it.
struct PictureView
{
    const capture::SurfacePicture* picture;
    std::function<void(wxDC&)> overlay;
    bool overlayPainted = false;
    bool overlayCommitted = false;   // handed to the compositor (Wayland)
    wxPoint painted;                 // the corner of the output whose copy shows
    bool drawn = false;              // the toolkit paints this screen at all
    std::unique_ptr<wayland::PixelSurface> pixels;   // Wayland only
};

// Has the widget paint the picture from now on, and returns its view.
PictureView* PaintPicture(GtkWidget* widget, const capture::SurfacePicture* picture);

// The widget's view, or null if it paints no picture.
PictureView* ViewOf(GtkWidget* widget);

// The width in device pixels of the output whose copy the view paints.
int PaintedWidthInPixels(GtkWidget* widget, const PictureView& view);

#endif
