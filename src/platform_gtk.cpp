#include "platform.h"

#include <gtk/gtk.h>
#include <wx/dcclient.h>

namespace
{
// GTK's "draw" handler for the picture button: paints the label bitmap at
// the button's origin and stops there, so neither the theme's frame nor the
// toolkit's half-transparent disabled image is drawn.
gboolean DrawBitmapOnly(GtkWidget* WXUNUSED(widget), cairo_t* cr,
                        gpointer data)
{
    const wxBitmapButton* button = static_cast<const wxBitmapButton*>(data);
    button->GetBitmapLabel().Draw(cr, 0, 0, false);
    return TRUE;
}
}

namespace platform
{
void ShowBitmapUndimmed(wxBitmapButton* button)
{
    g_signal_connect(button->GetHandle(), "draw",
                     G_CALLBACK(DrawBitmapOnly), button);
}

void TakeKeyboardFocus(wxWindow* window)
{
    window->SetCanFocus(true);
    window->SetFocus();
}

std::unique_ptr<wxDC> OpenOverlayDC(wxWindow* window)
{
    return std::unique_ptr<wxDC>(new wxClientDC(window));
}

void FlushDrawing(wxDC& WXUNUSED(dc))
{
    gdk_display_flush(gdk_display_get_default());
}
}
