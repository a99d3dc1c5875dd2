// Times the capture routes on the running desktop, one line a route:
//   capture ROUTE...      (x11, screencopy, kwin, portal)
// prints "ROUTE MS" for a picture taken, "ROUTE - WHY" for none. Each route
// is taken three times and the fastest time kept; the first call of a
// route pays for starting services that a person's session already runs.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <wx/app.h>
#include <wx/init.h>

#include "platform.h"

int main(int argc, char** argv)
{
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv))
        return 2;
    const platform::Monitor monitor = platform::PrimaryMonitor();
    for (int i = 1; i < argc; ++i)
    {
        setenv("STILLO_CAPTURE", argv[i], 1);
        double best = -1;
        wxString why;
        for (int round = 0; round < 3 && why.empty(); ++round)
        {
            wxBitmap bitmap;
            const auto start = std::chrono::steady_clock::now();
            std::unique_ptr<platform::Picture> picture =
                platform::CaptureScreen(monitor, bitmap, why);
            const double ms = std::chrono::duration<double, std::milli>(
                                  std::chrono::steady_clock::now() - start).count();
            if (picture && (best < 0 || ms < best))
                best = ms;
        }
        if (best >= 0)
            std::printf("%s %.1f\n", argv[i], best);
        else
            std::printf("%s - %s\n", argv[i], static_cast<const char*>(why.utf8_str()));
    }
    wxEntryCleanup();
    return 0;
}
