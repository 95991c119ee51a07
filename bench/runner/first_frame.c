// Measures a GUI program from its start to its first frame, from outside the program, so the
// runner and the bare window are timed the same way without any hook in either.
//
//   first_frame [--settle-ms N] [--content-ms M] -- program [arguments...]
//
// Watches the X server: the program's top-level window is the first window created on the
// root after the start; "first map" is its MapNotify, "first frame" the first DAMAGE report on
// it once mapped (the first pixels the program drew into it). After the first frame the
// program runs N more milliseconds (default 300), is stopped with SIGTERM, and its peak
// resident size comes from wait4. Prints one line:
//   first_map_ms=<t> first_frame_ms=<t> peak_rss_kb=<k>
// With --content-ms, the window's pixels are read at every frame of the M milliseconds after the
// first (which a program may spend on an empty window before its page is built), and the line
// also gives first_content_ms: the first frame that already looks like the window at the end of
// those M milliseconds (nine in ten sampled pixels within a small tolerance), so an animation
// still running at the end does not hide the frame in which the page appeared.
// Exit status 0 on success, 1 when the program ended or showed nothing within 30 seconds.

#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

#define MAX_WINDOWS 64
#define MAX_FRAMES 512
// Every STEP-th pixel of every STEP-th row is compared.
#define STEP 8
#define MAX_SAMPLES 16384

typedef struct {
    double at;
    int count;
    unsigned long* samples;
} Frame;

// Reads the window's pixels on the sampling grid; answers the number of samples (0 when the
// window cannot be read).
static int sample_window(Display* display, Window window, unsigned long* out) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) {
        return 0;
    }
    XImage* image = XGetImage(display, window, 0, 0, (unsigned)attributes.width,
                              (unsigned)attributes.height, AllPlanes, ZPixmap);
    if (image == NULL) {
        return 0;
    }
    int count = 0;
    for (int y = STEP / 2; y < attributes.height && count < MAX_SAMPLES; y += STEP) {
        for (int x = STEP / 2; x < attributes.width && count < MAX_SAMPLES; x += STEP) {
            out[count++] = XGetPixel(image, x, y);
        }
    }
    XDestroyImage(image);
    return count;
}

static int channel_close(unsigned long a, unsigned long b, int shift) {
    const int d = (int)((a >> shift) & 0xFF) - (int)((b >> shift) & 0xFF);
    return d >= -24 && d <= 24;
}

// Whether nine in ten samples of `frame` are within the tolerance of `final`.
static int looks_like(const Frame* frame, const unsigned long* final, int count) {
    if (frame->count != count || count == 0) {
        return 0;
    }
    int close = 0;
    for (int i = 0; i < count; ++i) {
        const unsigned long a = frame->samples[i];
        const unsigned long b = final[i];
        if (channel_close(a, b, 0) && channel_close(a, b, 8) && channel_close(a, b, 16)) {
            ++close;
        }
    }
    return close * 10 >= count * 9;
}

static double now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

// Windows come and go while they are watched (GTK's input-only helper windows cannot carry a
// damage object, and a program may destroy a window first); those errors are expected.
static int ignore_x_errors(Display* display, XErrorEvent* error) {
    (void)display;
    (void)error;
    return 0;
}

static int stop_and_measure(pid_t pid, long* peak_rss_kb) {
    kill(pid, SIGTERM);
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid) {
        return -1;
    }
    *peak_rss_kb = usage.ru_maxrss;
    return 0;
}

int main(int argc, char** argv) {
    int settle_ms = 300;
    int content_ms = 0;
    int first = 1;
    while (first < argc && strcmp(argv[first], "--") != 0) {
        if (strcmp(argv[first], "--settle-ms") == 0 && first + 1 < argc) {
            settle_ms = atoi(argv[first + 1]);
            first += 2;
        } else if (strcmp(argv[first], "--content-ms") == 0 && first + 1 < argc) {
            content_ms = atoi(argv[first + 1]);
            first += 2;
        } else {
            fprintf(stderr,
                    "usage: first_frame [--settle-ms N] [--content-ms M] -- program "
                    "[arguments...]\n");
            return 2;
        }
    }
    if (first + 1 >= argc) {
        fprintf(stderr, "usage: first_frame [--settle-ms N] -- program [arguments...]\n");
        return 2;
    }
    char** program = argv + first + 1;

    Display* display = XOpenDisplay(NULL);
    if (display == NULL) {
        fprintf(stderr, "first_frame: cannot open the display\n");
        return 1;
    }
    int damage_event = 0;
    int damage_error = 0;
    if (!XDamageQueryExtension(display, &damage_event, &damage_error)) {
        fprintf(stderr, "first_frame: the X server has no DAMAGE extension\n");
        return 1;
    }
    XSetErrorHandler(ignore_x_errors);
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const double start = now_ms();
    pid_t pid = 0;
    if (posix_spawn(&pid, program[0], &actions, NULL, program, environ) != 0) {
        fprintf(stderr, "first_frame: cannot start %s\n", program[0]);
        return 1;
    }
    posix_spawn_file_actions_destroy(&actions);

    Window windows[MAX_WINDOWS];
    int mapped[MAX_WINDOWS];
    int count = 0;
    double first_map = -1;
    double first_frame = -1;
    Window shown = None;
    Frame* frames = calloc(MAX_FRAMES, sizeof(Frame));
    int frame_count = 0;
    const double deadline = start + 30000.0;
    // Without --content-ms the loop ends at the first frame; with it, content_ms after it.
    while (now_ms() < deadline &&
           (first_frame < 0 || (content_ms > 0 && now_ms() < start + first_frame + content_ms))) {
        if (XPending(display) == 0) {
            struct pollfd fd = {ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, 100);
            if (waitpid(pid, NULL, WNOHANG) == pid) {
                fprintf(stderr, "first_frame: %s ended before its first frame\n", program[0]);
                return 1;
            }
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        const double at = now_ms();
        if (event.type == CreateNotify && event.xcreatewindow.parent == root &&
            !event.xcreatewindow.override_redirect && count < MAX_WINDOWS) {
            // Damage is watched from creation on, so no early drawing can slip past.
            XDamageCreate(display, event.xcreatewindow.window, XDamageReportNonEmpty);
            windows[count] = event.xcreatewindow.window;
            mapped[count] = 0;
            ++count;
        } else if (event.type == MapNotify) {
            for (int i = 0; i < count; ++i) {
                if (windows[i] == event.xmap.window) {
                    mapped[i] = 1;
                    if (first_map < 0) {
                        first_map = at - start;
                    }
                }
            }
        } else if (event.type == damage_event + XDamageNotify) {
            const XDamageNotifyEvent* damage = (const XDamageNotifyEvent*)&event;
            XDamageSubtract(display, damage->damage, None, None);
            for (int i = 0; i < count; ++i) {
                if (windows[i] == damage->drawable && mapped[i]) {
                    if (first_frame < 0) {
                        first_frame = at - start;
                        shown = windows[i];
                    }
                    if (content_ms > 0 && windows[i] == shown && frame_count < MAX_FRAMES) {
                        Frame* frame = &frames[frame_count];
                        frame->samples = malloc(MAX_SAMPLES * sizeof(unsigned long));
                        frame->count = sample_window(display, shown, frame->samples);
                        frame->at = at - start;
                        ++frame_count;
                    }
                }
            }
        }
    }
    if (first_frame < 0) {
        fprintf(stderr, "first_frame: no frame from %s within 30 s\n", program[0]);
        kill(pid, SIGKILL);
        waitpid(pid, NULL, 0);
        return 1;
    }
    double first_content = -1;
    if (content_ms > 0) {
        unsigned long* final = malloc(MAX_SAMPLES * sizeof(unsigned long));
        const int final_count = sample_window(display, shown, final);
        for (int i = 0; i < frame_count && first_content < 0; ++i) {
            if (looks_like(&frames[i], final, final_count)) {
                first_content = frames[i].at;
            }
        }
        free(final);
    }
    for (int i = 0; i < frame_count; ++i) {
        free(frames[i].samples);
    }
    free(frames);
    usleep((useconds_t)settle_ms * 1000u);
    long peak_rss_kb = 0;
    if (stop_and_measure(pid, &peak_rss_kb) != 0) {
        fprintf(stderr, "first_frame: cannot collect %s\n", program[0]);
        return 1;
    }
    printf("first_map_ms=%.1f first_frame_ms=%.1f peak_rss_kb=%ld", first_map, first_frame,
           peak_rss_kb);
    if (content_ms > 0) {
        printf(" first_content_ms=%.1f", first_content);
    }
    printf("\n");
    XCloseDisplay(display);
    return 0;
}
