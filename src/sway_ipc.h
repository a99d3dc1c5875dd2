// What the prank asks of sway over its IPC socket (SWAYSOCK): which output
// has the focus, and to focus a window of ours. Elsewhere there is no
// socket and every question goes unanswered.
#ifndef SWAY_IPC_H
#define SWAY_IPC_H

#include <string>

#include <wx/gdicmn.h>

namespace wayland
{
// The top-left corner of the output that sway's answer to GET_OUTPUTS (a
// JSON array) marks focused; false if none is.
bool FocusedOutputCorner(const std::string& outputs, wxPoint& corner);

// The focused output's top-left corner, where sway answers.
bool SwayFocusedOutput(wxPoint& corner);

// sway maps a box over a full-screen window without giving it the keyboard
// (GTK still hands it the keys, but it looks inactive); once a window of
// ours with this title is shown, sway is asked to focus it. Elsewhere
// nothing is done.
void FocusWindowWhenShown(const std::string& title);

// The command that has sway focus this process's window of that title.
std::string FocusCommand(int pid, const std::string& title);
}

#endif
