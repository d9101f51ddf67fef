/*
 * Loads and reads back the colour tables of one CRTC through libdrm. Load and read-back both open
 * the card, find the pipeline anew, compare it with the capabilities recorded at creation and then
 * take the atomic or the legacy path. A load also takes DRM master first, while a read-back does
 * without it. The backend object keeps only the path, the connector name and the capabilities, so
 * no descriptor, CRTC id or property id outlives a call.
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

// The values are a snapshot, so each load or read-back needs a fresh one. A failed query gives an
// empty map, which looks like a CRTC without colour properties and sends findPipeline to the
// legacy path.
CrtcProperties readCrtcProperties(int fd, std::uint32_t crtc) {
    CrtcProperties found;
    drmModeObjectProperties* props = drmModeObjectGetProperties(fd, crtc, DRM_MODE_OBJECT_CRTC);
    if (props == nullptr) {
        return found;
    }
    for (std::uint32_t i = 0; i < props->count_props; ++i) {
        // A property that cannot be read is left out, as if the driver did not have it.
        if (drmModePropertyRes* prop = drmModeGetProperty(fd, props->props[i])) {
            found[prop->name] = {prop->prop_id, props->prop_values[i]};
            drmModeFreeProperty(prop);
        }
    }
    drmModeFreeObjectProperties(props);
    return found;
}

// A missing property gives 0, which for the de-gamma table means that the stage does not exist.
std::size_t sizeProperty(const CrtcProperties& props, const char* name) {
    const auto it = props.find(name);
    return it == props.end() ? 0 : static_cast<std::size_t>(it->second.value);
}

// The length comes from red alone, so green and blue must be as long. The fourth field is the
// reserved word of drm_color_lut and stays 0. An empty ramp gives an empty table.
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
    // The descriptor is borrowed and must stay open until this object is destroyed, because the
    // destructor still uses it.
    explicit Blobs(int fd) : fd_(fd) {}
    ~Blobs() {
        for (const std::uint32_t id : ids_) {
            drmModeDestroyPropertyBlob(fd_, id);
        }
    }
    std::optional<std::uint32_t> create(const void* data, std::size_t size) {
        std::uint32_t id = 0;
        if (drmModeCreatePropertyBlob(fd_, data, size, &id) != 0) {
            return std::nullopt;
        }
        // Recorded only after the kernel handed out the id, so a failed create leaves nothing to
        // destroy.
        ids_.push_back(id);
        return id;
    }

  private:
    int fd_;
    std::vector<std::uint32_t> ids_;
};

// The card as opened for one step: the descriptor, and DRM master while this
// process holds it. The card is opened for each load and read-back and closed
// after it, so that the process never keeps master from a display server that
// starts later, and a device that went away (a driver unloaded, a GPU
// unplugged) is found again when it is back.
class CardAccess {
  public:
    CardAccess() = default;
    // A copy would close the same descriptor a second time.
    CardAccess(const CardAccess&) = delete;
    CardAccess& operator=(const CardAccess&) = delete;
    ~CardAccess() {
        // Master has to be dropped while the descriptor is still open. The flag is false for a
        // read-back, which never asks for master.
        if (master_) {
            drmDropMaster(fd_);
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    // `known`: the card was there when the backend was made, so a missing
    // device is one that went away.
    bool open(const std::string& path, bool known, std::string& error) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0) {
            // Saved before the message is built, because allocating strings may change errno.
            const int why = errno;
            // ENOENT means the device node is missing; ENODEV and ENXIO mean that no device
            // answers behind it. Other errors, such as EACCES, keep the plain message even for a
            // known card.
            const bool gone = known && (why == ENOENT || why == ENODEV || why == ENXIO);
            error = (gone ? "the display device " + path + " has gone: "
                          : "cannot open " + path + ": ") +
                    errnoText(why);
            return false;
        }
        return true;
    }

    // The kernel makes the first opener of a card without a master its
    // master; otherwise another program (a display server, a second copy of
    // a tool) owns the display until it drops master or closes the card.
    bool takeMaster(const std::string& path, std::string& error) {
        if (drmSetMaster(fd_) != 0) {
            const int why = errno;
            error = "cannot become DRM master of " + path +
                    (why == EBUSY || why == EACCES ? ": another program owns the display" : "") +
                    " (" + errnoText(why) + ")";
            return false;
        }
        master_ = true;
        return true;
    }

    int fd() const { return fd_; }

  private:
    int fd_ = -1;
    bool master_ = false;
};

// The CRTC that drives the connector and how its colour is set on this card.
struct Pipeline {
    // KMS object ids are never 0, so 0 can stand for no CRTC.
    std::uint32_t crtc = 0;
    bool atomic = false;  // GAMMA_LUT (and perhaps DEGAMMA_LUT, CTM) by atomic commits
    CrtcProperties props;
    // Filled on the legacy path only; an atomic pipeline takes its size from GAMMA_LUT_SIZE.
    std::size_t legacyGammaSize = 0;

    // The fields not named here keep their defaults, so this backend reports neither matrix
    // offsets nor the keeping of driver blocks.
    Capabilities capabilities() const {
        if (!atomic) {
            return {legacyGammaSize, 0, false};
        }
        return {sizeProperty(props, "GAMMA_LUT_SIZE"),
                props.count("DEGAMMA_LUT") ? sizeProperty(props, "DEGAMMA_LUT_SIZE") : 0,
                props.count("CTM") != 0};
    }
};

// Joins the type name and the kernel's number within that type, as in "eDP-1". The name is
// compared exactly, so a configured connector must have this form, without a prefix such as
// "card0-".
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
        // The Current variant returns the state the kernel already holds and does not probe the
        // display again, which can be slow.
        drmModeConnector* connector = drmModeGetConnectorCurrent(fd, resources->connectors[i]);
        if (connector == nullptr) {
            continue;
        }
        // encoder_id is 0 while no encoder is attached, so a connected panel that is switched off
        // is not found.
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

// The CRTC of the connector with its colour properties; a driver without
// atomic mode setting or without GAMMA_LUT (or one that refuses this process
// the atomic interface) has the legacy gamma table.
std::optional<Pipeline> findPipeline(int fd, const std::string& devicePath,
                                     const std::string& connector, std::string& error) {
    Pipeline pipeline;
    pipeline.crtc = crtcOfConnector(fd, connector);
    if (pipeline.crtc == 0) {
        error = "no CRTC of " + devicePath + " drives the connector " + connector;
        return std::nullopt;
    }
    // The capability belongs to the open descriptor, so it has to be requested again each time the
    // card is opened.
    const bool atomic = drmSetClientCap(fd, DRM_CLIENT_CAP_ATOMIC, 1) == 0;
    pipeline.props = readCrtcProperties(fd, pipeline.crtc);
    // Both properties are needed: one takes the table, the other tells its length. With only one
    // of them the pipeline counts as legacy.
    pipeline.atomic =
        atomic && pipeline.props.count("GAMMA_LUT") && pipeline.props.count("GAMMA_LUT_SIZE");
    std::size_t size = 0, degamma = 0;
    if (pipeline.atomic) {
        size = sizeProperty(pipeline.props, "GAMMA_LUT_SIZE");
        degamma = pipeline.props.count("DEGAMMA_LUT")
                      ? sizeProperty(pipeline.props, "DEGAMMA_LUT_SIZE")
                      : 0;
    } else {
        drmModeCrtc* info = drmModeGetCrtc(fd, pipeline.crtc);
        // A failed query counts as size 0, and libdrm accepts the null pointer in the free call
        // below.
        size = info != nullptr ? static_cast<std::size_t>(info->gamma_size) : 0;
        drmModeFreeCrtc(info);
        pipeline.legacyGammaSize = size;
    }
    // The sizes come from the driver and later set the length of tables, so they are checked
    // before anyone uses them. A de-gamma size of 0 passes, since it only means that there is no
    // such stage.
    if (!isUsableTableSize(size) || (degamma != 0 && !isUsableTableSize(degamma))) {
        error = "the CRTC of " + connector + " reports a gamma size of " + std::to_string(size);
        return std::nullopt;
    }
    return pipeline;
}

// Compares the fields a pipeline can set here; the others hold their defaults on both sides.
bool sameCapabilities(const Capabilities& a, const Capabilities& b) {
    return a.gammaSize == b.gammaSize && a.degammaSize == b.degammaSize && a.matrix == b.matrix;
}

class DrmBackend final : public DisplayColorBackend {
  public:
    DrmBackend(std::string devicePath, std::string connector, const Capabilities& capabilities)
        : devicePath_(std::move(devicePath)),
          connector_(std::move(connector)),
          capabilities_(capabilities) {}

    std::string name() const override { return "drm"; }
    std::string outputName() const override { return connector_; }
    Capabilities capabilities() const override { return capabilities_; }

    Outcome load(const ColorLoad& request) override {
        // Checked before the card is opened, so a request of the wrong shape fails without
        // touching the device.
        if (const auto mismatch = mismatchOf(request, capabilities_)) {
            return Outcome::failure(*mismatch);
        }
        // Lives until the return, when the commit or gamma call has finished; its destructor then
        // drops master and closes the card.
        CardAccess card;
        std::string error;
        if (!card.open(devicePath_, true, error) || !card.takeMaster(devicePath_, error)) {
            return Outcome::failure(error);
        }
        const auto pipeline = currentPipeline(card, error);
        if (!pipeline) {
            return Outcome::failure(error);
        }
        return pipeline->atomic ? loadAtomic(card.fd(), *pipeline, request)
                                : loadLegacy(card.fd(), *pipeline, request);
    }

    std::optional<ColorState> readBack(std::string& error) override {
        CardAccess card;
        // Reading needs no master, so the state can also be read while a display server owns the
        // display.
        if (!card.open(devicePath_, true, error)) {
            return std::nullopt;
        }
        const auto pipeline = currentPipeline(card, error);
        if (!pipeline) {
            return std::nullopt;
        }
        return pipeline->atomic ? readAtomic(card.fd(), *pipeline, error)
                                : readLegacy(card.fd(), *pipeline, error);
    }

  private:
    // The pipeline as the card shows it now; it must still take the tables
    // that the callers were told of.
    std::optional<Pipeline> currentPipeline(const CardAccess& card, std::string& error) const {
        auto pipeline = findPipeline(card.fd(), devicePath_, connector_, error);
        // Callers build their ramps for the recorded sizes. If they were told 1024 entries and the
        // CRTC now takes 256, the call fails here and does not go on with a table that no longer
        // fits. Another CRTC with equal capabilities is accepted.
        if (pipeline && !sameCapabilities(pipeline->capabilities(), capabilities_)) {
            error =
                "the colour pipeline of " + connector_ + " changed since the display was opened";
            return std::nullopt;
        }
        return pipeline;
    }

    Outcome loadLegacy(int fd, const Pipeline& pipeline, const ColorLoad& request) const {
        // Only the gamma part has an effect on this path. Without one nothing is sent, and the
        // load counts as a success.
        if (!request.gamma) {
            return Outcome::success();
        }
        GammaRamp ramp = *request.gamma;
        if (drmModeCrtcSetGamma(fd, pipeline.crtc, static_cast<std::uint32_t>(ramp.size()),
                                ramp.red.data(), ramp.green.data(), ramp.blue.data()) != 0) {
            return Outcome::failure("the kernel refused the gamma table of " + connector_ + ": " +
                                    errnoText(errno));
        }
        return Outcome::success();
    }

    // The kernel answers the legacy read with the table last written through
    // the legacy call, not with what an atomic commit (of another program)
    // put into GAMMA_LUT since; where the CRTC has GAMMA_LUT, that blob is
    // what is in effect.
    std::optional<ColorState> readLegacy(int fd, const Pipeline& pipeline,
                                         std::string& error) const {
        if (pipeline.props.count("GAMMA_LUT")) {
            auto gamma =
                lutProperty(fd, pipeline.props, "GAMMA_LUT", pipeline.legacyGammaSize, error);
            if (!gamma) {
                return std::nullopt;
            }
            // The legacy path offers no de-gamma or matrix stage, so both stay absent, matching
            // the capabilities.
            return ColorState{std::move(*gamma), std::nullopt, std::nullopt};
        }
        GammaRamp ramp;
        // The kernel fills the arrays in place and demands exactly the CRTC's own table size, so
        // they get that length first.
        for (auto* table : {&ramp.red, &ramp.green, &ramp.blue}) {
            table->resize(pipeline.legacyGammaSize);
        }
        if (drmModeCrtcGetGamma(fd, pipeline.crtc,
                                static_cast<std::uint32_t>(pipeline.legacyGammaSize),
                                ramp.red.data(), ramp.green.data(), ramp.blue.data()) != 0) {
            error = "the kernel did not return the gamma table of " + connector_ + ": " +
                    errnoText(errno);
            return std::nullopt;
        }
        return ColorState{std::move(ramp), std::nullopt, std::nullopt};
    }

    // One commit for every part of the request, tried with TEST_ONLY first so
    // that a state the driver cannot show is refused before anything changes.
    Outcome loadAtomic(int fd, const Pipeline& pipeline, const ColorLoad& request) const {
        // Has to outlive the commit. The call in the return statement below finishes before this
        // object destroys its ids.
        Blobs blobs(fd);
        std::vector<std::pair<std::uint32_t, std::uint64_t>> changes;
        auto addBlob = [&](const char* property, const void* data, std::size_t size) -> bool {
            std::uint64_t value = 0;
            // Size 0 makes no blob and sends the value 0, which clears the property and so
            // switches the stage off. An empty de-gamma ramp and the identity matrix are loaded
            // this way.
            if (size != 0) {
                const auto id = blobs.create(data, size);
                if (!id) {
                    return false;
                }
                value = *id;
            }
            // at() throws for an unknown name. pipeline.atomic guarantees GAMMA_LUT, and the other
            // two names are tested before they are passed in.
            changes.emplace_back(pipeline.props.at(property).id, value);
            return true;
        };
        bool made = true;
        if (request.gamma) {
            const auto lut = lutEntries(*request.gamma);
            // An entry is four 16-bit words, 8 bytes, so 256 entries make a blob of 2048 bytes.
            made = made && addBlob("GAMMA_LUT", lut.data(), lut.size() * sizeof lut[0]);
        }
        if (request.degamma && pipeline.props.count("DEGAMMA_LUT")) {
            const auto lut = lutEntries(*request.degamma);
            // After a failed blob made stays false, and the short circuit keeps further blobs from
            // being requested.
            made = made && addBlob("DEGAMMA_LUT", lut.data(), lut.size() * sizeof lut[0]);
        }
        if (request.matrix && pipeline.props.count("CTM")) {
            drm_color_ctm ctm{};
            // Both sides store the matrix row by row, so the index carries over. drm_color_ctm has
            // no place for offsets, and they are not sent.
            for (int i = 0; i < 9; ++i) {
                ctm.matrix[i] = ctmCoefficient(request.matrix->coefficients[i]);
            }
            // The identity is the matrix stage switched off.
            made = made && (isIdentity(*request.matrix) ? addBlob("CTM", nullptr, 0)
                                                        : addBlob("CTM", &ctm, sizeof ctm));
        }
        // Nothing has been committed yet, so the output is unchanged; blobs already made are
        // destroyed on return.
        if (!made) {
            return Outcome::failure("the kernel refused a colour table of " + connector_ + ": " +
                                    errnoText(errno));
        }
        return commit(fd, pipeline.crtc, changes);
    }

    // Sends the changes as one request, first as a test and then for real. A property that is not
    // in the list keeps its value, which is how absent parts of a load stay as they were.
    Outcome commit(int fd, std::uint32_t crtc,
                   const std::vector<std::pair<std::uint32_t, std::uint64_t>>& changes) const {
        drmModeAtomicReq* req = drmModeAtomicAlloc();
        if (req == nullptr) {
            return Outcome::failure("out of memory");
        }
        for (const auto& [property, value] : changes) {
            drmModeAtomicAddProperty(req, crtc, property, value);
        }
        int r = drmModeAtomicCommit(fd, req, DRM_MODE_ATOMIC_TEST_ONLY, nullptr);
        const char* stage = "test";
        if (r == 0) {
            // Flags of 0 make this call block until the state is applied, and the kernel refuses
            // it if the change would need a full mode set.
            r = drmModeAtomicCommit(fd, req, 0, nullptr);
            // Tells in the message whether the test was refused or the real commit failed after a
            // passed test.
            stage = "commit";
        }
        // Saved before the request is freed, because freeing may change errno. It is used only
        // when r is not 0.
        const int error = errno;
        drmModeAtomicFree(req);
        if (r != 0) {
            return Outcome::failure(std::string("the kernel refused the colour state of ") +
                                    connector_ + " (" + stage + "): " + errnoText(error));
        }
        return Outcome::success();
    }

    // Reads one table property. `entries` matters only when no blob is set; otherwise the blob's
    // own length decides the size of the ramp.
    std::optional<GammaRamp> lutProperty(int fd, const CrtcProperties& props, const char* name,
                                         std::size_t entries, std::string& error) const {
        const std::uint64_t blobId = props.at(name).value;
        // No blob means that the stage passes colours through unchanged. The caller gets that as a
        // linear ramp, so it sees a table in either case.
        if (blobId == 0) {
            return linearRamp(entries);
        }
        drmModePropertyBlobRes* blob =
            drmModeGetPropertyBlob(fd, static_cast<std::uint32_t>(blobId));
        // The length has to be a whole number of entries and a usable table size before the data
        // is read as an array.
        if (blob == nullptr || blob->length % sizeof(drm_color_lut) != 0 ||
            !isUsableTableSize(blob->length / sizeof(drm_color_lut))) {
            // Reached with a null blob too, which libdrm accepts here.
            drmModeFreePropertyBlob(blob);
            error = std::string("the kernel did not return the ") + name + " of " + connector_;
            return std::nullopt;
        }
        GammaRamp ramp = rampOfLut(static_cast<const drm_color_lut*>(blob->data),
                                   blob->length / sizeof(drm_color_lut));
        drmModeFreePropertyBlob(blob);
        return ramp;
    }

    std::optional<ColorMatrix> matrixProperty(int fd, const CrtcProperties& props,
                                              std::string& error) const {
        const std::uint64_t blobId = props.at("CTM").value;
        // Without a blob the matrix stage is off, which is the identity that a default ColorMatrix
        // holds. It is the counterpart of the empty blob loadAtomic sends for an identity.
        if (blobId == 0) {
            return ColorMatrix{};
        }
        drmModePropertyBlobRes* blob =
            drmModeGetPropertyBlob(fd, static_cast<std::uint32_t>(blobId));
        // The struct is nine 64-bit coefficients, so any length other than 72 bytes is refused
        // before the copy.
        if (blob == nullptr || blob->length != sizeof(drm_color_ctm)) {
            drmModeFreePropertyBlob(blob);
            error = "the kernel did not return the CTM of " + connector_;
            return std::nullopt;
        }
        drm_color_ctm ctm;
        std::memcpy(&ctm, blob->data, sizeof ctm);
        drmModeFreePropertyBlob(blob);
        ColorMatrix matrix;
        // Only the coefficients are read; the offsets keep their default of 0.
        for (int i = 0; i < 9; ++i) {
            matrix.coefficients[i] = ctmValue(ctm.matrix[i]);
        }
        return matrix;
    }

    // Any part that cannot be read makes the whole read-back fail, so a caller never gets a state
    // with a stage silently left out.
    std::optional<ColorState> readAtomic(int fd, const Pipeline& pipeline,
                                         std::string& error) const {
        const CrtcProperties& now = pipeline.props;
        ColorState state;
        auto gamma = lutProperty(fd, now, "GAMMA_LUT", capabilities_.gammaSize, error);
        if (!gamma) {
            return std::nullopt;
        }
        state.gamma = std::move(*gamma);
        // currentPipeline has found these capabilities equal to the pipeline's, so a size other
        // than 0 means DEGAMMA_LUT is in the map and at() finds it. The same holds for CTM below.
        if (capabilities_.degammaSize != 0) {
            state.degamma = lutProperty(fd, now, "DEGAMMA_LUT", capabilities_.degammaSize, error);
            if (!state.degamma) {
                return std::nullopt;
            }
        }
        if (capabilities_.matrix) {
            state.matrix = matrixProperty(fd, now, error);
            if (!state.matrix) {
                return std::nullopt;
            }
        }
        return state;
    }

    std::string devicePath_;
    std::string connector_;
    Capabilities capabilities_;
};

}  // namespace

// Bit 63 is the sign and the other bits are the magnitude times 2^32; this is not two's
// complement. 1.0 becomes 0x100000000, and -0.5 becomes 0x8000000080000000.
std::uint64_t ctmCoefficient(double value) {
    // The limit is 2^31 - 1. Times 2^32 that is 2^63 - 2^32, which still fits the signed result of
    // llround and leaves bit 63 free for the sign.
    const double magnitude = std::min(std::fabs(value), 2147483647.0);
    const auto fixed = static_cast<std::uint64_t>(std::llround(magnitude * 4294967296.0));
    // A negative value that rounds to 0 gets no sign bit, so there is no negative zero: -1e-12
    // gives plain 0.
    return (std::signbit(value) && fixed != 0 ? (1ull << 63) : 0) | fixed;
}

// Masks the sign bit off, scales the rest by 2^-32 and puts the sign back: 0x8000000080000000
// gives 0x80000000 / 2^32 = 0.5, returned as -0.5.
double ctmValue(std::uint64_t coefficient) {
    const double magnitude = static_cast<double>(coefficient & ~(1ull << 63)) / 4294967296.0;
    return (coefficient >> 63) != 0 ? -magnitude : magnitude;
}

// Works as a probe: it takes master once to see whether loads can work, and gives it up again on
// return. The returned backend opens the card by path for each call.
std::unique_ptr<DisplayColorBackend> openDrmBackend(const std::string& devicePath,
                                                    const std::string& connector,
                                                    std::string& error) {
    CardAccess card;
    // `known` is false because the card has not been seen yet, so a missing device reads as
    // "cannot open", not as gone.
    if (!card.open(devicePath, false, error) || !card.takeMaster(devicePath, error)) {
        return nullptr;
    }
    const auto pipeline = findPipeline(card.fd(), devicePath, connector, error);
    if (!pipeline) {
        return nullptr;
    }
    // The capabilities are fixed from here on, and later calls fail when the card no longer shows
    // the same ones.
    return std::make_unique<DrmBackend>(devicePath, connector, pipeline->capabilities());
}

}  // namespace vexa::displays
