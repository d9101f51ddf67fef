#include "fake_kms.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <xf86drm.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace vexa::displaytest {

namespace {

constexpr std::uint32_t kCrtc = 41, kEncoder = 31, kPanelConnector = 51, kOtherConnector = 52;

// Property ids of the CRTC, in the order the kernel lists them.
const std::vector<std::pair<std::uint32_t, std::string>> kColorProperties = {
    {101, "GAMMA_LUT"},
    {102, "GAMMA_LUT_SIZE"},
    {103, "DEGAMMA_LUT"},
    {104, "DEGAMMA_LUT_SIZE"},
    {105, "CTM"}};

template <typename T>
T* at(std::uint64_t pointer) {
    return reinterpret_cast<T*>(static_cast<std::uintptr_t>(pointer));
}

bool isFakeCard(int fd) {
    struct stat card, opened;
    return !fakeKms().cardPath.empty() && ::stat(fakeKms().cardPath.c_str(), &card) == 0 &&
           ::fstat(fd, &opened) == 0 && card.st_ino == opened.st_ino &&
           card.st_dev == opened.st_dev;
}

int fail(int error) {
    errno = error;
    return -1;
}

std::string nameOf(std::uint32_t property) {
    for (const auto& [id, name] : kColorProperties) {
        if (id == property) {
            return name;
        }
    }
    return {};
}

std::uint64_t valueOf(const std::string& name) {
    FakeKms& kms = fakeKms();
    if (name == "GAMMA_LUT_SIZE") {
        return kms.gammaSize;
    }
    if (name == "DEGAMMA_LUT_SIZE") {
        return kms.degammaSize;
    }
    const auto it = kms.crtcProperties.find(name);
    return it == kms.crtcProperties.end() ? 0 : it->second;
}

int getResources(drm_mode_card_res* res) {
    const std::uint32_t connectors[] = {kPanelConnector, kOtherConnector};
    if (res->count_crtcs >= 1 && res->crtc_id_ptr) {
        at<std::uint32_t>(res->crtc_id_ptr)[0] = kCrtc;
    }
    if (res->count_encoders >= 1 && res->encoder_id_ptr) {
        at<std::uint32_t>(res->encoder_id_ptr)[0] = kEncoder;
    }
    if (res->count_connectors >= 2 && res->connector_id_ptr) {
        std::memcpy(at<std::uint32_t>(res->connector_id_ptr), connectors, sizeof connectors);
    }
    res->count_fbs = 0;
    res->count_crtcs = 1;
    res->count_encoders = 1;
    res->count_connectors = 2;
    return 0;
}

int getConnector(drm_mode_get_connector* c) {
    if (c->connector_id != kPanelConnector && c->connector_id != kOtherConnector) {
        return fail(ENOENT);
    }
    const bool panel = c->connector_id == kPanelConnector;
    if (c->count_encoders >= 1 && c->encoders_ptr) {
        at<std::uint32_t>(c->encoders_ptr)[0] = kEncoder;
    }
    c->count_encoders = 1;
    c->count_modes = 0;
    c->count_props = 0;
    c->encoder_id = panel ? kEncoder : 0;
    c->connector_type = panel ? DRM_MODE_CONNECTOR_eDP : DRM_MODE_CONNECTOR_HDMIA;
    c->connector_type_id = 1;
    c->connection = panel ? 1 : 2;  // connected / disconnected
    return 0;
}

int getObjectProperties(drm_mode_obj_get_properties* p) {
    if (p->obj_id != kCrtc || p->obj_type != DRM_MODE_OBJECT_CRTC) {
        return fail(ENOENT);
    }
    const std::size_t count = fakeKms().colorProperties ? kColorProperties.size() : 0;
    if (p->count_props >= count && p->props_ptr && p->prop_values_ptr) {
        for (std::size_t i = 0; i < count; ++i) {
            at<std::uint32_t>(p->props_ptr)[i] = kColorProperties[i].first;
            at<std::uint64_t>(p->prop_values_ptr)[i] = valueOf(kColorProperties[i].second);
        }
    }
    p->count_props = static_cast<std::uint32_t>(count);
    return 0;
}

int getProperty(drm_mode_get_property* p) {
    const std::string name = nameOf(p->prop_id);
    if (name.empty()) {
        return fail(ENOENT);
    }
    std::memset(p->name, 0, sizeof p->name);
    std::strncpy(p->name, name.c_str(), sizeof p->name - 1);
    p->flags = name.find("SIZE") != std::string::npos
                   ? DRM_MODE_PROP_RANGE | DRM_MODE_PROP_IMMUTABLE
                   : DRM_MODE_PROP_BLOB;
    p->count_values = 0;
    p->count_enum_blobs = 0;
    return 0;
}

int createBlob(drm_mode_create_blob* b) {
    FakeKms& kms = fakeKms();
    const std::uint32_t id = 200 + static_cast<std::uint32_t>(kms.blobs.size());
    const auto* data = at<const std::uint8_t>(b->data);
    kms.blobs[id].assign(data, data + b->length);
    b->blob_id = id;
    return 0;
}

int getBlob(drm_mode_get_blob* b) {
    const auto& blobs = fakeKms().blobs;
    const auto it = blobs.find(b->blob_id);
    if (it == blobs.end()) {
        return fail(ENOENT);
    }
    if (b->length >= it->second.size() && b->data) {
        std::memcpy(at<std::uint8_t>(b->data), it->second.data(), it->second.size());
    }
    b->length = static_cast<std::uint32_t>(it->second.size());
    return 0;
}

// What the kernel checks: known blobs of the sizes the CRTC takes.
bool acceptable(const std::string& name, std::uint64_t blob) {
    if (blob == 0) {
        return true;
    }
    const auto it = fakeKms().blobs.find(static_cast<std::uint32_t>(blob));
    if (it == fakeKms().blobs.end()) {
        return false;
    }
    const std::size_t size = it->second.size();
    if (name == "GAMMA_LUT") {
        return size == fakeKms().gammaSize * sizeof(drm_color_lut);
    }
    if (name == "DEGAMMA_LUT") {
        return size == fakeKms().degammaSize * sizeof(drm_color_lut);
    }
    return name == "CTM" && size == sizeof(drm_color_ctm);
}

int atomicCommit(drm_mode_atomic* a) {
    FakeKms& kms = fakeKms();
    kms.commitFlags.push_back(a->flags);
    if (kms.masterError != 0) {
        return fail(EACCES);
    }
    std::map<std::string, std::uint64_t> changes;
    std::size_t next = 0;
    for (std::uint32_t o = 0; o < a->count_objs; ++o) {
        const std::uint32_t object = at<std::uint32_t>(a->objs_ptr)[o];
        const std::uint32_t count = at<std::uint32_t>(a->count_props_ptr)[o];
        for (std::uint32_t i = 0; i < count; ++i, ++next) {
            const std::string name = nameOf(at<std::uint32_t>(a->props_ptr)[next]);
            const std::uint64_t value = at<std::uint64_t>(a->prop_values_ptr)[next];
            if (object != kCrtc || name.empty() || name.find("SIZE") != std::string::npos ||
                !acceptable(name, value)) {
                return fail(EINVAL);
            }
            changes[name] = value;
        }
    }
    if ((a->flags & DRM_MODE_ATOMIC_TEST_ONLY) != 0) {
        return kms.testOnlyError != 0 ? fail(kms.testOnlyError) : 0;
    }
    if (kms.commitError != 0) {
        return fail(kms.commitError);
    }
    for (const auto& [name, value] : changes) {
        kms.crtcProperties[name] = value;
    }
    return 0;
}

int gammaTable(unsigned long request, drm_mode_crtc_lut* lut) {
    FakeKms& kms = fakeKms();
    if (lut->crtc_id != kCrtc || lut->gamma_size != kms.legacyGammaSize) {
        return fail(EINVAL);
    }
    std::uint16_t* channels[] = {at<std::uint16_t>(lut->red), at<std::uint16_t>(lut->green),
                                 at<std::uint16_t>(lut->blue)};
    const std::size_t n = lut->gamma_size;
    if (request == DRM_IOCTL_MODE_SETGAMMA) {
        if (kms.masterError != 0) {
            return fail(EACCES);
        }
        kms.legacyGamma.resize(3 * n);
        for (int c = 0; c < 3; ++c) {
            std::memcpy(&kms.legacyGamma[c * n], channels[c], n * 2);
        }
    } else {
        kms.legacyGamma.resize(3 * n);
        for (int c = 0; c < 3; ++c) {
            std::memcpy(channels[c], &kms.legacyGamma[c * n], n * 2);
        }
    }
    return 0;
}

int fakeIoctl(unsigned long request, void* arg) {
    FakeKms& kms = fakeKms();
    switch (request) {
        case DRM_IOCTL_SET_MASTER:
            return kms.masterError != 0 ? fail(kms.masterError) : 0;
        case DRM_IOCTL_DROP_MASTER:
            return 0;
        case DRM_IOCTL_SET_CLIENT_CAP:
            return kms.colorProperties ? 0 : fail(EINVAL);
        case DRM_IOCTL_MODE_GETRESOURCES:
            return getResources(static_cast<drm_mode_card_res*>(arg));
        case DRM_IOCTL_MODE_GETCONNECTOR:
            return getConnector(static_cast<drm_mode_get_connector*>(arg));
        case DRM_IOCTL_MODE_GETENCODER: {
            auto* e = static_cast<drm_mode_get_encoder*>(arg);
            e->crtc_id = e->encoder_id == kEncoder ? kCrtc : 0;
            return e->encoder_id == kEncoder ? 0 : fail(ENOENT);
        }
        case DRM_IOCTL_MODE_GETCRTC: {
            auto* c = static_cast<drm_mode_crtc*>(arg);
            c->gamma_size = kms.legacyGammaSize;
            return c->crtc_id == kCrtc ? 0 : fail(ENOENT);
        }
        case DRM_IOCTL_MODE_OBJ_GETPROPERTIES:
            return getObjectProperties(static_cast<drm_mode_obj_get_properties*>(arg));
        case DRM_IOCTL_MODE_GETPROPERTY:
            return getProperty(static_cast<drm_mode_get_property*>(arg));
        case DRM_IOCTL_MODE_CREATEPROPBLOB:
            return createBlob(static_cast<drm_mode_create_blob*>(arg));
        case DRM_IOCTL_MODE_DESTROYPROPBLOB:
            return 0;  // kept: the CRTC may still hold it, as the kernel's reference does
        case DRM_IOCTL_MODE_GETPROPBLOB:
            return getBlob(static_cast<drm_mode_get_blob*>(arg));
        case DRM_IOCTL_MODE_ATOMIC:
            return atomicCommit(static_cast<drm_mode_atomic*>(arg));
        case DRM_IOCTL_MODE_SETGAMMA:
        case DRM_IOCTL_MODE_GETGAMMA:
            return gammaTable(request, static_cast<drm_mode_crtc_lut*>(arg));
        default:
            return fail(ENOTTY);
    }
}

}  // namespace

std::vector<std::uint8_t> FakeKms::blobOf(const std::string& property) const {
    const auto value = crtcProperties.find(property);
    if (value == crtcProperties.end()) {
        return {};
    }
    const auto blob = blobs.find(static_cast<std::uint32_t>(value->second));
    return blob == blobs.end() ? std::vector<std::uint8_t>{} : blob->second;
}

void FakeKms::reset() {
    *this = FakeKms{};
}

FakeKms& fakeKms() {
    static FakeKms kms;
    return kms;
}

}  // namespace vexa::displaytest

// Takes the place of the C library's ioctl for the whole test program
// (libdrm included); calls on other descriptors go on to the real one.
extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (vexa::displaytest::isFakeCard(fd)) {
        return vexa::displaytest::fakeIoctl(request, arg);
    }
    using Ioctl = int (*)(int, unsigned long, ...);
    static const auto next = reinterpret_cast<Ioctl>(::dlsym(RTLD_NEXT, "ioctl"));
    return next(fd, request, arg);
}
