// The object scope of every Intel operation: COM initialised for the calling
// thread, the control object created, used, released, COM uninitialised.
#pragma once

#include <cstdint>

#include "com/intel_control_object.h"
#include "gamma_ramp.h"

namespace vexgpu {

class IntelControlScope {
  public:
    // Initialises COM in the single-threaded apartment and creates the object.
    IntelControlScope();
    // Releases the object; uninitialises COM once, and only when the
    // initialisation succeeded.
    ~IntelControlScope();
    IntelControlScope(const IntelControlScope&) = delete;
    IntelControlScope& operator=(const IntelControlScope&) = delete;

    // Whether the control object was created; every operation fails without it.
    bool available() const { return object_ != nullptr; }

    // LoadGammaRamp; true when its result is not negative.
    bool loadGammaRamp(const GammaRamp& ramp);

    // The block writes: device lookup, read, write; true when the write's
    // result is not negative.
    bool writeCscBlock(const float (&matrix)[9]);
    bool writeCscExBlock(const double (&matrix)[9], const double (&offsets)[3]);

  private:
    HRESULT findDisplayDevice(std::uint32_t& deviceId);
    template <typename Block>
    bool readThenWrite(const GUID& guid, Block& block, auto setWriteFields);

    bool comInitialised_ = false;
    IntelControl* object_ = nullptr;
};

}  // namespace vexgpu
