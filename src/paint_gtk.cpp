#include "paint_gtk.h"

#include <gdk/gdkx.h>
#include <wx/dcgraph.h>
#include <wx/graphics.h>

#include "window_wayland.h"

namespace
{
const char VIEW_KEY[] = "stillo-picture-view";

// The copy to paint and where its top-left corner falls in the widget's
// coordinates: wherever the window manager has put the window, each pixel
// of the picture covers the screen pixel it was copied from. A Wayland
// client cannot know its place: there the window is the output it shows,
// and the copy is that output's.
const capture::SurfacePicture::Part& PicturePart(GtkWidget* widget,
                                                 const capture::SurfacePicture& picture,
                                                 int* x, int* y)
{
    GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
    int inWindowX = 0, inWindowY = 0;
    gtk_widget_translate_coordinates(widget, toplevel, 0, 0, &inWindowX, &inWindowY);
    GdkWindow* window = gtk_widget_get_window(toplevel);
    if (window && GDK_IS_X11_WINDOW(window))
    {
        int windowX = 0, windowY = 0;
        gdk_window_get_origin(window, &windowX, &windowY);
        *x = picture.Origin().x - windowX - inWindowX;
        *y = picture.Origin().y - windowY - inWindowY;
        return picture.PartAt(picture.Origin());
    }
    *x = -inWindowX;
    *y = -inWindowY;
    return picture.PartAt(wayland::ShownCorner(toplevel, picture.Origin()));
}

// Draws the overlay through the toolkit's device context, in the logical
// units of the cairo context.
void PaintOverlay(cairo_t* cr, const std::function<void(wxDC&)>& overlay)
{
    cairo_save(cr);
    wxGraphicsContext* context =
        wxGraphicsRenderer::GetDefaultRenderer()->CreateContextFromNativeContext(cr);
    {
        wxGCDC dc(context);
        overlay(dc);
    }
    cairo_restore(cr);
}

// GTK's "draw" handler for the picture button: paints the picture one
// device pixel to one, then the overlay if there is one, and stops there,
// so neither the theme's frame nor a dimmed label is ever drawn. From an X
// pixmap the copy is made inside the X server. Where the subsurface shows
// the picture, GTK's paint underneath is only what shows if it cannot.
gboolean DrawPicture(GtkWidget* widget, cairo_t* cr, gpointer data)
{
    PictureView& view = *static_cast<PictureView*>(data);
    view.drawn = true;
    int x, y;
    const capture::SurfacePicture::Part& part = PicturePart(widget, *view.picture, &x, &y);
    view.painted = part.origin;
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, part.surface, x, y);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);

    std::function<void(cairo_t*)> overlay;
    if (view.overlay)
        overlay = [&view](cairo_t* on) { PaintOverlay(on, view.overlay); };
    if (view.pixels && view.pixels->Show(widget, part.surface, part.origin, overlay))
        view.overlayPainted = bool(view.overlay);
    else if (view.overlay)
    {
        PaintOverlay(cr, view.overlay);
        view.overlayPainted = true;
    }
    return TRUE;
}

void FreeView(gpointer data)
{
    delete static_cast<PictureView*>(data);
}
}

PictureView* PaintPicture(GtkWidget* widget, const capture::SurfacePicture* picture)
{
    PictureView* view = new PictureView;
    view->picture = picture;
    view->painted = picture->Origin();
    GdkDisplay* display = gtk_widget_get_display(widget);
    if (!GDK_IS_X11_DISPLAY(display))
        view->pixels.reset(new wayland::PixelSurface(display));
    g_object_set_data_full(G_OBJECT(widget), VIEW_KEY, view, FreeView);
    g_signal_connect(widget, "draw", G_CALLBACK(DrawPicture), view);
    return view;
}

PictureView* ViewOf(GtkWidget* widget)
{
    return static_cast<PictureView*>(g_object_get_data(G_OBJECT(widget), VIEW_KEY));
}

int PaintedWidthInPixels(GtkWidget* widget, const PictureView& view)
{
    if (view.pixels)
    {
        const wxSize pixels = view.pixels->OutputPixels(view.painted);
        if (pixels.x > 0)
            return pixels.x;
        cairo_surface_t* copy = view.picture->PartAt(view.painted).surface;
        if (cairo_surface_get_type(copy) == CAIRO_SURFACE_TYPE_IMAGE)
            return cairo_image_surface_get_width(copy);
    }
    GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
    GdkWindow* window = gtk_widget_get_window(toplevel);
    return gtk_widget_get_allocated_width(toplevel) *
           (window ? gdk_window_get_scale_factor(window) : 1);
}
