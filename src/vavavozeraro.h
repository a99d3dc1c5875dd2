// The application object: registers the image handlers, runs the prank
// window modally and ends the program when it closes.
#ifndef VAVAVOZERARO_H
#define VAVAVOZERARO_H

#include <cstdio>

#include <wx/app.h>
#include <wx/string.h>

class VaVavozerAro : public wxApp
{
    DECLARE_CLASS(VaVavozerAro)
    DECLARE_EVENT_TABLE()

public:
    VaVavozerAro();

    void Init();

    // Appends the XPM, PNG, JPEG and GIF handlers to the toolkit's list.
    void AddImageHandlers();

    bool OnInit() override;
    int OnExit() override;
};

DECLARE_APP(VaVavozerAro)

// Writes the line and a newline to the stream, whatever was written there
// before, and flushes it.
void WriteLine(FILE* stream, const wxString& line);

#endif
