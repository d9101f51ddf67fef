// What a display server does on the guest's vkms card, so that the DRM
// backend has a lit CRTC to colour and the checks can see its pixels: a
// grey-ramp framebuffer on the primary plane of the CRTC that drives the
// virtual connector, the writeback connector on the same CRTC, and captures
// of the frame as scanned out (after GAMMA_LUT) through writeback.
#pragma once

#include <xf86drmMode.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "display_color_backend.h"

namespace vexa::kmsvm {

class ScanoutRig {
  public:
    ScanoutRig() = default;
    ScanoutRig(const ScanoutRig&) = delete;
    ScanoutRig& operator=(const ScanoutRig&) = delete;
    ~ScanoutRig();

    // Opens the card, shows the grey ramp (one mode set) and drops DRM
    // master, so that the backend can take it. Empty, or why it failed.
    std::string show(const std::string& cardPath);
    // Closes the card: the frame goes, as the kernel removes a closed
    // client's framebuffers.
    void close();

    std::string takeMaster();
    void dropMaster();

    // The frame's middle row as the writeback connector received it
    // (XRGB8888), or nothing with `error` set.
    std::optional<std::vector<std::uint32_t>> capture(std::string& error);

    // The grey level (0..255, the same in each channel) of column x.
    std::uint8_t levelAt(std::size_t x) const;
    std::size_t width() const { return width_; }

    // The CRTC's GAMMA_LUT blob as the kernel returns it; an empty ramp when
    // the CRTC has none.
    std::optional<displays::GammaRamp> gammaLut(std::string& error) const;
    // A TEST_ONLY commit of a GAMMA_LUT blob of `bytes` bytes: the errno the
    // kernel answers (0 when it accepts).
    int testGammaBlob(std::size_t bytes) const;

  private:
    struct DumbFrame {
        std::uint32_t handle = 0, pitch = 0, fb = 0;
        std::uint64_t size = 0;
    };
    std::string findObjects(std::optional<drmModeModeInfo>& mode);
    std::string paintGreyRamp();
    std::string commitMode(const drmModeModeInfo& mode);
    std::optional<DumbFrame> makeFrame(std::string& error) const;
    void freeFrame(const DumbFrame& frame) const;
    void* mapFrame(const DumbFrame& frame, int access, std::string& error) const;
    std::string writeBackInto(const DumbFrame& frame) const;
    std::uint32_t property(std::uint32_t object, std::uint32_t type, const char* name) const;

    int fd_ = -1;
    std::uint32_t crtc_ = 0, plane_ = 0, connector_ = 0, writeback_ = 0;
    std::size_t width_ = 0, height_ = 0;
    DumbFrame shown_;
};

}  // namespace vexa::kmsvm
