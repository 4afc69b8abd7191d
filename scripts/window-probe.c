/* Starts a command and measures, on the X display, when its window (found by a part of its
   title) is first mapped and when it is first painted (nine in ten points of a grid inside it
   are no longer black). Prints "map=S painted=S" in seconds since the start, then ends the
   command unless --keep is given.

   Usage: window-probe [--keep] TITLE TIMEOUT_SECONDS COMMAND [ARGS...]   (build: cc -O2 window-probe.c -lX11) */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now (void)
{
    struct timespec t;
    clock_gettime (CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static int titleMatches (Display* d, Window w, const char* title)
{
    char* name = NULL;
    int found = XFetchName (d, w, &name) && name != NULL && strstr (name, title) != NULL;
    if (name) XFree (name);
    return found;
}

/* The largest viewable top-level window whose title contains title; 0 when there is none. */
static Window findWindow (Display* d, const char* title, XWindowAttributes* attributes)
{
    Window root = DefaultRootWindow (d), parent, *children = NULL, best = 0;
    unsigned int count = 0;
    long bestArea = 0;

    if (! XQueryTree (d, root, &root, &parent, &children, &count))
        return 0;

    for (unsigned int i = 0; i < count; ++i)
    {
        XWindowAttributes a;
        if (! XGetWindowAttributes (d, children[i], &a) || a.map_state != IsViewable)
            continue;
        if (! titleMatches (d, children[i], title))
            continue;
        if ((long) a.width * a.height > bestArea)
        {
            bestArea = (long) a.width * a.height;
            best = children[i];
            *attributes = a;
        }
    }

    if (children) XFree (children);
    return best;
}

static int isPainted (Display* d, Window w, const XWindowAttributes* a)
{
    XImage* image = XGetImage (d, w, 0, 0, a->width, a->height, AllPlanes, ZPixmap);
    if (image == NULL)
        return 0;

    int lit = 0, total = 0;
    for (int gy = 1; gy <= 9; ++gy)
        for (int gx = 1; gx <= 9; ++gx, ++total)
            if ((XGetPixel (image, a->width * gx / 10, a->height * gy / 10) & 0xffffff) != 0)
                ++lit;

    XDestroyImage (image);
    return lit * 10 >= total * 9;
}

static int ignoreErrors (Display* d, XErrorEvent* e)
{
    (void) d; (void) e;
    return 0; /* windows come and go while we look */
}

int main (int argc, char** argv)
{
    int keep = 0, first = 1;
    if (argc > 1 && strcmp (argv[1], "--keep") == 0) { keep = 1; first = 2; }
    if (argc < first + 3) { fprintf (stderr, "usage: window-probe [--keep] TITLE TIMEOUT COMMAND [ARGS...]\n"); return 2; }

    const char* title = argv[first];
    const double timeout = atof (argv[first + 1]);
    Display* d = XOpenDisplay (NULL);
    if (d == NULL) { fprintf (stderr, "no X display\n"); return 2; }
    XSetErrorHandler (ignoreErrors);

    const double start = now();
    pid_t child = fork();
    if (child == 0)
    {
        setpgid (0, 0);
        execvp (argv[first + 2], argv + first + 2);
        _exit (127);
    }

    double mapped = -1, painted = -1;
    while (now() - start < timeout && painted < 0)
    {
        XWindowAttributes a = {0};
        Window w = findWindow (d, title, &a);
        if (w != 0)
        {
            if (mapped < 0) mapped = now() - start;
            if (isPainted (d, w, &a)) painted = now() - start;
        }
        usleep (2000);
    }

    printf ("map=%.3f painted=%.3f\n", mapped, painted);
    fflush (stdout);

    if (! keep)
    {
        kill (-child, SIGTERM);
        waitpid (child, NULL, 0);
    }
    XCloseDisplay (d);
    return painted < 0 ? 1 : 0;
}
