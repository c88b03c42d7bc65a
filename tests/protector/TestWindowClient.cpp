// A small X client for the window tests: opens windows with the given class,
// title and geometry, says their ids on stdout once they are mapped, and
// closes a window when asked with WM_DELETE_WINDOW (unless told to refuse
// such requests). Ends when its last window is gone or the display is lost.
//
//   horalis_test_window --class INSTANCE,CLASS --title TEXT [--count N]
//                       [--geometry WxH+X+Y] [--no-delete] [--ready FILE]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

// Returns 2 when no display can be opened and 0 once the last window has been destroyed; options
// are read left to right, so a repeated option keeps its last value.
int main(int argc, char** argv) {
    std::string instance = "testwin";
    std::string className = "TestWin";
    std::string title = "Test Window";
    std::string readyFile;
    int count = 1;
    int width = 320;
    int height = 200;
    int x = 10;
    int y = 10;
    bool takesDelete = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // When a value option is the last argument, next is empty and that empty text becomes its
        // value.
        const std::string next = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--class") {
            const auto comma = next.find(',');
            instance = next.substr(0, comma);
            // With a comma, "--class a,b" gives instance "a" and class "b"; without one, substr(0,
            // npos) takes the whole text, so "--class notes" sets both to "notes".
            className = comma == std::string::npos ? next : next.substr(comma + 1);
            ++i;
        } else if (arg == "--title") {
            title = next;
            ++i;
        } else if (arg == "--count") {
            count = std::stoi(next);
            ++i;
        } else if (arg == "--geometry") {
            // sscanf fills the fields in order and stops at the first mismatch, so "640x480" sets
            // only width and height and leaves x and y at 10.
            std::sscanf(next.c_str(), "%dx%d+%d+%d", &width, &height, &x, &y);
            ++i;
        } else if (arg == "--ready") {
            readyFile = next;
            ++i;
        } else if (arg == "--no-delete") {
            // A flag with no value, so i is not advanced past the next argument.
            takesDelete = false;
        }
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return 2;
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom netPid = XInternAtom(display, "_NET_WM_PID", False);
    // open decides when the loop ends; order keeps creation order for the READY line, which the
    // set, ordered by id, would not.
    std::set<Window> open;
    std::vector<Window> order;
    for (int n = 0; n < count; ++n) {
        // Each window is shifted 30 pixels right and down from the one before: with the defaults
        // the third sits at 70,70.
        const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), x + 30 * n,
                                                  y + 30 * n, width, height, 0, 0, 0xFFFFFF);
        XClassHint hint;
        // XClassHint takes non-const char pointers, so the hint points into the strings' own
        // buffers, which outlive the call.
        hint.res_name = instance.data();
        hint.res_class = className.data();
        XSetClassHint(display, window, &hint);
        // With more than one window the titles are numbered from 1, e.g. "Test Window 2".
        const std::string text = count > 1 ? title + " " + std::to_string(n + 1) : title;
        XStoreName(display, window, text.c_str());
        // The same title as UTF8_STRING in _NET_WM_NAME, so readers of either name property see
        // it.
        XChangeProperty(display, window, netName, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
        // Xlib takes format-32 property data as C longs, hence unsigned long rather than pid_t.
        const unsigned long pid = static_cast<unsigned long>(getpid());
        XChangeProperty(display, window, netPid, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
        if (takesDelete) {
            Atom protocols[] = {deleteWindow};
            XSetWMProtocols(display, window, protocols, 1);
        }
        // StructureNotifyMask is what delivers the MapNotify events the READY line waits for.
        XSelectInput(display, window, StructureNotifyMask);
        XMapWindow(display, window);
        open.insert(window);
        order.push_back(window);
    }
    std::set<Window> waitingForMap = open;
    while (!open.empty()) {
        XEvent event;
        XNextEvent(display, &event);
        // erase returns 1 only the first time a waiting window maps, so READY is printed once even
        // if a window is mapped again later.
        if (event.type == MapNotify && waitingForMap.erase(event.xmap.window) == 1 &&
            waitingForMap.empty()) {
            std::string ids;
            for (const Window window : order)
                ids += std::to_string(window) + " ";
            std::printf("READY %s\n", ids.c_str());
            std::fflush(stdout);
            if (!readyFile.empty()) {
                // Written to a side file and renamed into place, so a reader polling for the ready
                // file never sees it half written.
                std::ofstream(readyFile + ".tmp") << ids << "\n";
                std::rename((readyFile + ".tmp").c_str(), readyFile.c_str());
            }
        } else if (event.type == ClientMessage &&
                   static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow) {
            // Any ClientMessage whose first data word is WM_DELETE_WINDOW counts as a close
            // request; the message type is not compared.
            std::printf("DELETE %lu\n", event.xclient.window);
            std::fflush(stdout);
            XDestroyWindow(display, event.xclient.window);
            open.erase(event.xclient.window);
            // Sends the destroy request at once, since no further XNextEvent call follows once
            // open is empty.
            XFlush(display);
        }
    }
    XCloseDisplay(display);
    return 0;
}
