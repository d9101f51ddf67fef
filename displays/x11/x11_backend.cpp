#include "x11_backend.h"

#include <X11/Xatom.h>
#include <X11/Xauth.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "color_tables.h"

namespace vexa::displays {

namespace {

// Xlib reports protocol errors through one process-wide handler: record the
// last one instead of letting the default handler end the process.
std::mutex errorLock;
int lastErrorCode = 0;

int recordError(Display*, XErrorEvent* event) {
    lastErrorCode = event->error_code;
    return 0;
}

// A server that goes away mid-call must not end the process (Xlib's default
// exit handler would): the connection is marked lost and every later
// request on it fails. The connection closes the display it owns, and so
// outlives it, as closing may still report a lost connection.
struct Connection {
    Display* display = nullptr;
    bool lost = false;
    X11Display target;

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        if (display != nullptr) {
            XCloseDisplay(display);
        }
    }
};

void markLost(Display*, void* connection) {
    static_cast<Connection*>(connection)->lost = true;
}

// Xlib's default I/O error handler ends the process before the connection's
// exit handler is reached; this one leaves the decision to that handler.
int ignoreIoError(Display*) {
    return 0;
}

// Runs `request` and tells whether the server refused it or went away.
// With `waitForServer` it waits until the server has handled a request that
// has no reply; a request with a reply has its error reported before the
// reply. Every earlier request on the connection was answered, so no
// earlier error can arrive here.
template <typename Request>
bool failsOnServer(Connection& connection, Request request, bool waitForServer) {
    if (connection.lost) {
        return true;
    }
    std::lock_guard<std::mutex> guard(errorLock);
    lastErrorCode = 0;
    XErrorHandler previous = XSetErrorHandler(recordError);
    request();
    if (waitForServer) {
        XSync(connection.display, False);
    }
    XSetErrorHandler(previous);
    return lastErrorCode != 0 || connection.lost;
}

bool sameTarget(const X11Display& a, const X11Display& b) {
    return a.name == b.name && a.xauthority == b.xauthority && a.cookieOwner == b.cookieOwner;
}

// The connection of the last backend, kept for the next one of this process
// to the same display: the graphics adapter makes a control object for each
// step of one colour change, and each would otherwise connect and set up
// again. Taken only while the server has sent nothing and not hung up: no
// events are selected, so anything to read means it is closing.
class IdleConnection {
  public:
    std::shared_ptr<Connection> take(const X11Display& target) {
        std::lock_guard<std::mutex> guard(lock_);
        std::shared_ptr<Connection> kept = std::move(kept_);
        if (!kept || kept->lost || !sameTarget(kept->target, target)) {
            return nullptr;
        }
        pollfd socket{ConnectionNumber(kept->display), POLLIN, 0};
        if (::poll(&socket, 1, 0) != 0 || XEventsQueued(kept->display, QueuedAlready) != 0) {
            return nullptr;
        }
        return kept;
    }

    void keep(std::shared_ptr<Connection> connection) {
        if (connection->lost) {
            return;
        }
        std::lock_guard<std::mutex> guard(lock_);
        kept_ = std::move(connection);
    }

  private:
    std::mutex lock_;
    std::shared_ptr<Connection> kept_;
};

IdleConnection idleConnection;

// The display number of ":0" or ":0.0"; empty for other forms.
std::string displayNumber(const std::string& name) {
    const auto colon = name.rfind(':');
    if (colon == std::string::npos) {
        return {};
    }
    return name.substr(colon + 1, name.find('.', colon) - colon - 1);
}

// The MIT-MAGIC-COOKIE-1 of the display from a cookie file, for the next
// connection. Read here rather than through $XAUTHORITY, which would change
// the environment of the whole process.
void useCookieFrom(const X11Display& display) {
    if (display.xauthority.empty()) {
        return;
    }
    const int fd = ::open(display.xauthority.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat about;
    if (fd < 0) {
        return;
    }
    if (::fstat(fd, &about) != 0 || !S_ISREG(about.st_mode) ||
        (display.cookieOwner && about.st_uid != *display.cookieOwner)) {
        ::close(fd);
        return;
    }
    FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        ::close(fd);
        return;
    }
    const std::string number = displayNumber(display.name);
    while (Xauth* entry = XauReadAuth(file)) {
        const std::string entryNumber(entry->number, entry->number_length);
        const std::string entryName(entry->name, entry->name_length);
        const bool match = entryNumber == number && entryName == "MIT-MAGIC-COOKIE-1";
        if (match) {
            XSetAuthorization(entry->name, entry->name_length, entry->data, entry->data_length);
        }
        XauDisposeAuth(entry);
        if (match) {
            break;
        }
    }
    std::fclose(file);
}

std::vector<std::uint8_t> edidOf(Display* display, RROutput output) {
    const Atom edidAtom = XInternAtom(display, RR_PROPERTY_RANDR_EDID, True);
    if (edidAtom == None) {
        return {};
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<std::uint8_t> edid;
    if (XRRGetOutputProperty(display, output, edidAtom, 0, 1024, False, False, AnyPropertyType,
                             &type, &format, &count, &after, &data) == Success &&
        type == XA_INTEGER && format == 8 && data != nullptr) {
        edid.assign(data, data + count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return edid;
}

bool namedAsInternal(const std::string& name) {
    for (const char* prefix : {"eDP", "LVDS", "DSI"}) {
        if (name.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

struct FoundOutput {
    std::string name;
    RRCrtc crtc = 0;
};

// EDID match first, then the internal output names; connected and lit only.
std::optional<FoundOutput> findPanelOutput(Display* display,
                                           const std::vector<std::uint8_t>& panelEdid) {
    XRRScreenResources* resources =
        XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
    if (resources == nullptr) {
        return std::nullopt;
    }
    std::optional<FoundOutput> byEdid, byName;
    for (int i = 0; i < resources->noutput && !byEdid; ++i) {
        XRROutputInfo* info = XRRGetOutputInfo(display, resources, resources->outputs[i]);
        if (info == nullptr) {
            continue;
        }
        if (info->connection == RR_Connected && info->crtc != 0) {
            const FoundOutput found{std::string(info->name, info->nameLen), info->crtc};
            if (!panelEdid.empty() && edidOf(display, resources->outputs[i]) == panelEdid) {
                byEdid = found;
            } else if (!byName && namedAsInternal(found.name)) {
                byName = found;
            }
        }
        XRRFreeOutputInfo(info);
    }
    XRRFreeScreenResources(resources);
    return byEdid ? byEdid : byName;
}

class X11Backend final : public DisplayColorBackend {
  public:
    X11Backend(std::shared_ptr<Connection> connection, FoundOutput output, std::size_t gammaSize)
        : connection_(std::move(connection)), output_(std::move(output)), gammaSize_(gammaSize) {}
    ~X11Backend() override { idleConnection.keep(std::move(connection_)); }
    X11Backend(const X11Backend&) = delete;
    X11Backend& operator=(const X11Backend&) = delete;

    std::string name() const override { return "x11"; }
    std::string outputName() const override { return output_.name; }
    Capabilities capabilities() const override { return {gammaSize_, 0, false}; }

    Outcome load(const ColorLoad& request) override {
        if (const auto mismatch = mismatchOf(request, capabilities())) {
            return Outcome::failure(*mismatch);
        }
        if (!request.gamma) {
            return Outcome::success();  // nothing this output holds changes
        }
        XRRCrtcGamma* gamma = XRRAllocGamma(static_cast<int>(gammaSize_));
        if (gamma == nullptr) {
            return Outcome::failure("out of memory");
        }
        std::copy(request.gamma->red.begin(), request.gamma->red.end(), gamma->red);
        std::copy(request.gamma->green.begin(), request.gamma->green.end(), gamma->green);
        std::copy(request.gamma->blue.begin(), request.gamma->blue.end(), gamma->blue);
        const bool failed = failsOnServer(
            *connection_, [&] { XRRSetCrtcGamma(connection_->display, output_.crtc, gamma); },
            true);
        XRRFreeGamma(gamma);
        if (failed) {
            return Outcome::failure("the X server refused the gamma table of " + output_.name);
        }
        return Outcome::success();
    }

    std::optional<ColorState> readBack(std::string& error) override {
        XRRCrtcGamma* gamma = nullptr;
        const bool failed = failsOnServer(
            *connection_, [&] { gamma = XRRGetCrtcGamma(connection_->display, output_.crtc); },
            false);
        if (failed || gamma == nullptr || static_cast<std::size_t>(gamma->size) != gammaSize_) {
            if (gamma != nullptr) {
                XRRFreeGamma(gamma);
            }
            error = "the X server did not return the gamma table of " + output_.name;
            return std::nullopt;
        }
        ColorState state;
        state.gamma.red.assign(gamma->red, gamma->red + gamma->size);
        state.gamma.green.assign(gamma->green, gamma->green + gamma->size);
        state.gamma.blue.assign(gamma->blue, gamma->blue + gamma->size);
        XRRFreeGamma(gamma);
        return state;
    }

  private:
    std::shared_ptr<Connection> connection_;
    FoundOutput output_;
    std::size_t gammaSize_;
};

// A new connection to the display, with RandR 1.2; null with `error` set.
std::shared_ptr<Connection> connect(const X11Display& target, std::string& error) {
    auto connection = std::make_shared<Connection>();
    connection->target = target;
    useCookieFrom(target);
    connection->display = XOpenDisplay(target.name.c_str());
    // The cookie is only for this connection: later ones choose their own.
    XSetAuthorization(nullptr, 0, nullptr, 0);
    if (connection->display == nullptr) {
        error = "the X display " + target.name + " refused the connection";
        return nullptr;
    }
    static std::once_flag ioHandlerSet;
    std::call_once(ioHandlerSet, [] { XSetIOErrorHandler(ignoreIoError); });
    XSetIOErrorExitHandler(connection->display, markLost, connection.get());
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(connection->display, &eventBase, &errorBase) ||
        !XRRQueryVersion(connection->display, &major, &minor) || (major == 1 && minor < 2)) {
        error = "the X display " + target.name + " has no RandR 1.2";
        return nullptr;
    }
    return connection;
}

}  // namespace

std::unique_ptr<DisplayColorBackend> openX11Backend(const X11Display& target,
                                                    const std::vector<std::uint8_t>& panelEdid,
                                                    std::string& error) {
    std::shared_ptr<Connection> connection = idleConnection.take(target);
    if (!connection) {
        connection = connect(target, error);
    }
    if (!connection) {
        return nullptr;
    }
    auto output = findPanelOutput(connection->display, panelEdid);
    if (!output) {
        error = "no output of the X display " + target.name + " shows the internal panel";
        return nullptr;
    }
    const int size = XRRGetCrtcGammaSize(connection->display, output->crtc);
    if (size < 0 || !isUsableTableSize(static_cast<std::size_t>(size))) {
        error = "the output " + output->name + " reports a gamma size of " + std::to_string(size);
        return nullptr;
    }
    return std::make_unique<X11Backend>(std::move(connection), std::move(*output),
                                        static_cast<std::size_t>(size));
}

}  // namespace vexa::displays
