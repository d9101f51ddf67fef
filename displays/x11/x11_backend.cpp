#include "x11_backend.h"

#include <X11/Xauth.h>
#include <poll.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "color_tables.h"

namespace vexa::displays {

namespace {

// A connected output with a CRTC lighting it.
struct FoundOutput {
    xcb_randr_output_t id = 0;
    std::string name;
    xcb_randr_crtc_t crtc = 0;
};

// When the server last changed its outputs and their CRTCs: while both
// stamps stay the same, every output keeps its CRTC and its connection.
struct ConfigurationStamps {
    xcb_timestamp_t set = 0;
    xcb_timestamp_t config = 0;
    bool operator==(const ConfigurationStamps&) const = default;
};

// The output a backend of this connection found for a panel, and the server's
// configuration when it was found.
struct PanelOutput {
    std::vector<std::uint8_t> panelEdid;
    FoundOutput output;
    std::uint16_t gammaSize = 0;
    ConfigurationStamps stamps;
};

// The server answers each request or reports its error through the request's
// own cookie, and a server that goes away only puts the connection in error:
// nothing here can end the process.
struct Connection {
    xcb_connection_t* xcb = nullptr;
    xcb_window_t root = 0;
    X11Display target;
    xcb_atom_t edidAtom = XCB_ATOM_NONE;
    std::optional<PanelOutput> found;

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        if (xcb != nullptr) {
            xcb_disconnect(xcb);
        }
    }
    bool lost() const { return xcb_connection_has_error(xcb) != 0; }
};

// A reply that xcb allocated, freed with free().
template <typename Reply>
using ReplyHandle = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
ReplyHandle<Reply> owned(Reply* reply) {
    return ReplyHandle<Reply>(reply, &std::free);
}

// The display number of ":0" or ":0.0"; empty for other forms.
std::string displayNumber(const std::string& name) {
    const auto colon = name.rfind(':');
    if (colon == std::string::npos) {
        return {};
    }
    // For "host:1.0" the colon is at 4 and the dot at 6, so one character from position 5 is
    // taken: "1". Without a dot the count becomes huge and substr stops at the end of the name.
    // Dots in the host part don't matter, as the search starts at the colon.
    return name.substr(colon + 1, name.find('.', colon) - colon - 1);
}

struct Cookie {
    std::string name;  // "MIT-MAGIC-COOKIE-1"
    std::string data;
};

// The MIT-MAGIC-COOKIE-1 of the display from the target's cookie file, for
// this connection alone. Read here rather than through $XAUTHORITY, which
// would change the environment of the whole process.
std::optional<Cookie> cookieFor(const X11Display& display) {
    if (display.xauthority.empty()) {
        return std::nullopt;
    }
    const int fd = ::open(display.xauthority.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat about;
    if (fd < 0) {
        return std::nullopt;
    }
    if (::fstat(fd, &about) != 0 || !S_ISREG(about.st_mode) ||
        (display.cookieOwner && about.st_uid != *display.cookieOwner)) {
        ::close(fd);
        return std::nullopt;
    }
    FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        ::close(fd);
        return std::nullopt;
    }
    const std::string number = displayNumber(display.name);
    std::optional<Cookie> cookie;
    while (Xauth* entry = XauReadAuth(file)) {
        const std::string entryNumber(entry->number, entry->number_length);
        const std::string entryName(entry->name, entry->name_length);
        if (entryNumber == number && entryName == "MIT-MAGIC-COOKIE-1") {
            cookie = Cookie{entryName, std::string(entry->data, entry->data_length)};
        }
        XauDisposeAuth(entry);
        if (cookie) {
            break;
        }
    }
    std::fclose(file);
    return cookie;
}

bool namedAsInternal(const std::string& name) {
    for (const char* prefix : {"eDP", "LVDS", "DSI"}) {
        // Looks for the prefix at position 0 only: "eDP-1" matches, "DP-1" does not.
        if (name.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

ConfigurationStamps stampsOf(const xcb_randr_get_screen_resources_current_reply_t& resources) {
    return {resources.timestamp, resources.config_timestamp};
}

// The outputs that are connected and lit, asked for all at once.
std::vector<FoundOutput> litOutputs(Connection& connection, ConfigurationStamps& stamps) {
    std::vector<FoundOutput> lit;
    const auto resources = owned(xcb_randr_get_screen_resources_current_reply(
        connection.xcb, xcb_randr_get_screen_resources_current(connection.xcb, connection.root),
        nullptr));
    if (!resources) {
        return lit;
    }
    stamps = stampsOf(*resources);
    const xcb_randr_output_t* outputs =
        xcb_randr_get_screen_resources_current_outputs(resources.get());
    const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    std::vector<xcb_randr_get_output_info_cookie_t> asked;
    for (int i = 0; i < count; ++i) {
        asked.push_back(
            xcb_randr_get_output_info(connection.xcb, outputs[i], resources->config_timestamp));
    }
    for (int i = 0; i < count; ++i) {
        const auto info = owned(xcb_randr_get_output_info_reply(connection.xcb, asked[i], nullptr));
        if (info && info->connection == XCB_RANDR_CONNECTION_CONNECTED && info->crtc != 0) {
            const auto* name =
                reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get()));
            lit.push_back({outputs[i],
                           std::string(name, xcb_randr_get_output_info_name_length(info.get())),
                           info->crtc});
        }
    }
    return lit;
}

// Asks for an output's EDID property: at most 1024 units of 4 bytes, any
// EDID with its extension blocks.
xcb_randr_get_output_property_cookie_t askEdid(Connection& connection, xcb_randr_output_t output) {
    return xcb_randr_get_output_property(connection.xcb, output, connection.edidAtom,
                                         XCB_GET_PROPERTY_TYPE_ANY, 0, 1024, 0, 0);
}

// The EDID asked for with askEdid; empty where the output has none.
std::vector<std::uint8_t> edidReply(Connection& connection,
                                    xcb_randr_get_output_property_cookie_t asked) {
    const auto property =
        owned(xcb_randr_get_output_property_reply(connection.xcb, asked, nullptr));
    std::vector<std::uint8_t> edid;
    if (property && property->type == XCB_ATOM_INTEGER && property->format == 8) {
        const std::uint8_t* data = xcb_randr_get_output_property_data(property.get());
        edid.assign(data, data + xcb_randr_get_output_property_data_length(property.get()));
    }
    return edid;
}

// The EDID property of each output, asked for all at once.
std::vector<std::vector<std::uint8_t>> edidsOf(Connection& connection,
                                               const std::vector<FoundOutput>& outputs) {
    std::vector<xcb_randr_get_output_property_cookie_t> asked;
    for (const FoundOutput& output : outputs) {
        asked.push_back(askEdid(connection, output.id));
    }
    std::vector<std::vector<std::uint8_t>> edids;
    for (const auto& cookie : asked) {
        edids.push_back(edidReply(connection, cookie));
    }
    return edids;
}

// The EDID atom, asked for together with the outputs; none when the server
// does not know it (it does once any output has an EDID).
xcb_atom_t edidAtomOf(Connection& connection, xcb_intern_atom_cookie_t asked) {
    const auto atom = owned(xcb_intern_atom_reply(connection.xcb, asked, nullptr));
    return atom ? atom->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// EDID match first, then the internal output names; connected and lit only.
std::optional<FoundOutput> findPanelOutput(Connection& connection,
                                           const std::vector<std::uint8_t>& panelEdid,
                                           ConfigurationStamps& stamps) {
    static constexpr char kEdid[] = "EDID";
    std::optional<xcb_intern_atom_cookie_t> atomAsked;
    if (connection.edidAtom == XCB_ATOM_NONE) {
        atomAsked = xcb_intern_atom(connection.xcb, 1, sizeof kEdid - 1, kEdid);
    }
    const auto outputs = litOutputs(connection, stamps);
    if (atomAsked) {
        connection.edidAtom = edidAtomOf(connection, *atomAsked);
    }
    if (!panelEdid.empty() && connection.edidAtom != XCB_ATOM_NONE) {
        const auto edids = edidsOf(connection, outputs);
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            if (edids[i] == panelEdid) {
                return outputs[i];
            }
        }
    }
    for (const FoundOutput& output : outputs) {
        if (namedAsInternal(output.name)) {
            return output;
        }
    }
    return std::nullopt;
}

// The gamma size of the output's CRTC; none when the server gives none.
std::optional<std::uint16_t> gammaSizeReply(Connection& connection,
                                            xcb_randr_get_crtc_gamma_size_cookie_t asked) {
    const auto size = owned(xcb_randr_get_crtc_gamma_size_reply(connection.xcb, asked, nullptr));
    return size ? std::optional<std::uint16_t>(size->size) : std::nullopt;
}

// The panel's output as the previous backend of this connection found it,
// when it still is: the server's configuration has not changed since (so the
// output is still connected and lit on the same CRTC), and the output still
// carries the panel's EDID (an output found by its name alone is searched
// for again). One round trip instead of a new search.
std::optional<PanelOutput> stillShowingThePanel(Connection& connection,
                                                const std::vector<std::uint8_t>& panelEdid) {
    if (!connection.found || connection.found->panelEdid != panelEdid) {
        return std::nullopt;
    }
    const PanelOutput& found = *connection.found;
    const auto resourcesAsked =
        xcb_randr_get_screen_resources_current(connection.xcb, connection.root);
    const auto sizeAsked = xcb_randr_get_crtc_gamma_size(connection.xcb, found.output.crtc);
    std::optional<xcb_randr_get_output_property_cookie_t> edidAsked;
    if (!panelEdid.empty() && connection.edidAtom != XCB_ATOM_NONE) {
        edidAsked = askEdid(connection, found.output.id);
    }
    const auto resources = owned(
        xcb_randr_get_screen_resources_current_reply(connection.xcb, resourcesAsked, nullptr));
    const auto size = gammaSizeReply(connection, sizeAsked);
    const bool sameEdid = !edidAsked || edidReply(connection, *edidAsked) == panelEdid;
    if (!resources || stampsOf(*resources) != found.stamps || size != found.gammaSize ||
        !sameEdid) {
        return std::nullopt;
    }
    return found;
}

// The output that shows the panel, searched among all outputs; null with
// `error` set.
std::optional<PanelOutput> searchPanelOutput(Connection& connection,
                                             const std::vector<std::uint8_t>& panelEdid,
                                             std::string& error) {
    PanelOutput found{panelEdid, {}, 0, {}};
    auto output = findPanelOutput(connection, panelEdid, found.stamps);
    if (!output) {
        error =
            "no output of the X display " + connection.target.name + " shows the internal panel";
        return std::nullopt;
    }
    const auto size =
        gammaSizeReply(connection, xcb_randr_get_crtc_gamma_size(connection.xcb, output->crtc));
    if (!size || !isUsableTableSize(*size)) {
        error = "the output " + output->name + " reports a gamma size of " +
                (size ? std::to_string(*size) : std::string("nothing"));
        return std::nullopt;
    }
    found.output = std::move(*output);
    found.gammaSize = *size;
    return found;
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
        if (!kept || kept->lost() || !sameTarget(kept->target, target)) {
            return nullptr;
        }
        pollfd socket{xcb_get_file_descriptor(kept->xcb), POLLIN, 0};
        if (::poll(&socket, 1, 0) != 0) {
            return nullptr;
        }
        return kept;
    }

    void keep(std::shared_ptr<Connection> connection) {
        if (connection->lost()) {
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
        const auto size = static_cast<std::uint16_t>(gammaSize_);
        const auto refused = owned(xcb_request_check(
            connection_->xcb, xcb_randr_set_crtc_gamma_checked(
                                  connection_->xcb, output_.crtc, size, request.gamma->red.data(),
                                  request.gamma->green.data(), request.gamma->blue.data())));
        if (refused || connection_->lost()) {
            return Outcome::failure("the X server refused the gamma table of " + output_.name);
        }
        return Outcome::success();
    }

    std::optional<ColorState> readBack(std::string& error) override {
        const auto gamma = owned(xcb_randr_get_crtc_gamma_reply(
            connection_->xcb, xcb_randr_get_crtc_gamma(connection_->xcb, output_.crtc), nullptr));
        if (!gamma || gamma->size != gammaSize_ ||
            xcb_randr_get_crtc_gamma_red_length(gamma.get()) != gamma->size) {
            error = "the X server did not return the gamma table of " + output_.name;
            return std::nullopt;
        }
        const std::uint16_t* red = xcb_randr_get_crtc_gamma_red(gamma.get());
        const std::uint16_t* green = xcb_randr_get_crtc_gamma_green(gamma.get());
        const std::uint16_t* blue = xcb_randr_get_crtc_gamma_blue(gamma.get());
        ColorState state;
        state.gamma.red.assign(red, red + gamma->size);
        state.gamma.green.assign(green, green + gamma->size);
        state.gamma.blue.assign(blue, blue + gamma->size);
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
    int screen = 0;
    if (auto cookie = cookieFor(target)) {
        xcb_auth_info_t auth{static_cast<int>(cookie->name.size()), cookie->name.data(),
                             static_cast<int>(cookie->data.size()), cookie->data.data()};
        connection->xcb =
            xcb_connect_to_display_with_auth_info(target.name.c_str(), &auth, &screen);
    } else {
        connection->xcb = xcb_connect(target.name.c_str(), &screen);
    }
    if (connection->lost()) {
        error = "the X display " + target.name + " refused the connection";
        return nullptr;
    }
    xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(connection->xcb));
    for (int i = 0; i < screen && roots.rem > 0; ++i) {
        xcb_screen_next(&roots);
    }
    const xcb_query_extension_reply_t* randr =
        xcb_get_extension_data(connection->xcb, &xcb_randr_id);
    if (roots.rem == 0 || randr == nullptr || !randr->present) {
        error = "the X display " + target.name + " has no RandR 1.2";
        return nullptr;
    }
    connection->root = roots.data->root;
    const auto version = owned(xcb_randr_query_version_reply(
        connection->xcb, xcb_randr_query_version(connection->xcb, 1, 2), nullptr));
    if (!version || (version->major_version == 1 && version->minor_version < 2)) {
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
    auto found = stillShowingThePanel(*connection, panelEdid);
    if (!found) {
        connection->found.reset();
        found = searchPanelOutput(*connection, panelEdid, error);
    }
    if (!found) {
        return nullptr;
    }
    connection->found = found;
    return std::make_unique<X11Backend>(std::move(connection), std::move(found->output),
                                        static_cast<std::size_t>(found->gammaSize));
}

}  // namespace vexa::displays
