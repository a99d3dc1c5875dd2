// The prank window: a full-screen dialog that shows the desktop as it was
// when the program started and answers F1 and F9.
#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include <wx/bitmap.h>
#include <wx/bmpbuttn.h>
#include <wx/dialog.h>
#include <wx/gdicmn.h>
#include <wx/icon.h>
#include <wx/sizer.h>

#include <memory>

#include "platform.h"

enum
{
    ID_MAIN_WINDOW = 10000,
    ID_SCREEN_BUTTON = 10001
};

// The F1 caption's point size for a display this many pixels wide.
int CaptionPointSize(int screenWidth);

// Top-left corner that centres a text of the given extent on the screen;
// integer division, so the centring truncates toward zero.
wxPoint CaptionPosition(int screenWidth, int screenHeight,
                        int textWidth, int textHeight);

class MainWindow : public wxDialog
{
    DECLARE_DYNAMIC_CLASS(MainWindow)
    DECLARE_EVENT_TABLE()

public:
    MainWindow();
    MainWindow(wxWindow* parent, wxWindowID id, const wxString& caption,
               const wxPoint& pos, const wxSize& size, long style);

    bool Create(wxWindow* parent, wxWindowID id, const wxString& caption,
                const wxPoint& pos, const wxSize& size, long style);

    ~MainWindow();

    void Init();
    void CreateControls();
    void GetScreenShot();

    void OnKeyDown(wxKeyEvent& event);

    // Whether the capture gave a true picture; if not, why, in one line.
    bool HasScreenShot() const { return m_picture != NULL; }
    const wxString& GetCaptureError() const { return m_captureError; }

    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);
    static bool ShowToolTips();

    wxBoxSizer* m_mainSizer;
    wxBitmapButton* m_screenButton;
    wxBitmap m_screenBitmap;
    int m_screenWidth;
    int m_screenHeight;

private:
    void DrawCaption(wxDC& dc);

    platform::Monitor m_monitor;
    std::unique_ptr<platform::Picture> m_picture;
    wxString m_captureError;
    bool m_ending;
};

#endif
