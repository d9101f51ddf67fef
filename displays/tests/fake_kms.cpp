/*
 * Answers the DRM mode-setting ioctls from one state object per process, in place of a kernel
 * driver. FakeKms::answer picks a handler by request number; the handler gets the caller's
 * structure and reaches the arrays it points to through the same call, then returns 0 or a
 * positive errno. A colour change needs DRM master: its tables are first stored as blobs, then a
 * commit names them by id, and only an accepted real commit moves those ids into the CRTC's
 * properties. Later property and blob reads answer from there. Tests set the sizes and errors
 * beforehand and inspect the stored state afterwards.
 */
#include "fake_kms.h"

#include <xf86drm.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace vexa::displaytest {

namespace {

// The ids of the different kinds do not overlap, so passing one where another belongs is refused
// instead of working by accident.
constexpr std::uint32_t kCrtc = 41, kEncoder = 31, kPanelConnector = 51, kOtherConnector = 52;

// Property ids of the CRTC, in the order the kernel lists them.
const std::vector<std::pair<std::uint32_t, std::string>> kColorProperties = {
    {101, "GAMMA_LUT"},
    {102, "GAMMA_LUT_SIZE"},
    {103, "DEGAMMA_LUT"},
    {104, "DEGAMMA_LUT_SIZE"},
    {105, "CTM"}};

// The array of `count` elements a pointer field of the argument names; null
// when there is nothing to read or write.
template <typename T>
T* arrayAt(IoctlArguments& call, std::size_t fieldOffset, std::size_t count) {
    // Null has two meanings here, nothing asked for and memory that cannot be reached, so callers
    // treat it as a fault only when the count is not 0.
    return count == 0 ? nullptr : static_cast<T*>(call.pointee(fieldOffset, count * sizeof(T)));
}

// An empty name stands for an unknown id; the callers turn it into an error.
std::string nameOf(std::uint32_t property) {
    for (const auto& [id, name] : kColorProperties) {
        if (id == property) {
            return name;
        }
    }
    return {};
}

// The two sizes come straight from the fake's settings. A property that no commit has set reads as
// 0, which stands for no blob.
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

// Fills the caller's id array when it has room for all ids and answers how
// many there are: libdrm asks for the counts first, then for the ids.
std::uint32_t listIds(IoctlArguments& call, std::size_t fieldOffset, std::uint32_t room,
                      const std::vector<std::uint32_t>& ids) {
    // With two connectors, room 0 writes nothing and answers 2, and a second call with room 2 gets
    // both ids. Room 1 also writes nothing, as a partial list is not given.
    if (room >= ids.size()) {
        if (auto* out = arrayAt<std::uint32_t>(call, fieldOffset, ids.size())) {
            std::copy(ids.begin(), ids.end(), out);
        }
    }
    return static_cast<std::uint32_t>(ids.size());
}

// The counts come in as the caller's room and go out as the real numbers, so each is read before
// it is overwritten.
int getResources(drm_mode_card_res& res, IoctlArguments& call) {
    using R = drm_mode_card_res;
    res.count_fbs = 0;
    res.count_crtcs = listIds(call, offsetof(R, crtc_id_ptr), res.count_crtcs, {kCrtc});
    res.count_encoders = listIds(call, offsetof(R, encoder_id_ptr), res.count_encoders, {kEncoder});
    res.count_connectors = listIds(call, offsetof(R, connector_id_ptr), res.count_connectors,
                                   {kPanelConnector, kOtherConnector});
    return 0;
}

int getConnector(drm_mode_get_connector& c, IoctlArguments& call) {
    if (c.connector_id != kPanelConnector && c.connector_id != kOtherConnector) {
        return ENOENT;
    }
    const bool panel = c.connector_id == kPanelConnector;
    // Both connectors list the encoder as possible, but below only the panel has it as its current
    // one. The other has 0 and so leads to no CRTC.
    c.count_encoders =
        listIds(call, offsetof(drm_mode_get_connector, encoders_ptr), c.count_encoders, {kEncoder});
    c.count_modes = 0;
    c.count_props = 0;
    c.encoder_id = panel ? kEncoder : 0;
    c.connector_type = panel ? DRM_MODE_CONNECTOR_eDP : DRM_MODE_CONNECTOR_HDMIA;
    c.connector_type_id = 1;
    c.connection = panel ? 1 : 2;  // connected / disconnected
    return 0;
}

int getObjectProperties(drm_mode_obj_get_properties& p, IoctlArguments& call) {
    using P = drm_mode_obj_get_properties;
    if (p.obj_id != kCrtc || p.obj_type != DRM_MODE_OBJECT_CRTC) {
        return ENOENT;
    }
    // Without colour properties the count is 0: both arrays are then null, the loop does not run,
    // and the answer is an empty list.
    const std::size_t count = fakeKms().colorProperties ? kColorProperties.size() : 0;
    // As with the ids, the arrays are filled only when all entries fit. The count goes back either
    // way, so the caller can ask again with enough room.
    if (p.count_props >= count) {
        auto* ids = arrayAt<std::uint32_t>(call, offsetof(P, props_ptr), count);
        auto* values = arrayAt<std::uint64_t>(call, offsetof(P, prop_values_ptr), count);
        for (std::size_t i = 0; ids && values && i < count; ++i) {
            ids[i] = kColorProperties[i].first;
            values[i] = valueOf(kColorProperties[i].second);
        }
    }
    p.count_props = static_cast<std::uint32_t>(count);
    return 0;
}

int getProperty(drm_mode_get_property& p) {
    const std::string name = nameOf(p.prop_id);
    if (name.empty()) {
        return ENOENT;
    }
    std::memset(p.name, 0, sizeof p.name);
    // Copies at most one byte less than the field holds; the memset before it leaves the
    // terminating zero.
    std::strncpy(p.name, name.c_str(), sizeof p.name - 1);
    // The size properties are read-only numbers and the other three hold blob ids. atomicCommit
    // keeps the same split and refuses to set a size.
    p.flags = name.find("SIZE") != std::string::npos ? DRM_MODE_PROP_RANGE | DRM_MODE_PROP_IMMUTABLE
                                                     : DRM_MODE_PROP_BLOB;
    p.count_values = 0;
    p.count_enum_blobs = 0;
    return 0;
}

int createBlob(drm_mode_create_blob& b, IoctlArguments& call) {
    FakeKms& kms = fakeKms();
    const auto* data =
        arrayAt<const std::uint8_t>(call, offsetof(drm_mode_create_blob, data), b.length);
    // A null pointer is a fault only for a blob that has content; one of length 0 is stored empty.
    if (data == nullptr && b.length != 0) {
        return EFAULT;
    }
    // The first blob after a reset gets 200, the next 201. Using the map's size works because
    // blobs are not erased when they are destroyed; erasing one would let a later blob take an id
    // still in use.
    const std::uint32_t id = 200 + static_cast<std::uint32_t>(kms.blobs.size());
    kms.blobs[id].assign(data, data + b.length);
    b.blob_id = id;
    return 0;
}

int getBlob(drm_mode_get_blob& b, IoctlArguments& call) {
    const auto& blobs = fakeKms().blobs;
    const auto it = blobs.find(b.blob_id);
    if (it == blobs.end()) {
        return ENOENT;
    }
    const std::size_t size = it->second.size();
    // The first call, with too little room, only learns the size; the second, with enough, gets
    // the bytes.
    if (b.length >= size) {
        if (auto* data = arrayAt<std::uint8_t>(call, offsetof(drm_mode_get_blob, data), size)) {
            std::memcpy(data, it->second.data(), size);
        }
    }
    b.length = static_cast<std::uint32_t>(size);
    return 0;
}

// What the kernel checks: known blobs of the sizes the CRTC takes.
bool acceptable(const std::string& name, std::uint64_t blob) {
    // Id 0 switches the stage off and needs no blob.
    if (blob == 0) {
        return true;
    }
    const auto it = fakeKms().blobs.find(static_cast<std::uint32_t>(blob));
    if (it == fakeKms().blobs.end()) {
        return false;
    }
    // The blob must fit exactly: 1024 entries of 8 bytes are 8192 bytes, 33 are 264, and a CTM is
    // 72. Other property names are refused.
    const std::size_t size = it->second.size();
    if (name == "GAMMA_LUT") {
        return size == fakeKms().gammaSize * sizeof(drm_color_lut);
    }
    if (name == "DEGAMMA_LUT") {
        return size == fakeKms().degammaSize * sizeof(drm_color_lut);
    }
    return name == "CTM" && size == sizeof(drm_color_ctm);
}

int atomicCommit(drm_mode_atomic& a, IoctlArguments& call) {
    using A = drm_mode_atomic;
    FakeKms& kms = fakeKms();
    // Recorded before any check, so that tests can count refused commits and trial commits too.
    kms.commitFlags.push_back(a.flags);
    if (!kms.master) {
        return EACCES;
    }
    const auto* objects = arrayAt<std::uint32_t>(call, offsetof(A, objs_ptr), a.count_objs);
    const auto* counts = arrayAt<std::uint32_t>(call, offsetof(A, count_props_ptr), a.count_objs);
    if (a.count_objs != 0 && (objects == nullptr || counts == nullptr)) {
        return EFAULT;
    }
    // The properties and values of all objects lie in one flat array each, and counts tells how
    // many belong to each object. Counts of 3 and 2 give a total of 5, and next runs from 0 to 4
    // across both objects.
    std::size_t total = 0;
    for (std::uint32_t o = 0; o < a.count_objs; ++o) {
        total += counts[o];
    }
    const auto* props = arrayAt<std::uint32_t>(call, offsetof(A, props_ptr), total);
    const auto* values = arrayAt<std::uint64_t>(call, offsetof(A, prop_values_ptr), total);
    if (total != 0 && (props == nullptr || values == nullptr)) {
        return EFAULT;
    }
    // Changes are collected first and stored only at the end. An invalid property, even the last
    // one, therefore leaves the CRTC as it was.
    std::map<std::string, std::uint64_t> changes;
    std::size_t next = 0;
    for (std::uint32_t o = 0; o < a.count_objs; ++o) {
        for (std::uint32_t i = 0; i < counts[o]; ++i, ++next) {
            const std::string name = nameOf(props[next]);
            if (objects[o] != kCrtc || name.empty() || name.find("SIZE") != std::string::npos ||
                !acceptable(name, values[next])) {
                return EINVAL;
            }
            changes[name] = values[next];
        }
    }
    // A trial goes through the same checks as a real commit but returns before anything is stored.
    // With testOnlyError at 0 it is accepted.
    if ((a.flags & DRM_MODE_ATOMIC_TEST_ONLY) != 0) {
        return kms.testOnlyError;
    }
    // Lets a test fail the real commit after its trial has passed; again nothing is stored.
    if (kms.commitError != 0) {
        return kms.commitError;
    }
    for (const auto& [name, value] : changes) {
        kms.crtcProperties[name] = value;
    }
    return 0;
}

// Serves both the legacy write and the legacy read, which share one argument structure and differ
// only in the direction of the copy.
int gammaTable(unsigned long request, drm_mode_crtc_lut& lut, IoctlArguments& call) {
    using L = drm_mode_crtc_lut;
    FakeKms& kms = fakeKms();
    // The size must be exactly the CRTC's own; a shorter or longer table is refused and not
    // stretched.
    if (lut.crtc_id != kCrtc || lut.gamma_size != kms.legacyGammaSize) {
        return EINVAL;
    }
    const std::size_t n = lut.gamma_size;
    std::uint16_t* channels[] = {arrayAt<std::uint16_t>(call, offsetof(L, red), n),
                                 arrayAt<std::uint16_t>(call, offsetof(L, green), n),
                                 arrayAt<std::uint16_t>(call, offsetof(L, blue), n)};
    for (const std::uint16_t* channel : channels) {
        if (channel == nullptr) {
            return EFAULT;
        }
    }
    // Only writing needs master; the read goes on without it.
    if (request == DRM_IOCTL_MODE_SETGAMMA && !kms.master) {
        return EACCES;
    }
    // Red starts at 0, green at n and blue at 2n, so with 256 entries at 0, 256 and 512. A read
    // before the first write finds zeros in the places added here.
    kms.legacyGamma.resize(3 * n);
    for (std::size_t c = 0; c < 3; ++c) {
        if (request == DRM_IOCTL_MODE_SETGAMMA) {
            // n entries of two bytes each.
            std::memcpy(&kms.legacyGamma[c * n], channels[c], n * 2);
        } else {
            std::memcpy(channels[c], &kms.legacyGamma[c * n], n * 2);
        }
    }
    if (request == DRM_IOCTL_MODE_SETGAMMA && kms.colorProperties) {
        // On a CRTC with colour properties the kernel makes the table the
        // GAMMA_LUT and switches DEGAMMA_LUT and CTM off; the legacy read
        // still answers with this table, whatever is committed later.
        std::vector<std::uint8_t> lut(n * sizeof(drm_color_lut));
        // The three separate channels are interleaved into the kernel's entry layout, with the
        // reserved field at 0.
        auto* entries = reinterpret_cast<drm_color_lut*>(lut.data());
        for (std::size_t i = 0; i < n; ++i) {
            entries[i] = {channels[0][i], channels[1][i], channels[2][i], 0};
        }
        const std::uint32_t id = 200 + static_cast<std::uint32_t>(kms.blobs.size());
        kms.blobs[id] = std::move(lut);
        // Set directly and not through the size check of a commit, so this blob may have 256
        // entries where a commit would need gammaSize of them.
        kms.crtcProperties["GAMMA_LUT"] = id;
        kms.crtcProperties["DEGAMMA_LUT"] = 0;
        kms.crtcProperties["CTM"] = 0;
    }
    return 0;
}

// Runs `handler` on the argument structure of type T.
template <typename T, typename Handler>
int withArguments(IoctlArguments& call, Handler handler) {
    // A structure that cannot be reached becomes EFAULT here, so the handlers can take a reference
    // and need no check of their own.
    auto* arguments = static_cast<T*>(call.structure(sizeof(T)));
    return arguments == nullptr ? EFAULT : handler(*arguments);
}

}  // namespace

// Returns 0 or a positive errno, and does not set errno itself. A request that is not listed gets
// ENOTTY, as an unknown ioctl does.
int FakeKms::answer(unsigned long request, IoctlArguments& call) {
    switch (request) {
        case DRM_IOCTL_SET_MASTER:
            // A refusal does not take away a master right already held; it only fails this
            // request.
            master = master || masterError == 0;
            return masterError;
        case DRM_IOCTL_DROP_MASTER:
            // Dropping what is not held is an error, so an unbalanced drop shows up.
            if (!master) {
                return EINVAL;
            }
            master = false;
            return 0;
        case DRM_IOCTL_SET_CLIENT_CAP:
            return withArguments<drm_set_client_cap>(call, [this](auto& cap) {
                if (cap.capability != DRM_CLIENT_CAP_ATOMIC) {
                    return 0;
                }
                // With colour properties the test's atomicError decides, and 0 grants the
                // capability; without them it is refused. Other capabilities are accepted above
                // and have no effect.
                return colorProperties ? atomicError : EINVAL;
            });
        case DRM_IOCTL_MODE_GETRESOURCES:
            return withArguments<drm_mode_card_res>(
                call, [&](auto& res) { return getResources(res, call); });
        case DRM_IOCTL_MODE_GETCONNECTOR:
            return withArguments<drm_mode_get_connector>(
                call, [&](auto& connector) { return getConnector(connector, call); });
        case DRM_IOCTL_MODE_GETENCODER:
            return withArguments<drm_mode_get_encoder>(call, [](auto& e) {
                // The one encoder drives the one CRTC. This is the link from the panel's connector
                // to the CRTC whose colours are set.
                e.crtc_id = e.encoder_id == kEncoder ? kCrtc : 0;
                return e.encoder_id == kEncoder ? 0 : ENOENT;
            });
        case DRM_IOCTL_MODE_GETCRTC:
            return withArguments<drm_mode_crtc>(call, [this](auto& c) {
                // Gives the legacy table's size, which is independent of the GAMMA_LUT size and
                // may be 0 when a test wants a CRTC without a table.
                c.gamma_size = legacyGammaSize;
                return c.crtc_id == kCrtc ? 0 : ENOENT;
            });
        case DRM_IOCTL_MODE_OBJ_GETPROPERTIES:
            return withArguments<drm_mode_obj_get_properties>(
                call, [&](auto& p) { return getObjectProperties(p, call); });
        case DRM_IOCTL_MODE_GETPROPERTY:
            return withArguments<drm_mode_get_property>(call,
                                                        [](auto& p) { return getProperty(p); });
        case DRM_IOCTL_MODE_CREATEPROPBLOB:
            return withArguments<drm_mode_create_blob>(
                call, [&](auto& b) { return createBlob(b, call); });
        case DRM_IOCTL_MODE_DESTROYPROPBLOB:
            return 0;  // kept: the CRTC may still hold it, as the kernel's reference does
        case DRM_IOCTL_MODE_GETPROPBLOB:
            return withArguments<drm_mode_get_blob>(call,
                                                    [&](auto& b) { return getBlob(b, call); });
        case DRM_IOCTL_MODE_ATOMIC:
            return withArguments<drm_mode_atomic>(call,
                                                  [&](auto& a) { return atomicCommit(a, call); });
        case DRM_IOCTL_MODE_SETGAMMA:
        case DRM_IOCTL_MODE_GETGAMMA:
            return withArguments<drm_mode_crtc_lut>(
                call, [&](auto& lut) { return gammaTable(request, lut, call); });
        default:
            return ENOTTY;
    }
}

// The result is empty when the property was not set, when it is 0 and when its blob is unknown, so
// a test that must tell these apart has to look at crtcProperties.
std::vector<std::uint8_t> FakeKms::blobOf(const std::string& property) const {
    const auto value = crtcProperties.find(property);
    if (value == crtcProperties.end()) {
        return {};
    }
    const auto blob = blobs.find(static_cast<std::uint32_t>(value->second));
    return blob == blobs.end() ? std::vector<std::uint8_t>{} : blob->second;
}

// Puts every field back to its default: held master, blobs, recorded flags and the errors a test
// asked for.
void FakeKms::reset() {
    *this = FakeKms{};
}

FakeKms& fakeKms() {
    // Built on first use and shared by the whole process, so the tests and the ioctl handlers see
    // the same state.
    static FakeKms kms;
    return kms;
}

}  // namespace vexa::displaytest
