// Start-up probe: runs a command, times it from exec until a pixel of its top-level window shows
// a given colour, then lets the process tree settle and sums the PSS of every process in it.
// Works from outside, the same for any X11 program, so the program and the floor are measured
// alike.
//
// Usage: render_probe [-x X] [-y Y] [-c RRGGBB] [-d TOLERANCE] [-t TIMEOUT_MS] [-s SETTLE_MS]
//                     [-i POLL_US] [-S SHOT.ppm] [-w X,Y,RRGGBB] [-v] -- COMMAND [ARGS...]
// Prints one line: "ms=<exec to colour> pss_kb=<tree PSS> procs=<processes in the tree>".
// With -w it then also waits for a second pixel (a later screen) and adds "then_ms=<exec to it>".
// With -v, each process of the tree goes to stderr with its own PSS.
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Error code of the last failed X request; the handler records it instead of letting Xlib's
// default handler end the probe, and callers zero it before a request and test it after.
static int x_error;
static int on_x_error(Display* display, XErrorEvent* event) {
  (void)display;
  x_error = event->error_code;
  return 0;
}

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// nanosleep writes the time still left into ts, so a sleep cut short by a signal resumes for the
// remainder.
static void sleep_us(long us) {
  struct timespec ts = {us / 1000000, (us % 1000000) * 1000};
  while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
  }
}

// Returns -1 unless the window carries _NET_WM_PID as exactly one 32-bit CARDINAL; Xlib hands
// format-32 data back as longs, hence the unsigned long read.
static long window_pid(Display* display, Window window, Atom net_wm_pid) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = NULL;
  long pid = -1;
  if (XGetWindowProperty(display, window, net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) == Success &&
      data && type == XA_CARDINAL && format == 32 && count == 1)
    pid = (long)*(unsigned long*)data;
  if (data) XFree(data);
  return pid;
}

// A viewable window of `pid` large enough to be the main window (GDK's leader window is 1×1).
static Window find_window(Display* display, Window parent, int depth, long pid, Atom net_wm_pid) {
  Window root, up, *children = NULL;
  unsigned int count = 0;
  if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
  Window found = 0;
  // Children are scanned from last to first, which in XQueryTree's order is topmost first,
  // stopping at the first match and descending at most depth levels.
  for (unsigned int i = count; i-- > 0 && !found;) {
    XWindowAttributes attributes;
    x_error = 0;
    // A window may vanish between the tree query and this call; the recorded error skips it
    // instead of ending the probe.
    if (!XGetWindowAttributes(display, children[i], &attributes) || x_error) continue;
    if (attributes.map_state != IsViewable) continue;
    if (attributes.width > 100 && attributes.height > 100 &&
        window_pid(display, children[i], net_wm_pid) == pid)
      found = children[i];
    else if (depth > 1)
      found = find_window(display, children[i], depth - 1, pid, net_wm_pid);
  }
  if (children) XFree(children);
  return found;
}

static int read_pixel(Display* display, Window window, int x, int y, unsigned long* rgb) {
  x_error = 0;
  // XSync makes sure any error raised by XGetImage has reached on_x_error before x_error is
  // tested.
  XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
  XSync(display, False);
  if (!image || x_error) {
    if (image) XDestroyImage(image);
    return 0;
  }
  // Each channel is masked, shifted down to bit 0 and packed as 0xRRGGBB; with red_mask 0xff0000
  // the pixel 0x123456 gives red 0x12.
  unsigned long pixel = XGetPixel(image, 0, 0);
  *rgb = ((pixel & image->red_mask) >> __builtin_ctzl(image->red_mask)) << 16 |
         ((pixel & image->green_mask) >> __builtin_ctzl(image->green_mask)) << 8 |
         ((pixel & image->blue_mask) >> __builtin_ctzl(image->blue_mask));
  XDestroyImage(image);
  return 1;
}

// Each of the three bytes must differ by at most tolerance: with 2, 0x102030 matches 0x112131
// (each off by 1) but not 0x132030 (red off by 3).
static int close_enough(unsigned long a, unsigned long b, int tolerance) {
  for (int shift = 0; shift <= 16; shift += 8) {
    int d = (int)((a >> shift) & 0xff) - (int)((b >> shift) & 0xff);
    if (abs(d) > tolerance) return 0;
  }
  return 1;
}

// Writes a binary PPM: header, then three bytes per pixel, row by row from the top; it gives up
// quietly if the window or image cannot be read.
static void write_shot(Display* display, Window window, const char* path) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return;
  x_error = 0;
  XImage* image = XGetImage(display, window, 0, 0, (unsigned)attributes.width,
                            (unsigned)attributes.height, AllPlanes, ZPixmap);
  XSync(display, False);
  if (!image || x_error) return;
  FILE* out = fopen(path, "wb");
  if (out) {
    fprintf(out, "P6\n%d %d\n255\n", attributes.width, attributes.height);
    for (int y = 0; y < attributes.height; ++y)
      for (int x = 0; x < attributes.width; ++x) {
        unsigned long p = XGetPixel(image, x, y);
        unsigned char rgb[3] = {
            (unsigned char)((p & image->red_mask) >> __builtin_ctzl(image->red_mask)),
            (unsigned char)((p & image->green_mask) >> __builtin_ctzl(image->green_mask)),
            (unsigned char)((p & image->blue_mask) >> __builtin_ctzl(image->blue_mask))};
        fwrite(rgb, 1, 3, out);
      }
    fclose(out);
  }
  XDestroyImage(image);
}

// The process tree under `top`, read from every /proc/<pid>/stat.
static int tree_of(pid_t top, pid_t* tree, int capacity) {
  // At most 8192 processes are collected as pid and parent pairs; an entry that vanished or whose
  // stat will not parse is skipped.
  pid_t pids[8192], parents[8192];
  int n = 0;
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  struct dirent* entry;
  while ((entry = readdir(proc)) && n < 8192) {
    if (!isdigit((unsigned char)entry->d_name[0])) continue;
    char path[300], line[1024];
    snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
    FILE* f = fopen(path, "r");
    if (!f) continue;
    size_t len = fread(line, 1, sizeof line - 1, f);
    fclose(f);
    line[len] = 0;
    char* close = strrchr(line, ')');  // the command name may itself hold ")"
    int parent;
    char state;
    if (!close || sscanf(close + 1, " %c %d", &state, &parent) != 2) continue;
    pids[n] = atoi(entry->d_name);
    parents[n++] = parent;
  }
  closedir(proc);
  int count = 0;
  // The tree is filled breadth-first while it is scanned, so each parent precedes its children; if
  // top has children 5 and 6 and 6 has child 9, the order is top, 5, 6, 9, capped at capacity.
  tree[count++] = top;
  for (int i = 0; i < count; ++i)
    for (int j = 0; j < n; ++j)
      if (parents[j] == tree[i] && count < capacity) tree[count++] = pids[j];
  return count;
}

// A process gone or lacking a Pss line counts 0, so a vanished process adds nothing to the total.
static long pss_kb(pid_t pid) {
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%d/smaps_rollup", pid);
  FILE* f = fopen(path, "r");
  if (!f) return 0;
  long kb = 0;
  while (fgets(line, sizeof line, f))
    if (sscanf(line, "Pss: %ld kB", &kb) == 1) break;
  fclose(f);
  return kb;
}

static void process_name(pid_t pid, char* name, size_t size) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/comm", pid);
  FILE* f = fopen(path, "r");
  name[0] = 0;
  if (f) {
    if (fgets(name, (int)size, f)) name[strcspn(name, "\n")] = 0;
    fclose(f);
  }
}

static void end_tree(pid_t child) {
  pid_t tree[256];
  int count = tree_of(child, tree, 256);
  // Kills run from the end of the list, so descendants die before their parents; the group kill
  // then reaches any left in the child's group, and waitpid reaps the child.
  for (int i = count; i-- > 0;) kill(tree[i], SIGKILL);
  kill(-child, SIGKILL);
  waitpid(child, NULL, 0);
}

int main(int argc, char** argv) {
  int x = 400, y = 19, tolerance = 2, verbose = 0;
  unsigned long colour = 0x1a1d27;
  long timeout_ms = 30000, settle_ms = 3000, poll_us = 2000;
  const char* shot = NULL;
  int then_x = -1, then_y = -1;
  unsigned long then_colour = 0;
  int opt;
  // The leading "+" stops option parsing at the first non-option, so the command's own options
  // pass through untouched.
  while ((opt = getopt(argc, argv, "+x:y:c:d:t:s:i:S:w:v")) != -1) {
    switch (opt) {
      case 'x':
        x = atoi(optarg);
        break;
      case 'y':
        y = atoi(optarg);
        break;
      case 'c':
        colour = strtoul(optarg, NULL, 16);
        break;
      case 'd':
        tolerance = atoi(optarg);
        break;
      case 't':
        timeout_ms = atol(optarg);
        break;
      case 's':
        settle_ms = atol(optarg);
        break;
      case 'i':
        poll_us = atol(optarg);
        break;
      case 'S':
        shot = optarg;
        break;
      case 'w':
        // -w takes X,Y,RRGGBB in hex; a malformed value ends the probe with 2 and no message.
        if (sscanf(optarg, "%d,%d,%lx", &then_x, &then_y, &then_colour) != 3) return 2;
        break;
      case 'v':
        verbose = 1;
        break;
      default:
        return 2;
    }
  }
  if (optind >= argc) {
    fprintf(stderr, "usage: %s [options] -- COMMAND [ARGS...]\n", argv[0]);
    return 2;
  }

  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "render_probe: cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(on_x_error);
  Atom net_wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  Window root = DefaultRootWindow(display);

  // The clock starts before fork, so every reported time includes the fork and the exec.
  const double start = now_ms();
  pid_t child = fork();
  if (child == 0) {
    // The child leads its own process group, so end_tree's kill of -child reaches descendants that
    // stayed in that group.
    setpgid(0, 0);
    execvp(argv[optind], argv + optind);
    // A failed exec exits with 127; the parent then sees the child end and reports that it ended
    // before rendering.
    _exit(127);
  }
  if (child < 0) {
    perror("fork");
    return 1;
  }

  Window window = 0;
  unsigned long last = 0;
  double rendered = -1;
  while (now_ms() - start < timeout_ms) {
    if (waitpid(child, NULL, WNOHANG) == child) {
      fprintf(stderr, "render_probe: the command ended before rendering\n");
      return 1;
    }
    // The window is searched for until found and then kept; the pixel is read on every poll.
    if (!window) window = find_window(display, root, 3, child, net_wm_pid);
    if (window && read_pixel(display, window, x, y, &last) &&
        close_enough(last, colour, tolerance)) {
      rendered = now_ms();
      break;
    }
    sleep_us(poll_us);
  }
  // On timeout the screenshot, if asked for, shows whatever the window held, and the tree is ended
  // before returning 1.
  if (rendered < 0) {
    fprintf(stderr, "render_probe: no %06lx at (%d,%d) within %ld ms (window %s, last %06lx)\n",
            colour, x, y, timeout_ms, window ? "found" : "not found", last);
    if (window && shot) write_shot(display, window, shot);
    end_tree(child);
    return 1;
  }

  double then = -1;
  // The second wait runs only with -w and shares the same deadline, measured from start rather
  // than from the first colour.
  while (then_x >= 0 && now_ms() - start < timeout_ms) {
    if (read_pixel(display, window, then_x, then_y, &last) &&
        close_enough(last, then_colour, tolerance)) {
      then = now_ms();
      break;
    }
    sleep_us(poll_us);
  }
  if (then_x >= 0 && then < 0) {
    fprintf(stderr, "render_probe: no %06lx at (%d,%d) within %ld ms (last %06lx)\n", then_colour,
            then_x, then_y, timeout_ms, last);
    if (shot) write_shot(display, window, shot);
    end_tree(child);
    return 1;
  }

  // The pause lets the tree settle before the screenshot and the PSS sum, so the figure reflects a
  // running program rather than one still starting.
  sleep_us(settle_ms * 1000);
  if (shot) write_shot(display, window, shot);
  pid_t tree[256];
  // Only the first 256 processes of the tree are summed; the count printed is those summed.
  int count = tree_of(child, tree, 256);
  long total = 0;
  for (int i = 0; i < count; ++i) {
    long kb = pss_kb(tree[i]);
    total += kb;
    if (verbose) {
      char name[64];
      process_name(tree[i], name, sizeof name);
      fprintf(stderr, "  %7d %-24s %8ld kB\n", tree[i], name, kb);
    }
  }
  printf("ms=%.1f pss_kb=%ld procs=%d", rendered - start, total, count);
  if (then >= 0) printf(" then_ms=%.1f", then - start);
  printf("\n");
  // Output is flushed before the tree is killed and the display closed.
  fflush(stdout);
  end_tree(child);
  XCloseDisplay(display);
  return 0;
}
