// A fake of the kernel's KMS colour ioctls for one DRM card, linked into the
// test program: its `ioctl` takes the calls that libdrm makes on a descriptor
// of the fake card file and passes every other call on to the C library.
// One CRTC drives the connected eDP-1 (HDMI-A-1 is disconnected); the CRTC
// has the atomic colour properties or, as a driver without them, only the
// legacy gamma table.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vexa::displaytest {

struct FakeKms {
    // Set by the test before the backend opens the card.
    std::string cardPath;         // the file whose descriptors are the fake card
    bool colorProperties = true;  // GAMMA_LUT, DEGAMMA_LUT, CTM and their sizes
    std::uint64_t gammaSize = 1024, degammaSize = 33;
    std::uint32_t legacyGammaSize = 256;
    int masterError = 0;    // SET_MASTER answers this errno (EBUSY, EACCES)
    int testOnlyError = 0;  // a TEST_ONLY commit answers this errno
    int commitError = 0;    // a real commit answers this errno

    // What the CRTC holds: property values (blob ids) and the blobs' bytes.
    std::map<std::string, std::uint64_t> crtcProperties;
    std::map<std::uint32_t, std::vector<std::uint8_t>> blobs;
    std::vector<std::uint16_t> legacyGamma;  // red, green, blue

    // The flags of every atomic commit, in order.
    std::vector<std::uint32_t> commitFlags;

    std::vector<std::uint8_t> blobOf(const std::string& property) const;
    void reset();
};

// The one fake the ioctl interposer serves.
FakeKms& fakeKms();

}  // namespace vexa::displaytest
