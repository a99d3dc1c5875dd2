/* framewatch: watches every frame of an X screen the way a person sees it.
 *
 * Takes a reference frame of the root window once the screen has been still
 * for a moment, prints "ready", then grabs the root window again and again
 * through X shared memory, one frame a millisecond at most, until SIGTERM or
 * SIGINT, and compares each frame with the reference. Only the bits a person can see count: each pixel is
 * masked with the visual's red, green and blue masks (the unused byte of a
 * 32-bit pixel does not count).
 *
 * Usage: framewatch [-q MS] [-n N] [-s DIR] LOG
 *   -q MS   the screen must be still for MS ms before the reference (500);
 *           gives up after 15 s
 *   -n N    keep the first N distinct differing frames (8): a differing
 *           frame is kept when its count or box differs from the last kept;
 *           SIGUSR1 starts a new part of the run with N more (the frames
 *           after a key are then kept however many came before)
 *   -s DIR  write the reference and the kept frames there as PPM (ref.ppm,
 *           frame-SEQ.ppm), written at the end so no frame is missed
 *   -x      without shared memory, read each frame through the socket: a
 *           few frames a second at most, enough to time a second-long state
 *
 * LOG gets one line per frame, times from CLOCK_REALTIME in seconds:
 *   F SEQ T_START T_END SERIAL PIXELS BOX
 * BOX is the differing pixels' bounding box, WxH+X+Y, or - when none differ;
 * SERIAL is the X request that took the frame. One line per map, unmap or
 * destroy of any window, as it arrives (T is when it was read):
 *   E T SERIAL map|unmap|destroy 0xWINDOW
 * The event came before the frame in the X server's order exactly when its
 * SERIAL is lower than the frame's. At the end: "end FRAMES DIFFERING", or
 * "error TEXT" on a failure.
 * Exit status 0, or 1 on an X failure (then the log ends in "error").
 */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

static volatile sig_atomic_t stop, parts;
static FILE *logf;
static int x_errors;
static unsigned char x_error_code;

static void on_signal(int sig) { (void)sig; stop = 1; }
static void on_new_part(int sig) { (void)sig; parts++; }

/* A display shows a frame every 16.7 ms at 60 Hz: a grab each millisecond
 * sees every state that lasts a millisecond, and leaves the CPU to the
 * program watched and to other tests. */
#define FRAME_INTERVAL_S 0.001

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

static void die(const char *what)
{
    fprintf(stderr, "framewatch: %s\n", what);
    if (logf) {
        fprintf(logf, "error %s\n", what);
        fclose(logf);
    }
    exit(1);
}

/* Errors on windows that went away while we selected events on them are
 * expected; anything else is noted and ends the watch at the next check. */
static int on_x_error(Display *dpy, XErrorEvent *e)
{
    (void)dpy;
    if (e->error_code == BadWindow)
        return 0;
    x_errors++;
    x_error_code = e->error_code;
    return 0;
}

static int on_io_error(Display *dpy)
{
    (void)dpy;
    die("lost the X server");
    return 0;
}

/* Map, unmap and destroy of every window from here down. */
static void follow(Display *dpy, Window w)
{
    Window root, parent, *children = NULL;
    unsigned int n;
    XSelectInput(dpy, w, SubstructureNotifyMask);
    if (!XQueryTree(dpy, w, &root, &parent, &children, &n))
        return;
    for (unsigned int i = 0; i < n; i++)
        follow(dpy, children[i]);
    if (children)
        XFree(children);
}

static void drain_events(Display *dpy)
{
    while (XPending(dpy)) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        double t = now();
        switch (ev.type) {
        case CreateNotify:
            XSelectInput(dpy, ev.xcreatewindow.window, SubstructureNotifyMask);
            break;
        case MapNotify:
            fprintf(logf, "E %.6f %lu map 0x%lx\n", t, ev.xany.serial, ev.xmap.window);
            break;
        case UnmapNotify:
            if (ev.xunmap.event == ev.xunmap.window)
                break;   /* the same unmap, seen from the window itself */
            fprintf(logf, "E %.6f %lu unmap 0x%lx\n", t, ev.xany.serial, ev.xunmap.window);
            break;
        case DestroyNotify:
            if (ev.xdestroywindow.event == ev.xdestroywindow.window)
                break;
            fprintf(logf, "E %.6f %lu destroy 0x%lx\n", t, ev.xany.serial,
                    ev.xdestroywindow.window);
            break;
        }
    }
}

/* The visible bits of a pixel. */
static inline uint32_t pixel_at(const XImage *img, int x, int y)
{
    const char *row = img->data + (size_t)y * img->bytes_per_line;
    switch (img->bits_per_pixel) {
    case 32: return ((const uint32_t *)row)[x];
    case 16: return ((const uint16_t *)row)[x];
    case 8:  return ((const uint8_t *)row)[x];
    default: return (uint32_t)XGetPixel((XImage *)img, x, y);
    }
}

struct diff { long pixels; int x0, y0, x1, y1; };

static struct diff compare(const XImage *img, const char *ref, uint32_t mask)
{
    struct diff d = {0, img->width, img->height, -1, -1};
    const size_t stride = img->bytes_per_line;
    XImage r = *img;
    r.data = (char *)ref;
    for (int y = 0; y < img->height; y++) {
        if (memcmp(img->data + y * stride, ref + y * stride, stride) == 0)
            continue;
        for (int x = 0; x < img->width; x++) {
            if (((pixel_at(img, x, y) ^ pixel_at(&r, x, y)) & mask) == 0)
                continue;
            d.pixels++;
            if (x < d.x0) d.x0 = x;
            if (x > d.x1) d.x1 = x;
            if (y < d.y0) d.y0 = y;
            d.y1 = y;
        }
    }
    return d;
}

static int shift_of(unsigned long m) { int s = 0; while (m && !(m & 1)) { m >>= 1; s++; } return s; }
static int bits_of(unsigned long m) { int b = 0; m >>= shift_of(m); while (m & 1) { m >>= 1; b++; } return b; }

/* A frame as PPM at the channels' own precision (maxval 2^bits - 1), so a
 * difference in the low bits of a 10-bit channel shows too. */
static int write_ppm(const char *path, const XImage *img, const char *data)
{
    XImage f = *img;
    f.data = (char *)data;
    const unsigned long m[3] = {img->red_mask, img->green_mask, img->blue_mask};
    int bits = 0;
    for (int c = 0; c < 3; c++)
        if (bits_of(m[c]) > bits) bits = bits_of(m[c]);
    const int wide = bits > 8;
    FILE *out = fopen(path, "wb");
    if (!out)
        return -1;
    fprintf(out, "P6\n%d %d\n%d\n", img->width, img->height, (1 << bits) - 1);
    for (int y = 0; y < img->height; y++)
        for (int x = 0; x < img->width; x++) {
            uint32_t p = pixel_at(&f, x, y);
            for (int c = 0; c < 3; c++) {
                /* A 5-bit channel among 6-bit ones: its bits repeated,
                 * so full stays full (pure blue stays pure). */
                const unsigned v5 = (p & m[c]) >> shift_of(m[c]);
                const int b = bits_of(m[c]);
                unsigned v = 0;
                for (int filled = 0; filled < bits; filled += b)
                    v = (v << b) | v5;
                v >>= (bits + b - 1) / b * b - bits;
                if (wide) putc(v >> 8, out);
                putc(v & 0xff, out);
            }
        }
    return fclose(out);
}

static int via_socket;

static void grab(Display *dpy, Window root, XImage *img)
{
    if (via_socket ? !XGetSubImage(dpy, root, 0, 0, img->width, img->height, AllPlanes,
                                   ZPixmap, img, 0, 0)
                   : !XShmGetImage(dpy, root, img, 0, 0, AllPlanes))
        die("reading the screen failed");
    if (x_errors) {
        char text[120];
        snprintf(text, sizeof text, "X error %d while grabbing", x_error_code);
        die(text);
    }
}

/* The frame's memory, shared with the X server. */
static void attach(Display *dpy, XShmSegmentInfo *seg, XImage *img, size_t size)
{
    seg->shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (seg->shmid < 0)
        die("shmget failed");
    seg->shmaddr = img->data = shmat(seg->shmid, NULL, 0);
    shmctl(seg->shmid, IPC_RMID, NULL);   /* goes away with us */
    if (seg->shmaddr == (char *)-1)
        die("shmat failed");
    seg->readOnly = False;
    if (!XShmAttach(dpy, seg))
        die("XShmAttach failed");
    XSync(dpy, False);
    if (x_errors)
        die("the X server cannot attach our shared memory (a remote display?)");
}

int main(int argc, char **argv)
{
    int quiet_ms = 500, keep_max = 8, socket_ok = 0, opt;
    const char *dir = NULL;
    while ((opt = getopt(argc, argv, "q:n:s:x")) != -1) {
        switch (opt) {
        case 'q': quiet_ms = atoi(optarg); break;
        case 'n': keep_max = atoi(optarg); break;
        case 's': dir = optarg; break;
        case 'x': socket_ok = 1; break;
        default: goto usage;
        }
    }
    if (optind != argc - 1) {
usage:
        fprintf(stderr, "usage: framewatch [-q MS] [-n N] [-s DIR] [-x] LOG\n");
        return 2;
    }
    if (!(logf = fopen(argv[optind], "w"))) {
        perror(argv[optind]);
        return 1;
    }

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);
    sa.sa_handler = on_new_part;
    sigaction(SIGUSR1, &sa, NULL);

    Display *dpy = XOpenDisplay(NULL);
    if (!dpy)
        die("cannot open the display");
    XSetErrorHandler(on_x_error);
    XSetIOErrorHandler(on_io_error);
    via_socket = !XShmQueryExtension(dpy);
    if (via_socket && !socket_ok)
        die("the X server offers no shared memory (MIT-SHM)");

    const int screen = DefaultScreen(dpy);
    const Window root = RootWindow(dpy, screen);
    Visual *visual = DefaultVisual(dpy, screen);
    const uint32_t mask = (uint32_t)(visual->red_mask | visual->green_mask | visual->blue_mask);
    if (!visual->red_mask || !visual->green_mask || !visual->blue_mask)
        die("the screen's pixels are colour map entries, not colours (not TrueColor)");
    XShmSegmentInfo seg;
    const int depth = DefaultDepth(dpy, screen), w = DisplayWidth(dpy, screen),
              h = DisplayHeight(dpy, screen);
    XImage *img = via_socket ? XCreateImage(dpy, visual, depth, ZPixmap, 0, NULL, w, h, 32, 0)
                             : XShmCreateImage(dpy, visual, depth, ZPixmap, NULL, &seg, w, h);
    if (!img)
        die("XCreateImage failed");
    const size_t size = (size_t)img->bytes_per_line * img->height;
    if (via_socket && !(img->data = malloc(size)))
        die("out of memory");
    if (!via_socket)
        attach(dpy, &seg, img, size);
    char *ref = malloc(size);
    if (keep_max < 0)
        keep_max = 0;
    char **kept = NULL;
    long *kept_seq = NULL;
    if (!ref)
        die("out of memory");

    /* The reference: the first frame after quiet_ms without a change. */
    grab(dpy, root, img);
    memcpy(ref, img->data, size);
    double still_since = now();
    const double give_up = still_since + 15;
    while (now() - still_since < quiet_ms / 1000.0) {
        if (stop || now() > give_up)
            die("the screen was never still before the reference");
        grab(dpy, root, img);
        if (compare(img, ref, mask).pixels) {
            memcpy(ref, img->data, size);
            still_since = now();
        }
    }

    follow(dpy, root);
    XSync(dpy, False);
    fprintf(logf, "# framewatch %dx%d depth %d bpp %d mask 0x%x still %d ms%s\n",
            img->width, img->height, img->depth, img->bits_per_pixel, mask, quiet_ms,
            via_socket ? " through the socket" : "");
    printf("ready\n");
    fflush(stdout);

    long frames = 0, differing = 0;
    int nkept = 0, keep_until = keep_max, seen_parts = 0;
    struct diff last = {0, 0, 0, 0, 0};
    while (!stop) {
        if (parts != seen_parts) {
            seen_parts = parts;
            keep_until = nkept + keep_max;
            last.pixels = -1;   /* the next differing frame is kept */
        }
        drain_events(dpy);
        const unsigned long serial = NextRequest(dpy);
        const double t0 = now();
        grab(dpy, root, img);
        const double t1 = now();
        if (t1 - t0 < FRAME_INTERVAL_S) {
            const struct timespec rest = {0, (long)((FRAME_INTERVAL_S - (t1 - t0)) * 1e9)};
            nanosleep(&rest, NULL);
        }
        struct diff d = compare(img, ref, mask);
        frames++;
        if (d.pixels == 0) {
            fprintf(logf, "F %ld %.6f %.6f %lu 0 -\n", frames, t0, t1, serial);
            continue;
        }
        differing++;
        fprintf(logf, "F %ld %.6f %.6f %lu %ld %dx%d+%d+%d\n", frames, t0, t1, serial, d.pixels,
                d.x1 - d.x0 + 1, d.y1 - d.y0 + 1, d.x0, d.y0);
        if (nkept < keep_until && dir &&
            (nkept == 0 || memcmp(&d, &last, sizeof d) != 0)) {
            kept = realloc(kept, (nkept + 1) * sizeof *kept);
            kept_seq = realloc(kept_seq, (nkept + 1) * sizeof *kept_seq);
            if (!kept || !kept_seq || !(kept[nkept] = malloc(size)))
                die("out of memory");
            memcpy(kept[nkept], img->data, size);
            kept_seq[nkept++] = frames;
            last = d;
        }
    }
    drain_events(dpy);
    fprintf(logf, "end %ld %ld\n", frames, differing);
    if (fclose(logf) != 0)
        perror("framewatch: log");
    logf = NULL;

    if (dir) {
        char path[4096];
        snprintf(path, sizeof path, "%s/ref.ppm", dir);
        if (write_ppm(path, img, ref) != 0)
            perror(path);
        for (int i = 0; i < nkept; i++) {
            snprintf(path, sizeof path, "%s/frame-%06ld.ppm", dir, kept_seq[i]);
            if (write_ppm(path, img, kept[i]) != 0)
                perror(path);
        }
    }
    if (!via_socket)
        XShmDetach(dpy, &seg);
    XCloseDisplay(dpy);
    if (!via_socket)
        shmdt(seg.shmaddr);
    fprintf(stderr, "framewatch: %ld frames, %ld differing\n", frames, differing);
    return 0;
}
