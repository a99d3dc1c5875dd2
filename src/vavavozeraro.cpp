#include "vavavozeraro.h"

#include <cwchar>

#include <wx/image.h>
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
        WriteLine(stderr, wxT("stillo: cannot copy the screen: ") + window->GetCaptureError());
    window->Destroy();

    // False skips the main loop; the toolkit's entry then returns -1.
    return false;
}

int VaVavozerAro::OnExit()
{
    return wxApp::OnExit();
}

// A stream takes bytes or wide characters, whichever came first, and the C
// library drops writes of the other kind. GLib, libwayland and the like
// write bytes before us; bytes are UTF-8, as theirs are.
void WriteLine(FILE* stream, const wxString& line)
{
    if (std::fwide(stream, 0) > 0)
        std::fwprintf(stream, L"%ls\n", line.wc_str());
    else
        std::fprintf(stream, "%s\n", static_cast<const char*>(line.utf8_str()));
    std::fflush(stream);
}
