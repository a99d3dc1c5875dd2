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
    : m_screenWidth(0), m_screenHeight(0), m_ending(false)
{
    Init();
}

MainWindow::MainWindow(wxWindow* parent, wxWindowID id,
                       const wxString& caption, const wxPoint& pos,
                       const wxSize& size, long style)
    : m_screenWidth(0), m_screenHeight(0), m_ending(false)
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
    if (m_picture)
        platform::ShowPicture(m_screenButton, m_screenBitmap, *m_picture);

    SetSize(m_screenWidth, m_screenHeight);
    // Without a true picture the window stays hidden and the run ends.
    if (!m_picture)
        return;
    platform::ShowFullScreenOn(this, m_monitor);
    platform::TakeKeyboardFocus(this);
}

// The monitor's size rather than the whole display's: the window, the
// caption and the capture all go by the one monitor the prank covers.
void MainWindow::GetScreenShot()
{
    m_monitor = platform::PrimaryMonitor();
    m_screenWidth = m_monitor.area.GetWidth();
    m_screenHeight = m_monitor.area.GetHeight();

    wxSystemOptions::SetOption(wxT("no-maskblt"), wxT("1"));

    m_picture = platform::CaptureScreen(m_monitor, m_screenBitmap, m_captureError);
}

// The caption in blue at the centre of the monitor the window covers, in
// the face and size its width in device pixels calls for.
void MainWindow::DrawCaption(wxDC& dc)
{
    const int points = CaptionPointSize(platform::ShownWidthInPixels(m_screenButton));
    wxFont font(points, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false,
                CAPTION_FACE, wxFONTENCODING_DEFAULT);
    dc.SetFont(font);
    dc.SetTextForeground(*wxBLUE);
    dc.SetTextBackground(*wxBLACK);

    wxCoord textWidth = 0, textHeight = 0;
    dc.GetTextExtent(CAPTION, &textWidth, &textHeight);
    // The monitor the window covers: on Wayland the compositor chose it.
    const wxSize shown = GetClientSize();
    dc.DrawText(CAPTION, CaptionPosition(shown.GetWidth(), shown.GetHeight(),
                                         textWidth, textHeight));
}

// Answers every key-down of the window and its button: F1 ends the prank,
// F9 shows the about box, anything else is swallowed (no Skip()). Once F1
// has been pressed every key is swallowed: putting the caption on screen
// may let events through before the window closes.
void MainWindow::OnKeyDown(wxKeyEvent& event)
{
    int key = event.GetKeyCode();
    if (m_ending)
        return;

    if (key == WXK_F1)
    {
        m_ending = true;
        platform::DrawOverPicture(m_screenButton,
                                  [this](wxDC& dc) { DrawCaption(dc); });
        wxSleep(CAPTION_SECONDS);
        Close(true);
    }

    // The box belongs to the prank window: a box of no window's lets window
    // managers take the full-screen window for left behind.
    if (key == WXK_F9)
    {
        platform::FocusBoxWhenShown(CAPTION);
        wxMessageBox(ABOUT_TEXT, CAPTION, wxOK | wxCENTRE, this);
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
