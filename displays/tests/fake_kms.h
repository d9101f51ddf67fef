// A fake of the kernel's KMS colour ioctls for one DRM card: the objects,
// properties and blobs the backend sees and the errors the card answers.
// One CRTC drives the connected eDP-1 (HDMI-A-1 is disconnected); the CRTC
// has the atomic colour properties or, as a driver without them, only the
// legacy gamma table. The fake answers ioctls whatever carries them: the
// umockdev testbed (kms_testbed.h) hands each call over as `IoctlArguments`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vexa::displaytest {

// The caller's memory of one ioctl: the argument structure and the arrays its
// pointer fields name. What the fake writes there goes back to the caller.
class IoctlArguments {
  public:
    virtual ~IoctlArguments() = default;
    // The structure the argument points to, `size` bytes; null if unreadable.
    virtual void* structure(std::size_t size) = 0;
    // The `size` bytes that the pointer field at `fieldOffset` of the
    // structure names; null if the pointer is null or unreadable.
    virtual void* pointee(std::size_t fieldOffset, std::size_t size) = 0;
};

struct FakeKms {
    // Set by the test before the backend opens the card.
    bool colorProperties = true;  // GAMMA_LUT, DEGAMMA_LUT, CTM and their sizes
    std::uint64_t gammaSize = 1024, degammaSize = 33;
    std::uint32_t legacyGammaSize = 256;
    int masterError = 0;  // SET_MASTER answers this errno (EBUSY, EACCES)
    // The atomic client capability answers this errno, the colour
    // properties still listed: the kernel refuses atomic mode setting to a
    // program it takes for an X server (EOPNOTSUPP).
    int atomicError = 0;
    int testOnlyError = 0;  // a TEST_ONLY commit answers this errno
    int commitError = 0;    // a real commit answers this errno

    // What the CRTC holds: property values (blob ids) and the blobs' bytes.
    std::map<std::string, std::uint64_t> crtcProperties;
    std::map<std::uint32_t, std::vector<std::uint8_t>> blobs;
    std::vector<std::uint16_t> legacyGamma;  // red, green, blue
    // The backend holds DRM master now; the calls that need it (atomic
    // commits, legacy gamma writes) answer EACCES without it, as the kernel's.
    bool master = false;

    // The flags of every atomic commit, in order.
    std::vector<std::uint32_t> commitFlags;

    // Answers one ioctl on the card: 0, or the errno the kernel would set.
    int answer(unsigned long request, IoctlArguments& call);

    std::vector<std::uint8_t> blobOf(const std::string& property) const;
    void reset();
};

// The one fake card the tests drive.
FakeKms& fakeKms();

}  // namespace vexa::displaytest
