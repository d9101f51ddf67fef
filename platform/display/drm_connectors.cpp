#include "drm_connectors.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "files/file_io.h"
#include "sysroot/system_root.h"

namespace vexa::display {
namespace {

namespace fs = std::filesystem;
using vexa::readRegularFile;
using vexa::WholeFile;

// "card12" -> 12; nothing for connector folders and other entries.
std::optional<unsigned long> cardNumber(const std::string& name) {
    // At most 8 digits pass, so std::stoul cannot overflow, and a bare "card" is refused before it
    // would hand stoul an empty string.
    if (name.size() <= 4 || name.compare(0, 4, "card") != 0 || name.size() > 12) {
        return std::nullopt;
    }
    for (size_t i = 4; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) {
            return std::nullopt;
        }
    }
    return std::stoul(name.substr(4));
}

// sysfs attributes are one page at most; an EDID with all its extension
// blocks fits 32 KiB. Anything longer, or not a regular file (a FIFO or a
// link to a device), is read as empty rather than waited for or read on.
constexpr std::size_t kMaxAttributeSize = 4096;
constexpr std::size_t kMaxEdidSize = 32 * 1024;

std::string readFirstLine(const fs::path& path) {
    const WholeFile file = readRegularFile(path.string(), kMaxAttributeSize);
    std::string line(file.bytes.begin(), file.bytes.end());
    line = line.substr(0, line.find('\n'));
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
        line.pop_back();
    }
    return line;
}

std::vector<std::uint8_t> readBytes(const fs::path& path) {
    return readRegularFile(path.string(), kMaxEdidSize).bytes;
}

// "card0-eDP-1" -> "eDP"; "card1-HDMI-A-2" -> "HDMI-A".
std::string connectorType(const std::string& dirName, const std::string& card) {
    std::string rest = dirName.substr(card.size() + 1);
    // Cuts at the last dash, because the type can contain a dash itself.
    const auto dash = rest.rfind('-');
    return dash == std::string::npos ? rest : rest.substr(0, dash);
}

// The connectors of `card` among the names of the DRM folder, in name order.
std::vector<DrmConnector> listConnectors(const fs::path& drm, const std::string& card,
                                         const std::vector<std::string>& names) {
    std::vector<DrmConnector> connectors;
    for (const std::string& name : names) {
        if (name.size() <= card.size() + 1 || name.compare(0, card.size() + 1, card + "-") != 0) {
            continue;
        }
        DrmConnector c;
        c.dirName = name;
        c.type = connectorType(name, card);
        c.connected = readFirstLine(drm / name / "status") == "connected";
        c.edid = readBytes(drm / name / "edid");
        connectors.push_back(std::move(c));
    }
    return connectors;
}

// The entries of the DRM folder in name order, listed once for the cards and
// their connectors alike.
std::vector<std::string> entryNames(const fs::path& drm) {
    std::vector<std::string> names;
    if (DIR* folder = ::opendir(drm.c_str())) {
        while (const dirent* entry = ::readdir(folder)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") {
                names.emplace_back(name);
            }
        }
        ::closedir(folder);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The last part of the target of the link at `path`; empty when it is not a
// link that can be read.
std::string linkTargetName(const fs::path& path) {
    char target[4096];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof target) {
        return {};
    }
    return fs::path(std::string(target, static_cast<std::size_t>(length))).filename().string();
}

// The alive DrmTreeLook's thread and, once taken, its listing. Not
// thread_local: this code also lives in modules loaded on first use, whose
// dynamic TLS the sanitizers' leak check cannot walk.
struct HeldListing {
    std::mutex mutex;
    bool alive = false;
    std::thread::id owner;
    std::optional<std::vector<DrmCard>> cards;
};

HeldListing& heldListing() {
    static HeldListing held;
    return held;
}

std::vector<DrmCard> readDrmCards();

}  // namespace

DrmTreeLook::DrmTreeLook() {
    HeldListing& held = heldListing();
    std::lock_guard<std::mutex> guard(held.mutex);
    if (!held.alive) {
        held.alive = true;
        held.owner = std::this_thread::get_id();
        held_ = true;
    }
}

DrmTreeLook::~DrmTreeLook() {
    if (held_) {
        HeldListing& held = heldListing();
        std::lock_guard<std::mutex> guard(held.mutex);
        held.alive = false;
        held.owner = {};
        held.cards.reset();
    }
}

std::vector<DrmCard> listDrmCards() {
    HeldListing& held = heldListing();
    std::unique_lock<std::mutex> guard(held.mutex);
    if (held.alive && held.owner == std::this_thread::get_id()) {
        if (!held.cards) {
            held.cards = readDrmCards();  // the look's first use takes the listing
        }
        return *held.cards;
    }
    guard.unlock();
    return readDrmCards();
}

namespace {

std::vector<DrmCard> readDrmCards() {
    const fs::path drm = underSystemRoot("/sys/class/drm");
    const std::vector<std::string> names = entryNames(drm);
    std::vector<std::pair<unsigned long, std::string>> numbered;
    for (const std::string& name : names) {
        if (const auto n = cardNumber(name)) {
            numbered.emplace_back(*n, name);
        }
    }
    std::sort(numbered.begin(), numbered.end());

    std::vector<DrmCard> cards;
    for (const auto& [number, name] : numbered) {
        DrmCard card;
        card.name = name;
        card.driver = linkTargetName(drm / name / "device" / "driver");
        card.connectors = listConnectors(drm, name, names);
        cards.push_back(std::move(card));
    }
    return cards;
}

}  // namespace

std::uint32_t videoOutputTechnology(const std::string& connectorType) {
    if (connectorType == "eDP") {
        return 11;
    }
    if (connectorType == "DSI") {
        return 0x80000000u;
    }
    if (connectorType == "LVDS") {
        return 6;
    }
    if (connectorType == "DP") {
        return 10;
    }
    if (connectorType == "HDMI-A") {
        return 5;
    }
    // A prefix match, so DVI-D, DVI-I and DVI-A share one value.
    if (connectorType.rfind("DVI-", 0) == 0) {
        return 4;
    }
    if (connectorType == "VGA") {
        return 0;
    }
    return 0xFFFFFFFFu;
}

bool isInternalPanelTechnology(std::uint32_t technology) {
    return technology == 0x80000000u || technology == 11 || technology == 13;
}

std::optional<DrmConnector> findInternalPanel() {
    for (auto& card : listDrmCards()) {
        for (auto& connector : card.connectors) {
            if (connector.connected &&
                isInternalPanelTechnology(videoOutputTechnology(connector.type))) {
                return std::move(connector);
            }
        }
    }
    return std::nullopt;
}

// Bytes 8 and 9 hold three 5-bit letters, with 1 for A, high bits first. The product code is
// stored low byte first, hence byte 11 is printed before byte 10. For 4D 10 1A 14 the letters are
// 19, 8 and 16, which gives SHP141A.
std::optional<std::string> edidPnpId(const std::vector<std::uint8_t>& edid) {
    if (edid.size() < 12) {
        return std::nullopt;
    }
    const unsigned b8 = edid[8], b9 = edid[9];
    // Three letters, four hexadecimal digits and the terminator fill this exactly.
    char id[8];
    std::snprintf(id, sizeof id, "%c%c%c%02X%02X", 0x40 + ((b8 >> 2) & 0x1F),
                  0x40 + (((b8 << 3) & 0x1F) | (b9 >> 5)), 0x40 + (b9 & 0x1F), edid[11], edid[10]);
    return id;
}

}  // namespace vexa::display
