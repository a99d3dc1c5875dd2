// The toolkit's floor: a full-screen wxWidgets dialog that does nothing else.
#include <wx/app.h>
#include <wx/dialog.h>

class FloorApp : public wxApp
{
public:
    bool OnInit() override
    {
        wxDialog* dialog = new wxDialog(NULL, wxID_ANY, "Floor", wxPoint(0, 0),
                                        wxSize(480, 320), wxNO_BORDER);
        dialog->ShowFullScreen(true, wxFULLSCREEN_ALL);
        dialog->ShowModal();
        dialog->Destroy();
        return false;
    }
};

wxIMPLEMENT_APP(FloorApp);
