// The toolkit's floor: a full-screen wxWidgets dialog that does nothing else.
// With --button it also holds one bitmap button, the one control the prank
// needs, to show what that control costs on its own.
#include <wx/app.h>
#include <wx/bmpbuttn.h>
#include <wx/dialog.h>
#include <wx/gdicmn.h>

class FloorApp : public wxApp
{
public:
    bool OnInit() override
    {
        wxDialog* dialog = new wxDialog(NULL, wxID_ANY, "Floor", wxPoint(0, 0),
                                        wxSize(480, 320), wxNO_BORDER);
        if (argc > 1 && argv[1] == "--button")
            new wxBitmapButton(dialog, wxID_ANY, wxBitmap(16, 16), wxDefaultPosition,
                               wxDefaultSize, wxBU_AUTODRAW | wxNO_BORDER);
        // As the prank does: on Wayland a dialog keeps its own size in full
        // screen, and the floor must paint the whole output too.
        dialog->SetSize(wxGetDisplaySize());
        dialog->ShowFullScreen(true, wxFULLSCREEN_ALL);
        dialog->ShowModal();
        dialog->Destroy();
        return false;
    }
};

wxIMPLEMENT_APP(FloorApp);
