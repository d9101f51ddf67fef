/*
 * Does with LittleCMS the two jobs that serve as references: sampling a transform from sRGB to a
 * panel, and saving a panel profile to disk. Both start from the same panel profile, created anew
 * on each call and closed before returning, so a timed call includes the profile's creation and no
 * state carries over to the next.
 */
#include "lcms_reference.h"

#include <fcntl.h>
#include <lcms2.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace vexa::bench {

namespace {

constexpr int kEntries = 256;

// A wide-gamut laptop panel.
cmsHPROFILE createPanelProfile() {
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {
        {0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    // All three channels share one curve. The profile keeps its own copies, so the curve is freed
    // once, right after the profile is created.
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    return profile;
}

void writeText(cmsHPROFILE profile, cmsTagSignature tag, const char* text) {
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", text);
    // The tag stores a duplicate of the text, which leaves the original to be freed here.
    cmsWriteTag(profile, tag, mlu);
    cmsMLUfree(mlu);
}

bool writeDurably(const std::string& path, const std::vector<unsigned char>& bytes) {
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    // A short write counts as a failure. The sync comes before the rename, so `path` does not get
    // its new content until the data has been flushed.
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
              ::fsync(fd) == 0;
    // The close stands first in the condition so that the descriptor is released even after a
    // failed write.
    ok = ::close(fd) == 0 && ok;
    return ok && ::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

void buildReferenceTransform() {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE panel = createPanelProfile();
    cmsHTRANSFORM transform =
        cmsCreateTransform(srgb, TYPE_RGB_FLT, panel, TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC,
                           cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
    // One ramp per channel, the others at zero.
    std::vector<float> input(3 * kEntries * 3, 0.0f), output(input.size());
    for (int channel = 0; channel < 3; ++channel) {
        for (int i = 0; i < kEntries; ++i) {
            // Pixels are interleaved triples. Channel 1 at i = 255 is pixel 511, so index 511 * 3
            // + 1 = 1534 receives 1.0.
            input[(channel * kEntries + i) * 3 + channel] = static_cast<float>(i) / (kEntries - 1);
        }
    }
    // The count is in pixels, not floats: 768 pixels for the 2304 floats of each buffer.
    cmsDoTransform(transform, input.data(), output.data(), 3 * kEntries);
    cmsDeleteTransform(transform);
    cmsCloseProfile(panel);
    cmsCloseProfile(srgb);
}

bool saveReferenceProfile(const std::string& path) {
    cmsHPROFILE profile = createPanelProfile();
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigDisplayClass);
    writeText(profile, cmsSigProfileDescriptionTag, "Vexa Color Profile_sRGB");
    writeText(profile, cmsSigCopyrightTag, "Copyright (c) 2026 Vexa");
    cmsUInt32Number size = 0;
    // With no buffer the call only reports the size needed; the second call fills a buffer of that
    // size. If the first fails, the second is skipped and nothing is written.
    bool ok = cmsSaveProfileToMem(profile, nullptr, &size) != 0;
    std::vector<unsigned char> bytes(size);
    ok = ok && cmsSaveProfileToMem(profile, bytes.data(), &size) != 0;
    cmsCloseProfile(profile);
    return ok && writeDurably(path, bytes);
}

}  // namespace vexa::bench
