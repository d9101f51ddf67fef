/*
 * Loads and reads back the colour state of one CRTC through the kernel's DRM interface. Opening
 * takes DRM master, finds the CRTC behind the connector and settles on one of two paths for the
 * life of the backend: atomic commits of property blobs, or the legacy gamma call. A load is
 * checked against the capabilities first, and on the atomic path it is tested by the kernel before
 * it is applied. The backend holds the device descriptor and DRM master until it is destroyed.
 */
#include "drm_backend.h"

#include <fcntl.h>
#include <unistd.h>
#include <xf86drm.h>
#include <xf86drmMode.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "color_tables.h"

namespace vexa::displays {

namespace {

std::string errnoText(int error) {
    return std::strerror(error);
}

// The CRTC colour properties by name, with their ids and current values.
struct CrtcProperty {
    std::uint32_t id = 0;
    std::uint64_t value = 0;
};
using CrtcProperties = std::map<std::string, CrtcProperty>;

// Takes a snapshot of the properties and their values. A failed query gives an empty map, which
// callers see as the properties being absent.
CrtcProperties readCrtcProperties(int fd, std::uint32_t crtc) {
    CrtcProperties found;
    drmModeObjectProperties* props = drmModeObjectGetProperties(fd, crtc, DRM_MODE_OBJECT_CRTC);
    if (props == nullptr) {
        return found;
    }
    for (std::uint32_t i = 0; i < props->count_props; ++i) {
        if (drmModePropertyRes* prop = drmModeGetProperty(fd, props->props[i])) {
            // The name is copied into the map's key, so the property can be freed right after.
            found[prop->name] = {prop->prop_id, props->prop_values[i]};
            drmModeFreeProperty(prop);
        }
    }
    drmModeFreeObjectProperties(props);
    return found;
}

// A missing property reads as size 0, which stands for "no such stage" in the capabilities.
std::size_t sizeProperty(const CrtcProperties& props, const char* name) {
    const auto it = props.find(name);
    return it == props.end() ? 0 : static_cast<std::size_t>(it->second.value);
}

// Green and blue are indexed by the ramp's one size, so the channels must be equally long;
// mismatchOf has checked that before a load gets here. The fourth field is reserved and stays 0.
std::vector<drm_color_lut> lutEntries(const GammaRamp& ramp) {
    std::vector<drm_color_lut> lut(ramp.size());
    for (std::size_t i = 0; i < lut.size(); ++i) {
        lut[i] = {ramp.red[i], ramp.green[i], ramp.blue[i], 0};
    }
    return lut;
}

GammaRamp rampOfLut(const drm_color_lut* lut, std::size_t entries) {
    GammaRamp ramp;
    for (std::size_t i = 0; i < entries; ++i) {
        ramp.red.push_back(lut[i].red);
        ramp.green.push_back(lut[i].green);
        ramp.blue.push_back(lut[i].blue);
    }
    return ramp;
}

// Property blobs made for one commit, destroyed after it (the kernel keeps
// its own reference to blobs in use).
class Blobs {
  public:
    explicit Blobs(int fd) : fd_(fd) {}
    ~Blobs() {
        for (const std::uint32_t id : ids_) {
            drmModeDestroyPropertyBlob(fd_, id);
        }
    }
    // Only blobs that were really created are remembered, so the destructor does not destroy an id
    // it never got.
    std::optional<std::uint32_t> create(const void* data, std::size_t size) {
        std::uint32_t id = 0;
        if (drmModeCreatePropertyBlob(fd_, data, size, &id) != 0) {
            return std::nullopt;
        }
        ids_.push_back(id);
        return id;
    }

  private:
    int fd_;
    std::vector<std::uint32_t> ids_;
};

// Owns the descriptor and DRM master from construction on. The properties kept here are those read
// at opening: their ids and sizes are used later, while current values are read afresh for each
// read-back.
class DrmBackend final : public DisplayColorBackend {
  public:
    DrmBackend(int fd, std::string connector, std::uint32_t crtc, bool atomic, CrtcProperties props,
               std::size_t legacyGammaSize)
        : fd_(fd),
          connector_(std::move(connector)),
          crtc_(crtc),
          atomic_(atomic),
          props_(std::move(props)),
          legacyGammaSize_(legacyGammaSize) {}
    ~DrmBackend() override {
        // Master is dropped while the descriptor is still open, as the call needs it.
        drmDropMaster(fd_);
        ::close(fd_);
    }

    std::string name() const override { return "drm"; }
    std::string outputName() const override { return connector_; }

    Capabilities capabilities() const override {
        // The legacy interface knows only a gamma table, so de-gamma and matrix are reported as
        // absent.
        if (!atomic_) {
            return {legacyGammaSize_, 0, false};
        }
        return {sizeProperty(props_, "GAMMA_LUT_SIZE"),
                props_.count("DEGAMMA_LUT") ? sizeProperty(props_, "DEGAMMA_LUT_SIZE") : 0,
                props_.count("CTM") != 0};
    }

    Outcome load(const ColorLoad& request) override {
        // The loaders below rely on this check for matching table sizes and do not repeat it.
        if (const auto mismatch = mismatchOf(request, capabilities())) {
            return Outcome::failure(*mismatch);
        }
        return atomic_ ? loadAtomic(request) : loadLegacy(request);
    }

    std::optional<ColorState> readBack(std::string& error) override {
        return atomic_ ? readAtomic(error) : readLegacy(error);
    }

  private:
    Outcome loadLegacy(const ColorLoad& request) {
        // What can arrive without a gamma table is at most an empty de-gamma table or an identity
        // matrix, as mismatchOf refuses the rest. Neither needs a call to the kernel.
        if (!request.gamma) {
            return Outcome::success();
        }
        GammaRamp ramp = *request.gamma;
        if (drmModeCrtcSetGamma(fd_, crtc_, static_cast<std::uint32_t>(ramp.size()),
                                ramp.red.data(), ramp.green.data(), ramp.blue.data()) != 0) {
            return Outcome::failure("the kernel refused the gamma table of " + connector_ + ": " +
                                    errnoText(errno));
        }
        return Outcome::success();
    }

    std::optional<ColorState> readLegacy(std::string& error) {
        GammaRamp ramp;
        // The kernel writes into these arrays, so they must have their full size before the call.
        for (auto* table : {&ramp.red, &ramp.green, &ramp.blue}) {
            table->resize(legacyGammaSize_);
        }
        if (drmModeCrtcGetGamma(fd_, crtc_, static_cast<std::uint32_t>(legacyGammaSize_),
                                ramp.red.data(), ramp.green.data(), ramp.blue.data()) != 0) {
            error = "the kernel did not return the gamma table of " + connector_ + ": " +
                    errnoText(errno);
            return std::nullopt;
        }
        return ColorState{std::move(ramp), std::nullopt, std::nullopt};
    }

    // One commit for every part of the request, tried with TEST_ONLY first so
    // that a state the driver cannot show is refused before anything changes.
    Outcome loadAtomic(const ColorLoad& request) {
        // Lives until the function returns, so the blobs still exist while the commit refers to
        // them.
        Blobs blobs(fd_);
        std::vector<std::pair<std::uint32_t, std::uint64_t>> changes;
        // Queues one property change. Size 0 makes no blob and queues the value 0, which switches
        // the stage off. The lookup with at() needs the property to exist: GAMMA_LUT is a
        // condition for the atomic path, and the other two are tested before the call.
        auto addBlob = [&](const char* property, const void* data, std::size_t size) -> bool {
            std::uint64_t value = 0;
            if (size != 0) {
                const auto id = blobs.create(data, size);
                if (!id) {
                    return false;
                }
                value = *id;
            }
            changes.emplace_back(props_.at(property).id, value);
            return true;
        };
        bool made = true;
        if (request.gamma) {
            const auto lut = lutEntries(*request.gamma);
            // Once a blob has failed, the short circuit creates no more, and nothing is committed.
            made = made && addBlob("GAMMA_LUT", lut.data(), lut.size() * sizeof lut[0]);
        }
        if (request.degamma && props_.count("DEGAMMA_LUT")) {
            const auto lut = lutEntries(*request.degamma);
            made = made && addBlob("DEGAMMA_LUT", lut.data(), lut.size() * sizeof lut[0]);
        }
        if (request.matrix && props_.count("CTM")) {
            drm_color_ctm ctm{};
            for (int i = 0; i < 9; ++i) {
                ctm.matrix[i] = ctmCoefficient(request.matrix->coefficients[i]);
            }
            // The identity is the matrix stage switched off.
            made = made && (isIdentity(*request.matrix) ? addBlob("CTM", nullptr, 0)
                                                        : addBlob("CTM", &ctm, sizeof ctm));
        }
        if (!made) {
            return Outcome::failure("the kernel refused a colour table of " + connector_ + ": " +
                                    errnoText(errno));
        }
        return commit(changes);
    }

    // Sends the same request twice, first as a test and then for real. The stage named in the
    // error tells whether the driver refused the state itself or only its application.
    Outcome commit(const std::vector<std::pair<std::uint32_t, std::uint64_t>>& changes) {
        drmModeAtomicReq* req = drmModeAtomicAlloc();
        if (req == nullptr) {
            return Outcome::failure("out of memory");
        }
        for (const auto& [property, value] : changes) {
            drmModeAtomicAddProperty(req, crtc_, property, value);
        }
        int r = drmModeAtomicCommit(fd_, req, DRM_MODE_ATOMIC_TEST_ONLY, nullptr);
        const char* stage = "test";
        if (r == 0) {
            r = drmModeAtomicCommit(fd_, req, 0, nullptr);
            stage = "commit";
        }
        // Saved before the request is freed, since that call may change errno.
        const int error = errno;
        drmModeAtomicFree(req);
        if (r != 0) {
            return Outcome::failure(std::string("the kernel refused the colour state of ") +
                                    connector_ + " (" + stage + "): " + errnoText(error));
        }
        return Outcome::success();
    }

    // Reads one table from its blob. Blob id 0 means the stage is off, which has the effect of a
    // linear ramp, so one of the given size is returned. Otherwise the size follows from the blob,
    // not from the argument.
    std::optional<GammaRamp> lutProperty(const CrtcProperties& props, const char* name,
                                         std::size_t entries, std::string& error) {
        const std::uint64_t blobId = props.at(name).value;
        if (blobId == 0) {
            return linearRamp(entries);
        }
        drmModePropertyBlobRes* blob =
            drmModeGetPropertyBlob(fd_, static_cast<std::uint32_t>(blobId));
        // The length must be a whole number of 8-byte entries: 2048 bytes are 256 entries. The
        // null test comes first because the others read the blob; freeing a null blob does
        // nothing.
        if (blob == nullptr || blob->length % sizeof(drm_color_lut) != 0 ||
            !isUsableTableSize(blob->length / sizeof(drm_color_lut))) {
            drmModeFreePropertyBlob(blob);
            error = std::string("the kernel did not return the ") + name + " of " + connector_;
            return std::nullopt;
        }
        // The entries are copied out before the blob that holds them is freed.
        GammaRamp ramp = rampOfLut(static_cast<const drm_color_lut*>(blob->data),
                                   blob->length / sizeof(drm_color_lut));
        drmModeFreePropertyBlob(blob);
        return ramp;
    }

    std::optional<ColorMatrix> matrixProperty(const CrtcProperties& props, std::string& error) {
        const std::uint64_t blobId = props.at("CTM").value;
        // No blob means that the matrix stage is off, which reads as the identity. This mirrors
        // loadAtomic, which sends an identity as value 0.
        if (blobId == 0) {
            return ColorMatrix{};
        }
        drmModePropertyBlobRes* blob =
            drmModeGetPropertyBlob(fd_, static_cast<std::uint32_t>(blobId));
        // The blob must be exactly nine 64-bit coefficients, 72 bytes, as it is copied whole.
        if (blob == nullptr || blob->length != sizeof(drm_color_ctm)) {
            drmModeFreePropertyBlob(blob);
            error = "the kernel did not return the CTM of " + connector_;
            return std::nullopt;
        }
        drm_color_ctm ctm;
        std::memcpy(&ctm, blob->data, sizeof ctm);
        drmModeFreePropertyBlob(blob);
        ColorMatrix matrix;
        for (int i = 0; i < 9; ++i) {
            matrix.coefficients[i] = ctmValue(ctm.matrix[i]);
        }
        return matrix;
    }

    std::optional<ColorState> readAtomic(std::string& error) {
        // The values must be fresh, as another program may have changed them since opening. The
        // stored properties still supply the sizes through capabilities().
        const CrtcProperties now = readCrtcProperties(fd_, crtc_);
        const Capabilities caps = capabilities();
        // A failed query also ends here, because it returns an empty map. The check also covers
        // the at() lookup in lutProperty.
        if (!now.count("GAMMA_LUT")) {
            error = "the CRTC of " + connector_ + " has gone";
            return std::nullopt;
        }
        ColorState state;
        auto gamma = lutProperty(now, "GAMMA_LUT", caps.gammaSize, error);
        if (!gamma) {
            return std::nullopt;
        }
        state.gamma = std::move(*gamma);
        // A stage the output lacks stays empty in the state, while a stage that exists but cannot
        // be read fails the whole read-back.
        if (caps.degammaSize != 0 && now.count("DEGAMMA_LUT")) {
            state.degamma = lutProperty(now, "DEGAMMA_LUT", caps.degammaSize, error);
            if (!state.degamma) {
                return std::nullopt;
            }
        }
        if (caps.matrix && now.count("CTM")) {
            state.matrix = matrixProperty(now, error);
            if (!state.matrix) {
                return std::nullopt;
            }
        }
        return state;
    }

    int fd_;
    std::string connector_;
    std::uint32_t crtc_;
    bool atomic_;
    CrtcProperties props_;
    std::size_t legacyGammaSize_;
};

// Builds names such as "eDP-1" from type and number. They have to equal the connector part of the
// sysfs name, because crtcOfConnector compares the two as text.
std::string connectorName(const drmModeConnector& connector) {
    const char* type = drmModeGetConnectorTypeName(connector.connector_type);
    return std::string(type != nullptr ? type : "Unknown") + "-" +
           std::to_string(connector.connector_type_id);
}

// The CRTC that drives the named, connected connector; 0 when none does.
std::uint32_t crtcOfConnector(int fd, const std::string& name) {
    drmModeRes* resources = drmModeGetResources(fd);
    if (resources == nullptr) {
        return 0;
    }
    std::uint32_t crtc = 0;
    for (int i = 0; i < resources->count_connectors && crtc == 0; ++i) {
        // The "current" form returns what the kernel already knows and does not start a new probe
        // of the connector.
        drmModeConnector* connector = drmModeGetConnectorCurrent(fd, resources->connectors[i]);
        if (connector == nullptr) {
            continue;
        }
        // The path goes from connector to encoder to CRTC. An encoder id of 0 means that nothing
        // is attached, so there is no CRTC to find.
        if (connectorName(*connector) == name && connector->connection == DRM_MODE_CONNECTED &&
            connector->encoder_id != 0) {
            if (drmModeEncoder* encoder = drmModeGetEncoder(fd, connector->encoder_id)) {
                crtc = encoder->crtc_id;
                drmModeFreeEncoder(encoder);
            }
        }
        drmModeFreeConnector(connector);
    }
    drmModeFreeResources(resources);
    return crtc;
}

}  // namespace

// Converts to the kernel's fixed-point form: the sign in bit 63, then 31 integer and 32 fraction
// bits. This is sign and magnitude, not two's complement: 1.0 becomes 0x100000000 and -0.5 becomes
// 0x8000000080000000. The limit of 2147483647 keeps the product below 2^63, so that it fits the
// rounding and leaves the sign bit free. NaN must not arrive here; mismatchOf refuses it.
std::uint64_t ctmCoefficient(double value) {
    const double magnitude = std::min(std::fabs(value), 2147483647.0);
    const auto fixed = static_cast<std::uint64_t>(std::llround(magnitude * 4294967296.0));
    // A negative value that rounds to 0 gets no sign bit, so there is only one form of zero.
    return (std::signbit(value) && fixed != 0 ? (1ull << 63) : 0) | fixed;
}

double ctmValue(std::uint64_t coefficient) {
    // The sign bit is masked off before the division and applied afterwards: 0x8000000080000000
    // leaves 0x80000000, which is 0.5, and returns -0.5.
    const double magnitude = static_cast<double>(coefficient & ~(1ull << 63)) / 4294967296.0;
    return (coefficient >> 63) != 0 ? -magnitude : magnitude;
}

std::unique_ptr<DisplayColorBackend> openDrmBackend(const std::string& devicePath,
                                                    const std::string& connector,
                                                    std::string& error) {
    const int fd = ::open(devicePath.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + devicePath + ": " + errnoText(errno);
        return nullptr;
    }
    // For failures after the device is open. It closes the descriptor but does not drop master, so
    // paths that already hold master drop it first.
    auto fail = [&](std::string why) -> std::unique_ptr<DisplayColorBackend> {
        error = std::move(why);
        ::close(fd);
        return nullptr;
    };
    if (drmSetMaster(fd) != 0) {
        // Kept at once, because building the message may change errno before it is read.
        const int why = errno;
        return fail(
            "cannot become DRM master of " + devicePath +
            (why == EBUSY ? " (another program, such as a display server, is master)" : "") + ": " +
            errnoText(why));
    }
    // A refusal is not an error; it only leads to the legacy path.
    const bool atomic = drmSetClientCap(fd, DRM_CLIENT_CAP_ATOMIC, 1) == 0;
    const std::uint32_t crtc = crtcOfConnector(fd, connector);
    if (crtc == 0) {
        drmDropMaster(fd);
        return fail("no CRTC of " + devicePath + " drives the connector " + connector);
    }
    CrtcProperties props = readCrtcProperties(fd, crtc);
    // The atomic path needs the capability, the gamma table and its size together. If one is
    // missing, the legacy gamma call is used, even if the CRTC has a de-gamma table or a matrix.
    const bool colorLuts = atomic && props.count("GAMMA_LUT") && props.count("GAMMA_LUT_SIZE");
    std::size_t legacySize = 0;
    if (colorLuts) {
        const std::size_t size = sizeProperty(props, "GAMMA_LUT_SIZE");
        const std::size_t degamma =
            props.count("DEGAMMA_LUT") ? sizeProperty(props, "DEGAMMA_LUT_SIZE") : 0;
        // A de-gamma size of 0 is accepted as "no such stage", but a gamma table must have a
        // usable size, since the backend is of no use without one.
        if (!isUsableTableSize(size) || (degamma != 0 && !isUsableTableSize(degamma))) {
            drmDropMaster(fd);
            return fail("the CRTC of " + connector + " reports a gamma size of " +
                        std::to_string(size));
        }
    } else {
        drmModeCrtc* info = drmModeGetCrtc(fd, crtc);
        // A failed query gives size 0, which the check below refuses.
        legacySize = info != nullptr ? static_cast<std::size_t>(info->gamma_size) : 0;
        drmModeFreeCrtc(info);
        if (!isUsableTableSize(legacySize)) {
            drmDropMaster(fd);
            return fail("the CRTC of " + connector + " reports a gamma size of " +
                        std::to_string(legacySize));
        }
    }
    // From here on the descriptor and DRM master belong to the backend, whose destructor releases
    // both.
    return std::make_unique<DrmBackend>(fd, connector, crtc, colorLuts, std::move(props),
                                        legacySize);
}

}  // namespace vexa::displays
