#include "vavavozeraro.h"

#include <wx/image.h>
#include <wx/crt.h>
#include <wx/intl.h>

#include "mainwindow.h"
#include "platform.h"

IMPLEMENT_CLASS(VaVavozerAro, wxApp)

BEGIN_EVENT_TABLE(VaVavozerAro, wxApp)
END_EVENT_TABLE()

// The test runner brings its own main() and starts the toolkit itself.
#ifdef STILLO_NO_MAIN
wxIMPLEMENT_APP_NO_MAIN(VaVavozerAro);
#else
IMPLEMENT_APP(VaVavozerAro)
#endif

VaVavozerAro::VaVavozerAro()
{
    Init();
}

// Runs before the toolkit starts: the capture may begin in the background.
void VaVavozerAro::Init()
{
    platform::PrepareCapture();
}

void VaVavozerAro::AddImageHandlers()
{
    wxImage::AddHandler(new wxXPMHandler);
    wxImage::AddHandler(new wxPNGHandler);
    wxImage::AddHandler(new wxJPEGHandler);
    wxImage::AddHandler(new wxGIFHandler);
}

// Runs the whole prank. The base OnInit is not called on purpose: the
// command line is ignored, so no usage text or error ever appears.
bool VaVavozerAro::OnInit()
{
    AddImageHandlers();

    MainWindow* window = new MainWindow(NULL, ID_MAIN_WINDOW, _("Stillo"),
                                        wxPoint(0, 0), wxSize(480, 320),
                                        wxNO_BORDER | wxTAB_TRAVERSAL);
    // A wrong picture would give the prank away: say why and end instead.
    if (window->HasScreenShot())
        window->ShowModal();
    else
        wxFprintf(stderr, wxT("stillo: cannot copy the screen: %s\n"),
                  window->GetCaptureError());
    window->Destroy();

    // False skips the main loop; the toolkit's entry then returns -1.
    return false;
}

int VaVavozerAro::OnExit()
{
    return wxApp::OnExit();
}
