#include "desktop_profile.h"

#include <lcms2.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "color_tables.h"
#include "files/atomic_file.h"
#include "files/file_io.h"
#include "icc_profile.h"
#include "last_loaded.h"
#include "sysroot/system_root.h"
#include "text/hex_text.h"

namespace vexa::displays {

namespace {

constexpr const char* kFilePrefix = "vexa-panel-";
// 2026-01-01 00:00:00 UTC: a fixed date keeps the profile ID a function of
// the content alone.
constexpr std::time_t kCreated = 1767225600;
// What the EDID does not say; colour-managed programs use the lumi tag only
// for absolute intent.
constexpr float kLuminance = 250.0f;

struct Chromaticity {
    double x, y;
};

// EDID bytes 25..34: ten-bit CIE x, y of red, green, blue and white.
std::array<Chromaticity, 4> edidChromaticities(const std::vector<std::uint8_t>& edid) {
    auto value = [&](int high, int low, int shift) {
        return ((edid[high] << 2) | ((edid[low] >> shift) & 3)) / 1024.0;
    };
    return {{{value(27, 25, 6), value(28, 25, 4)},
             {value(29, 25, 2), value(30, 25, 0)},
             {value(31, 26, 6), value(32, 26, 4)},
             {value(33, 26, 2), value(34, 26, 0)}}};
}

bool plausible(const std::array<Chromaticity, 4>& c) {
    for (const auto& p : c) {
        if (p.x <= 0 || p.y <= 0.01 || p.x + p.y >= 1) {
            return false;
        }
    }
    return true;
}

// XYZ of the primaries scaled so that they add up to the white at `luminance`.
vexhue::AbsolutePrimaries primariesOf(const std::vector<std::uint8_t>& edid) {
    // sRGB's when the EDID has none.
    std::array<Chromaticity, 4> c = {{{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, {0.3127, 0.3290}}};
    if (edid.size() >= 35 && plausible(edidChromaticities(edid))) {
        c = edidChromaticities(edid);
    }
    vexhue::AbsolutePrimaries primaries{};
    const double wX = c[3].x / c[3].y, wZ = (1 - c[3].x - c[3].y) / c[3].y;
    double m[3][3];
    for (int i = 0; i < 3; ++i) {
        m[0][i] = c[i].x / c[i].y;
        m[1][i] = 1.0;
        m[2][i] = (1 - c[i].x - c[i].y) / c[i].y;
    }
    // Solve m · s = white for the scale of each primary (Cramer's rule).
    auto det = [](double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
               a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double whiteXyz[3] = {wX, 1.0, wZ};
    const double d = det(m);
    double s[3];
    for (int col = 0; col < 3; ++col) {
        double k[3][3];
        std::memcpy(k, m, sizeof k);
        for (int row = 0; row < 3; ++row) {
            k[row][col] = whiteXyz[row];
        }
        s[col] = det(k) / d;
    }
    vexhue::Xyz* out[3] = {&primaries.red, &primaries.green, &primaries.blue};
    for (int i = 0; i < 3; ++i) {
        for (int row = 0; row < 3; ++row) {
            (*out[i])[row] = static_cast<float>(m[row][i] * s[i] * kLuminance);
        }
    }
    for (int row = 0; row < 3; ++row) {
        primaries.white[row] = static_cast<float>(whiteXyz[row] * kLuminance);
    }
    return primaries;
}

// EDID byte 23: the display's gamma × 100 − 100; 0xFF means "not given".
float edidGamma(const std::vector<std::uint8_t>& edid) {
    return edid.size() > 23 && edid[23] != 0xFF ? (edid[23] + 100) / 100.0f : 2.2f;
}

// The colord id and the file name from the profile ID in the header.
void nameFromHeader(DesktopProfile& profile) {
    if (profile.bytes.size() >= 100) {
        const std::string id = lowercaseHex(std::span(profile.bytes).subspan(84, 16));
        profile.id = "icc-" + id;
        profile.path = desktopProfileFolder() + "/" + kFilePrefix + id + ".icc";
    }
}

}  // namespace

std::string desktopProfileFolder() {
    return underSystemRoot("/var/lib/vexa/desktop-profiles");
}

bool isOwnProfileFile(const std::string& filename) {
    const std::filesystem::path path(filename);
    return path.parent_path() == std::filesystem::path(desktopProfileFolder()) &&
           path.filename().string().rfind(kFilePrefix, 0) == 0;
}

DesktopProfile desktopProfile(const DesktopPanel& panel, const GammaRamp& ramp) {
    const GammaRamp sized = resampleRamp(ramp, kVcgtSize);
    vexhue::VideoCardGamma vcgt{};
    for (std::size_t i = 0; i < kVcgtSize; ++i) {
        vcgt[i] = sized.red[i];
        vcgt[kVcgtSize + i] = sized.green[i];
        vcgt[2 * kVcgtSize + i] = sized.blue[i];
    }
    const float gamma = edidGamma(panel.edid);
    DesktopProfile profile;
    profile.bytes = vexhue::buildIccProfile("Vexa panel calibration (" + panel.connector + ")",
                                            VEXA_ICC_COPYRIGHT, primariesOf(panel.edid),
                                            {gamma, gamma, gamma}, kCreated, &vcgt);
    nameFromHeader(profile);
    return profile;
}

std::optional<DesktopProfile> lastStoredDesktopProfile() {
    std::error_code ec;
    std::filesystem::path newest;
    std::filesystem::file_time_type newestTime{};
    for (const auto& entry : std::filesystem::directory_iterator(desktopProfileFolder(), ec)) {
        const auto time = entry.last_write_time(ec);
        if (!ec && isOwnProfileFile(entry.path().string()) &&
            (newest.empty() || time > newestTime)) {
            newest = entry.path();
            newestTime = time;
        }
    }
    if (newest.empty()) {
        return std::nullopt;
    }
    constexpr std::size_t kLargest = 1 << 20;
    WholeFile file = readRegularFile(newest.string(), kLargest);
    if (!file.ok()) {
        return std::nullopt;
    }
    DesktopProfile profile;
    profile.bytes = std::move(file.bytes);
    nameFromHeader(profile);
    return profile.path == newest.string() ? std::optional(std::move(profile)) : std::nullopt;
}

namespace {

// Whether two gamma tables differ by more than one 8-bit step anywhere,
// compared at the vcgt's size (a direct output may have another).
bool differVisibly(const GammaRamp& a, const GammaRamp& b) {
    constexpr int kStep = 65535 / 255;
    const GammaRamp x = resampleRamp(a, kVcgtSize), y = resampleRamp(b, kVcgtSize);
    const std::vector<std::uint16_t>* left[] = {&x.red, &x.green, &x.blue};
    const std::vector<std::uint16_t>* right[] = {&y.red, &y.green, &y.blue};
    for (int c = 0; c < 3; ++c) {
        for (std::size_t i = 0; i < kVcgtSize; ++i) {
            if (std::abs(int((*left[c])[i]) - int((*right[c])[i])) > kStep) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

std::optional<DesktopProfile> newestDesktopCorrection(const DesktopPanel& panel) {
    auto published = lastStoredDesktopProfile();
    const auto loaded = readLastLoaded();
    if (!loaded || loaded->state.gamma.red.empty()) {
        return published;
    }
    if (published) {
        std::error_code ec;
        const auto written = std::filesystem::last_write_time(published->path, ec);
        const auto vcgt = readProfileVcgt(published->path);
        // A publication records what it loaded after writing its profile.
        if (ec || loaded->recorded < written || !vcgt ||
            !differVisibly(*vcgt, loaded->state.gamma)) {
            return published;
        }
    }
    return desktopProfile(panel, loaded->state.gamma);
}

bool storeDesktopProfile(const DesktopProfile& profile, std::string& why) {
    if (profile.bytes.empty()) {
        why = "the profile could not be built";
        return false;
    }
    const std::filesystem::path folder = desktopProfileFolder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The session user's compositor reads the file itself.
    if (ec || ::chmod(folder.c_str(), 0755) != 0) {
        why = "cannot make the folder " + folder.string() + ": " +
              (ec ? ec.message() : std::strerror(errno));
        return false;
    }
    // Not flushed to disk: colord forgets the profile when it stops, so after
    // a crash nothing reads this file before the next publication writes it
    // again; the rename still keeps a running reader from half a profile.
    if (!replaceFileAtomically(profile.path, profile.bytes, 0644, Durability::unsynced)) {
        why = "cannot write " + profile.path;
        return false;
    }
    return true;
}

void removeOtherProfileFiles(const std::string& keep) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(desktopProfileFolder(), ec)) {
        if (entry.path() != keep && isOwnProfileFile(entry.path().string())) {
            std::filesystem::remove(entry.path(), ec);
        }
    }
}

std::optional<GammaRamp> readProfileVcgt(const std::string& path) {
    cmsHPROFILE profile = cmsOpenProfileFromFile(path.c_str(), "r");
    if (profile == nullptr) {
        return std::nullopt;
    }
    std::optional<GammaRamp> ramp;
    if (const auto* curves = static_cast<cmsToneCurve**>(cmsReadTag(profile, cmsSigVcgtTag))) {
        ramp = GammaRamp{};
        std::vector<std::uint16_t>* channels[] = {&ramp->red, &ramp->green, &ramp->blue};
        for (int c = 0; c < 3; ++c) {
            for (std::size_t i = 0; i < kVcgtSize; ++i) {
                channels[c]->push_back(cmsEvalToneCurve16(
                    curves[c], static_cast<cmsUInt16Number>(i * 65535 / (kVcgtSize - 1))));
            }
        }
    }
    cmsCloseProfile(profile);
    return ramp;
}

}  // namespace vexa::displays
