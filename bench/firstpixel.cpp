// Start of a program to the first text pixel on the screen. Starts the
// program on $DISPLAY and polls the X server as fast as it answers: the new
// top-level window, its being mapped, then the pixels of a region of it, until
// one is the inside of a glyph: dark, between light ones.
// Prints one JSON line with the times in ms from just before the fork.
//   bench_firstpixel [--skip-top PX] [--rows N] [--timeout S] -- PROGRAM [ARG...]
// Only a band of N rows (64) below the top PX rows (0) is looked at: a menu
// bar's text is not a row of the list, and a small band keeps each poll
// short, for the measurement and for the X server that the program needs.
#include <xcb/xcb.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

double nowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::vector<xcb_window_t> children(xcb_connection_t* c, xcb_window_t root) {
    std::vector<xcb_window_t> out;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (tree != nullptr) {
        const xcb_window_t* w = xcb_query_tree_children(tree);
        out.assign(w, w + xcb_query_tree_children_length(tree));
        std::free(tree);
    }
    return out;
}

struct Found {
    xcb_window_t window = 0;
    int width = 0;
    int height = 0;
};

// A new mapped window big enough to be a main window.
Found mappedWindow(xcb_connection_t* c, xcb_window_t root, const std::set<xcb_window_t>& before) {
    for (xcb_window_t w : children(c, root)) {
        if (before.count(w) != 0) {
            continue;
        }
        xcb_get_window_attributes_reply_t* a =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
        const bool viewable = a != nullptr && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
        if (!viewable) {
            continue;
        }
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
        if (g != nullptr && g->width >= 100 && g->height >= 100) {
            Found f{w, g->width, g->height};
            std::free(g);
            return f;
        }
        std::free(g);
    }
    return {};
}

bool dark(const uint8_t* px) {
    return std::max({px[0], px[1], px[2]}) < 0x40;
}

bool light(const uint8_t* px) {
    return std::min({px[0], px[1], px[2]}) > 0xC0;
}

// The count of text pixels in the band of bandRows rows below skipTop: dark ones with a
// light one within 4 pixels on both sides in their row, as inside a glyph's
// stroke; a window not yet painted (black) or painted plain has none. -1
// when the image cannot be read. The image is 32 bits a pixel (depth 24).
long textPixels(xcb_connection_t* c, const Found& f, int skipTop, int bandRows) {
    const int rows = std::min(bandRows, f.height - skipTop);
    if (rows <= 0) {
        return 0;
    }
    xcb_get_image_reply_t* img = xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, f.window, 0, static_cast<int16_t>(skipTop),
                      static_cast<uint16_t>(f.width), static_cast<uint16_t>(rows), ~0u),
        nullptr);
    if (img == nullptr) {
        return -1;
    }
    const uint8_t* p = xcb_get_image_data(img);
    const int stride = xcb_get_image_data_length(img) / std::max(rows, 1);
    constexpr int NEAR = 4;
    long count = 0;
    for (int y = 0; y < rows; ++y) {
        const uint8_t* row = p + static_cast<long>(y) * stride;
        for (int x = NEAR; x + NEAR < f.width; ++x) {
            if (!dark(row + 4 * x)) {
                continue;
            }
            bool left = false;
            bool right = false;
            for (int d = 1; d <= NEAR; ++d) {
                left = left || light(row + 4 * (x - d));
                right = right || light(row + 4 * (x + d));
            }
            count += left && right ? 1 : 0;
        }
    }
    std::free(img);
    return count;
}

} // namespace

int main(int argc, char** argv) {
    int skipTop = 0;
    int bandRows = 64;
    double timeoutS = 10;
    int at = 1;
    for (; at < argc && std::strcmp(argv[at], "--") != 0; ++at) {
        if (std::strcmp(argv[at], "--skip-top") == 0 && at + 1 < argc) {
            skipTop = std::atoi(argv[++at]);
        } else if (std::strcmp(argv[at], "--rows") == 0 && at + 1 < argc) {
            bandRows = std::atoi(argv[++at]);
        } else if (std::strcmp(argv[at], "--timeout") == 0 && at + 1 < argc) {
            timeoutS = std::atof(argv[++at]);
        } else {
            std::fprintf(stderr,
                         "usage: bench_firstpixel [--skip-top PX] [--rows N] [--timeout S] -- "
                         "PROGRAM [ARG...]\n");
            return 2;
        }
    }
    if (at + 1 >= argc) {
        std::fprintf(stderr, "no program given\n");
        return 2;
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c) != 0) {
        std::fprintf(stderr, "cannot connect to the X server\n");
        return 2;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    std::set<xcb_window_t> before;
    for (xcb_window_t w : children(c, root)) {
        before.insert(w);
    }

    const double t0 = nowMs();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[at + 1], argv + at + 1);
        _exit(127);
    }
    double mappedMs = -1;
    double textMs = -1;
    long polls = 0;
    long imagePolls = 0;
    long text = 0;
    Found f;
    while (nowMs() - t0 < timeoutS * 1e3) {
        ++polls;
        if (f.window == 0) {
            f = mappedWindow(c, root, before);
            if (f.window != 0) {
                mappedMs = nowMs() - t0;
            }
            continue;
        }
        ++imagePolls;
        text = textPixels(c, f, skipTop, bandRows);
        if (text > 0) {
            textMs = nowMs() - t0;
            break;
        }
        if (text < 0) {
            f = {}; // gone again: look for it anew
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            break;
        }
    }
    kill(pid, SIGTERM);
    for (int i = 0; i < 200 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) {
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    xcb_disconnect(c);
    std::printf("{\"mapped_ms\": %.3f, \"text_ms\": %.3f, \"polls\": %ld, \"image_polls\": %ld, "
                "\"text_pixels\": %ld, "
                "\"width\": %d, \"height\": %d}\n",
                mappedMs, textMs, polls, imagePolls, text, f.width, f.height);
    return textMs >= 0 ? 0 : 1;
}
