#include "mainwindow.h"

#include <wx/font.h>
#include <wx/msgdlg.h>
#include <wx/sysopt.h>
#include <wx/utils.h>

#include "platform.h"

namespace
{
const wxString CAPTION = wxT("Stillo!");
const wxString ABOUT_TEXT =
    wxT("Stillo! by the Stillo team (https://stillo.example.org)");
const int WIDE_SCREEN_MIN_WIDTH = 1300;
const int CAPTION_POINTS_NARROW = 20;
const int CAPTION_POINTS_WIDE = 24;
const wxString CAPTION_FACE = wxT("Tahoma");
const int CAPTION_SECONDS = 1;
}

int CaptionPointSize(int screenWidth)
{
    return screenWidth > WIDE_SCREEN_MIN_WIDTH - 1 ? CAPTION_POINTS_WIDE
                                                   : CAPTION_POINTS_NARROW;
}

wxPoint CaptionPosition(int screenWidth, int screenHeight,
                        int textWidth, int textHeight)
{
    return wxPoint((screenWidth - textWidth) / 2,
                   (screenHeight - textHeight) / 2);
}

IMPLEMENT_DYNAMIC_CLASS(MainWindow, wxDialog)

BEGIN_EVENT_TABLE(MainWindow, wxDialog)
    EVT_KEY_DOWN(MainWindow::OnKeyDown)
END_EVENT_TABLE()

MainWindow::MainWindow()
    : m_screenWidth(0), m_screenHeight(0)
{
    Init();
}

MainWindow::MainWindow(wxWindow* parent, wxWindowID id,
                       const wxString& caption, const wxPoint& pos,
                       const wxSize& size, long style)
    : m_screenWidth(0), m_screenHeight(0)
{
    Init();
    Create(parent, id, caption, pos, size, style);
}

bool MainWindow::Create(wxWindow* parent, wxWindowID id,
                        const wxString& caption, const wxPoint& pos,
                        const wxSize& size, long style)
{
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, id, caption, pos, size, style);
    CreateControls();
    return true;
}

MainWindow::~MainWindow()
{
}

// The capture runs here, before any native window of ours exists, so the
// picture never contains the prank itself.
void MainWindow::Init()
{
    m_mainSizer = NULL;
    m_screenButton = NULL;
    GetScreenShot();
}

void MainWindow::CreateControls()
{
    m_mainSizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(m_mainSizer, true);

    m_screenButton = new wxBitmapButton(this, ID_SCREEN_BUTTON, m_screenBitmap,
                                        wxDefaultPosition, wxDefaultSize,
                                        wxBU_AUTODRAW | wxNO_BORDER);
    m_mainSizer->Add(m_screenButton, 1, wxGROW | wxALL, 0);

    m_screenButton->Connect(ID_SCREEN_BUTTON, wxEVT_KEY_DOWN,
                            wxKeyEventHandler(MainWindow::OnKeyDown),
                            NULL, this);
    m_screenButton->Enable(false);
    platform::ShowBitmapUndimmed(m_screenButton, m_screenBitmap);

    SetSize(m_screenWidth, m_screenHeight);
    platform::ShowFullScreenOnPrimary(this);
    platform::TakeKeyboardFocus(this);
}

void MainWindow::GetScreenShot()
{
    wxSize display = wxGetDisplaySize();
    m_screenWidth = display.GetWidth();
    m_screenHeight = display.GetHeight();

    wxSystemOptions::SetOption(wxT("no-maskblt"), wxT("1"));

    platform::CaptureScreen(m_screenBitmap, m_screenWidth, m_screenHeight);
}

// Answers every key-down of the window and its button: F1 ends the prank,
// F9 shows the about box, anything else is swallowed (no Skip()).
void MainWindow::OnKeyDown(wxKeyEvent& event)
{
    int key = event.GetKeyCode();

    if (key == WXK_F1)
    {
        std::unique_ptr<wxDC> dc = platform::OpenOverlayDC(this);
        wxFont font(CaptionPointSize(m_screenWidth), wxFONTFAMILY_SWISS,
                    wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false,
                    CAPTION_FACE, wxFONTENCODING_DEFAULT);
        dc->SetFont(font);
        dc->SetTextForeground(*wxBLUE);
        dc->SetTextBackground(*wxBLACK);

        wxCoord textWidth = 0, textHeight = 0;
        dc->GetTextExtent(CAPTION, &textWidth, &textHeight);
        dc->DrawText(CAPTION, CaptionPosition(m_screenWidth, m_screenHeight,
                                              textWidth, textHeight));
        platform::FlushDrawing(*dc);

        wxSleep(CAPTION_SECONDS);
        Close(true);
    }

    if (key == WXK_F9)
    {
        wxMessageBox(ABOUT_TEXT, CAPTION, wxOK | wxCENTRE, NULL);
    }
}

wxBitmap MainWindow::GetBitmapResource(const wxString& WXUNUSED(name))
{
    return wxNullBitmap;
}

wxIcon MainWindow::GetIconResource(const wxString& WXUNUSED(name))
{
    return wxNullIcon;
}

bool MainWindow::ShowToolTips()
{
    return true;
}
