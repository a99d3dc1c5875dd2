/* Starts a command and prints how many milliseconds pass until a window
 * covering the whole screen is mapped (X events, no polling), then the
 * command's process id. The command keeps running, its output discarded.
 * Usage: mapwait COMMAND [ARGS...] */
#include <X11/Xlib.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int covers(Display* d, Window w, int sw, int sh)
{
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a))
        return 0;
    return a.map_state == IsViewable && a.x <= 0 && a.y <= 0 &&
           a.x + a.width >= sw && a.y + a.height >= sh;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s COMMAND [ARGS...]\n", argv[0]);
        return 2;
    }
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "cannot open display\n");
        return 2;
    }
    Window root = DefaultRootWindow(d);
    int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
    XSelectInput(d, root, SubstructureNotifyMask);
    XSync(d, False);

    double start = now_ms();
    pid_t pid = fork();
    if (pid == 0) {
        /* The caller reads our output to its end: the command must not
         * hold it open. */
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        Window w = None;
        if (e.type == MapNotify)
            w = e.xmap.window;
        else if (e.type == ConfigureNotify)
            w = e.xconfigure.window;
        if (w != None && covers(d, w, sw, sh))
            break;
    }
    printf("%.1f %d\n", now_ms() - start, (int)pid);
    return 0;
}
