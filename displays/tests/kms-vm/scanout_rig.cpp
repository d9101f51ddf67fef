/*
 * Drives a KMS card directly through libdrm: it lights one CRTC with a painted frame and later
 * reads back what that CRTC puts out. show() runs findObjects, paintGreyRamp and commitMode in
 * that order, since painting needs the size found first and the mode set needs the object ids and
 * the painted frame. The descriptor, ids and size stay in the object for capture, gammaLut and
 * testGammaBlob, which therefore need a successful show() before them. show() ends without DRM
 * master and capture takes it just for its own commit, so another client can set colours in
 * between.
 */
#include "scanout_rig.h"

#include <drm_fourcc.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xf86drm.h>
#include <xf86drmMode.h>

#include <cerrno>
#include <cstring>

namespace vexa::kmsvm {

namespace {

// Has to run right after the failed call, before cleanup or another call can change errno.
std::string errnoText() {
    return std::strerror(errno);
}

// An atomic request freed with its scope.
class AtomicRequest {
  public:
    AtomicRequest() : req_(drmModeAtomicAlloc()) {}
    ~AtomicRequest() { drmModeAtomicFree(req_); }
    void add(std::uint32_t object, std::uint32_t property, std::uint64_t value) {
        drmModeAtomicAddProperty(req_, object, property, value);
    }
    // Turns the result into 0 or a positive errno, which callers pass to strerror or return as it
    // is.
    int commit(int fd, std::uint32_t flags) {
        return drmModeAtomicCommit(fd, req_, flags, nullptr) == 0 ? 0 : errno;
    }

  private:
    drmModeAtomicReq* req_;
};

// The smallest mode of the connector (less to compose under emulation).
std::optional<drmModeModeInfo> smallestMode(const drmModeConnector& connector) {
    std::optional<drmModeModeInfo> best;
    for (int i = 0; i < connector.count_modes; ++i) {
        const drmModeModeInfo& mode = connector.modes[i];
        // Compares areas and keeps the first of equals: 640x480 with 307200 pixels beats 800x600
        // with 480000. A connector without modes leaves the result empty, which findObjects
        // reports as a failure.
        if (!best || mode.hdisplay * mode.vdisplay < best->hdisplay * best->vdisplay) {
            best = mode;
        }
    }
    return best;
}

}  // namespace

ScanoutRig::~ScanoutRig() {
    close();
}

// Harmless when repeated, as fd_ goes back to -1. The ids must return to 0 because findObjects
// reads 0 as not found yet: a stale connector_ or plane_ would keep it from choosing one on the
// next show().
void ScanoutRig::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    crtc_ = plane_ = connector_ = writeback_ = 0;
}

// The kernel assigns property ids at run time, so they are looked up by name in the object's own
// list. Returns 0, which is no valid id, when the name is not there or the list cannot be read.
std::uint32_t ScanoutRig::property(std::uint32_t object, std::uint32_t type,
                                   const char* name) const {
    std::uint32_t id = 0;
    drmModeObjectProperties* props = drmModeObjectGetProperties(fd_, object, type);
    for (std::uint32_t i = 0; props != nullptr && i < props->count_props && id == 0; ++i) {
        if (drmModePropertyRes* prop = drmModeGetProperty(fd_, props->props[i])) {
            if (std::strcmp(prop->name, name) == 0) {
                id = prop->prop_id;
            }
            drmModeFreeProperty(prop);
        }
    }
    drmModeFreeObjectProperties(props);
    return id;
}

// The driver picks the pitch, which may exceed width times 4. The caller gives the frame back
// through freeFrame, except for the shown frame, which lives until the card is closed.
std::optional<ScanoutRig::DumbFrame> ScanoutRig::makeFrame(std::string& error) const {
    DumbFrame frame;
    if (drmModeCreateDumbBuffer(fd_, static_cast<std::uint32_t>(width_),
                                static_cast<std::uint32_t>(height_), 32, 0, &frame.handle,
                                &frame.pitch, &frame.size) != 0) {
        error = "cannot create a dumb buffer: " + errnoText();
        return std::nullopt;
    }
    const std::uint32_t handles[4] = {frame.handle}, pitches[4] = {frame.pitch}, offsets[4] = {};
    if (drmModeAddFB2(fd_, static_cast<std::uint32_t>(width_), static_cast<std::uint32_t>(height_),
                      DRM_FORMAT_XRGB8888, handles, pitches, offsets, &frame.fb, 0) != 0) {
        // The text is made before the buffer is destroyed, since that call may overwrite errno.
        error = "cannot add a framebuffer: " + errnoText();
        drmModeDestroyDumbBuffer(fd_, frame.handle);
        return std::nullopt;
    }
    return frame;
}

void ScanoutRig::freeFrame(const DumbFrame& frame) const {
    drmModeRmFB(fd_, frame.fb);
    drmModeDestroyDumbBuffer(fd_, frame.handle);
}

std::uint8_t ScanoutRig::levelAt(std::size_t x) const {
    // Adding half the divisor rounds to the nearest level. With a width of 640, column 0 gives 0,
    // column 2 gives (510 + 319) / 639 = 1 and column 639 gives 255. The width must be at least 2,
    // as the divisor is the width minus 1.
    return static_cast<std::uint8_t>((x * 255 + (width_ - 1) / 2) / (width_ - 1));
}

// The CRTC, the connected connector and its smallest mode, the writeback
// connector and the primary plane.
std::string ScanoutRig::findObjects(std::optional<drmModeModeInfo>& mode) {
    drmModeRes* res = drmModeGetResources(fd_);
    if (res == nullptr || res->count_crtcs < 1) {
        drmModeFreeResources(res);
        return "the card has no CRTC";
    }
    crtc_ = res->crtcs[0];
    for (int i = 0; i < res->count_connectors; ++i) {
        drmModeConnector* c = drmModeGetConnector(fd_, res->connectors[i]);
        if (c == nullptr) {
            continue;
        }
        // The type is tested before the connection state, so a writeback connector cannot be taken
        // for the display. Of several connected displays the first is kept.
        if (c->connector_type == DRM_MODE_CONNECTOR_WRITEBACK) {
            writeback_ = c->connector_id;
        } else if (c->connection == DRM_MODE_CONNECTED && connector_ == 0) {
            connector_ = c->connector_id;
            mode = smallestMode(*c);
        }
        drmModeFreeConnector(c);
    }
    drmModeFreeResources(res);
    if (connector_ == 0 || writeback_ == 0 || !mode) {
        return "the card lacks a connected connector with modes or a writeback connector";
    }
    drmModePlaneRes* planes = drmModeGetPlaneResources(fd_);
    for (std::uint32_t i = 0; planes != nullptr && i < planes->count_planes && plane_ == 0; ++i) {
        drmModeObjectProperties* props =
            drmModeObjectGetProperties(fd_, planes->planes[i], DRM_MODE_OBJECT_PLANE);
        const std::uint32_t type = property(planes->planes[i], DRM_MODE_OBJECT_PLANE, "type");
        for (std::uint32_t p = 0; props != nullptr && p < props->count_props; ++p) {
            if (props->props[p] == type && props->prop_values[p] == DRM_PLANE_TYPE_PRIMARY) {
                plane_ = planes->planes[i];
            }
        }
        drmModeFreeObjectProperties(props);
    }
    drmModeFreePlaneResources(planes);
    if (plane_ == 0) {
        return "the card has no primary plane";
    }
    width_ = mode->hdisplay;
    height_ = mode->vdisplay;
    return {};
}

// The grey ramp: each column one level, the same in all channels.
std::string ScanoutRig::paintGreyRamp() {
    std::string error;
    const auto frame = makeFrame(error);
    if (!frame) {
        return error;
    }
    shown_ = *frame;
    void* pixels = mapFrame(shown_, PROT_WRITE, error);
    if (pixels == nullptr) {
        return error;
    }
    for (std::size_t y = 0; y < height_; ++y) {
        // Rows start pitch bytes apart, so the step is made on a byte pointer before the cast to
        // pixels.
        auto* row =
            reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(pixels) + y * shown_.pitch);
        for (std::size_t x = 0; x < width_; ++x) {
            // The product copies the level into the three colour bytes: level 0x80 gives 0x808080,
            // with the unused top byte zero.
            row[x] = 0x010101u * levelAt(x);
        }
    }
    munmap(pixels, shown_.size);
    return {};
}

// The mode on the connector and the writeback connector, the frame on the
// primary plane, in one commit; then master is left to the backend.
std::string ScanoutRig::commitMode(const drmModeModeInfo& mode) {
    std::uint32_t modeBlob = 0;
    if (drmModeCreatePropertyBlob(fd_, &mode, sizeof mode, &modeBlob) != 0) {
        return "cannot make the mode blob: " + errnoText();
    }
    AtomicRequest req;
    req.add(crtc_, property(crtc_, DRM_MODE_OBJECT_CRTC, "MODE_ID"), modeBlob);
    req.add(crtc_, property(crtc_, DRM_MODE_OBJECT_CRTC, "ACTIVE"), 1);
    req.add(connector_, property(connector_, DRM_MODE_OBJECT_CONNECTOR, "CRTC_ID"), crtc_);
    // Tying the writeback connector to the CRTC belongs to the mode set; done here, it lets
    // writeBackInto commit later without ALLOW_MODESET.
    req.add(writeback_, property(writeback_, DRM_MODE_OBJECT_CONNECTOR, "CRTC_ID"), crtc_);
    const auto planeProperty = [&](const char* name, std::uint64_t value) {
        req.add(plane_, property(plane_, DRM_MODE_OBJECT_PLANE, name), value);
    };
    planeProperty("FB_ID", shown_.fb);
    planeProperty("CRTC_ID", crtc_);
    planeProperty("SRC_X", 0);
    planeProperty("SRC_Y", 0);
    // The SRC_ values are 16.16 fixed point and the CRTC_ values whole pixels: a width of 640 is
    // 41943040 here and 640 in CRTC_W. Both describe the same size, so nothing is scaled.
    planeProperty("SRC_W", width_ << 16);
    planeProperty("SRC_H", height_ << 16);
    planeProperty("CRTC_X", 0);
    planeProperty("CRTC_Y", 0);
    planeProperty("CRTC_W", width_);
    planeProperty("CRTC_H", height_);
    const int refused = req.commit(fd_, DRM_MODE_ATOMIC_ALLOW_MODESET);
    // The committed state holds its own reference to the blob, so this one can go whether or not
    // the commit succeeded.
    drmModeDestroyPropertyBlob(fd_, modeBlob);
    if (refused != 0) {
        return std::string("the kernel refused the mode set: ") + std::strerror(refused);
    }
    dropMaster();
    return {};
}

// After a failure the card stays open until close() or the destructor. Call close() before a
// second show(), since fd_ is overwritten here.
std::string ScanoutRig::show(const std::string& cardPath) {
    fd_ = ::open(cardPath.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        return "cannot open " + cardPath + ": " + errnoText();
    }
    // Both capabilities must be set before findObjects, or the primary plane and the writeback
    // connector are not listed. Atomic comes first because the kernel grants the writeback one
    // only to atomic clients.
    if (drmSetClientCap(fd_, DRM_CLIENT_CAP_ATOMIC, 1) != 0 ||
        drmSetClientCap(fd_, DRM_CLIENT_CAP_WRITEBACK_CONNECTORS, 1) != 0) {
        return "the card refuses atomic mode setting with writeback: " + errnoText();
    }
    std::optional<drmModeModeInfo> mode;
    std::string problem = findObjects(mode);
    if (problem.empty()) {
        problem = paintGreyRamp();
    }
    return problem.empty() ? commitMode(*mode) : problem;
}

std::string ScanoutRig::takeMaster() {
    return drmSetMaster(fd_) == 0 ? std::string() : "cannot become DRM master: " + errnoText();
}

void ScanoutRig::dropMaster() {
    drmDropMaster(fd_);
}

// Commits the frame as the writeback connector's target and waits for the
// kernel's out-fence: the frame then holds one composed frame.
std::string ScanoutRig::writeBackInto(const DumbFrame& frame) const {
    // The kernel stores the fence's descriptor at this variable's address during the commit, so it
    // must stay in scope until the commit returns.
    std::int32_t fence = -1;
    AtomicRequest req;
    req.add(writeback_, property(writeback_, DRM_MODE_OBJECT_CONNECTOR, "WRITEBACK_FB_ID"),
            frame.fb);
    req.add(writeback_, property(writeback_, DRM_MODE_OBJECT_CONNECTOR, "WRITEBACK_OUT_FENCE_PTR"),
            reinterpret_cast<std::uintptr_t>(&fence));
    if (const int refused = req.commit(fd_, 0); refused != 0) {
        return std::string("the kernel refused the writeback commit: ") + std::strerror(refused);
    }
    // The fence polls as readable once the writeback is complete. Its descriptor belongs to this
    // process and is closed after a timeout too.
    pollfd done{fence, POLLIN, 0};
    const bool signalled = poll(&done, 1, 10000) == 1;
    ::close(fence);
    return signalled ? std::string() : "the writeback fence did not signal within 10 s";
}

// The offset is a token for mmap on the card's descriptor, not a position in memory. The caller
// unmaps frame.size bytes; on success the error text is left as it was.
void* ScanoutRig::mapFrame(const DumbFrame& frame, int access, std::string& error) const {
    std::uint64_t offset = 0;
    void* pixels = MAP_FAILED;
    if (drmModeMapDumbBuffer(fd_, frame.handle, &offset) == 0) {
        pixels = mmap(nullptr, frame.size, access, MAP_SHARED, fd_, static_cast<off_t>(offset));
    }
    if (pixels == MAP_FAILED) {
        error = "cannot map a frame: " + errnoText();
        return nullptr;
    }
    return pixels;
}

std::optional<std::vector<std::uint32_t>> ScanoutRig::capture(std::string& error) {
    // Fails at once while another client is master. Past this check the steps run on to a single
    // exit, so the frame and master are given back on failure as well.
    error = takeMaster();
    if (!error.empty()) {
        return std::nullopt;
    }
    std::optional<std::vector<std::uint32_t>> row;
    if (const auto target = makeFrame(error)) {
        error = writeBackInto(*target);
        void* pixels = error.empty() ? mapFrame(*target, PROT_READ, error) : nullptr;
        if (pixels != nullptr) {
            // The rows of the ramp are alike, so one is enough. With a height of 480 it starts 240
            // pitches into the frame, and its pixels are copied out before the unmapping.
            const auto* middle = reinterpret_cast<const std::uint32_t*>(
                static_cast<const std::uint8_t*>(pixels) + height_ / 2 * target->pitch);
            row.emplace(middle, middle + width_);
            munmap(pixels, target->size);
        }
        freeFrame(*target);
    }
    dropMaster();
    return row;
}

std::optional<displays::GammaRamp> ScanoutRig::gammaLut(std::string& error) const {
    const std::uint32_t gammaLut = property(crtc_, DRM_MODE_OBJECT_CRTC, "GAMMA_LUT");
    drmModeObjectProperties* props = drmModeObjectGetProperties(fd_, crtc_, DRM_MODE_OBJECT_CRTC);
    std::uint64_t blobId = 0;
    for (std::uint32_t i = 0; props != nullptr && i < props->count_props; ++i) {
        if (props->props[i] == gammaLut) {
            blobId = props->prop_values[i];
        }
    }
    drmModeFreeObjectProperties(props);
    displays::GammaRamp ramp;
    // Blob id 0 means that no table is set. A CRTC without the property ends here too, as the
    // looked-up id 0 matches no listed property.
    if (blobId == 0) {
        return ramp;
    }
    drmModePropertyBlobRes* blob = drmModeGetPropertyBlob(fd_, static_cast<std::uint32_t>(blobId));
    if (blob == nullptr) {
        error = "cannot read the GAMMA_LUT blob: " + errnoText();
        return std::nullopt;
    }
    const auto* lut = static_cast<const drm_color_lut*>(blob->data);
    // An entry is four 16-bit values, the last one reserved, so a blob of 2048 bytes gives 256
    // entries.
    for (std::size_t i = 0; i < blob->length / sizeof *lut; ++i) {
        ramp.red.push_back(lut[i].red);
        ramp.green.push_back(lut[i].green);
        ramp.blue.push_back(lut[i].blue);
    }
    drmModeFreePropertyBlob(blob);
    return ramp;
}

// The caller must hold DRM master, as this method does not take it. The kernel refuses a blob of 0
// bytes on creation, so the answer can come from that step and not from the commit.
int ScanoutRig::testGammaBlob(std::size_t bytes) const {
    std::vector<std::uint8_t> data(bytes, 0x40);
    std::uint32_t blob = 0;
    if (drmModeCreatePropertyBlob(fd_, data.data(), data.size(), &blob) != 0) {
        return errno;
    }
    AtomicRequest req;
    req.add(crtc_, property(crtc_, DRM_MODE_OBJECT_CRTC, "GAMMA_LUT"), blob);
    const int answer = req.commit(fd_, DRM_MODE_ATOMIC_TEST_ONLY);
    drmModeDestroyPropertyBlob(fd_, blob);
    return answer;
}

}  // namespace vexa::kmsvm
