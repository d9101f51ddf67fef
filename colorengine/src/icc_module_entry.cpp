// The ICC profile writer with LittleCMS, as the module vexa-icc.so.
#include "icc_profile_module.h"

extern "C" __attribute__((visibility("default"))) const vexhue::IccProfileModule*
vexa_icc_module() {
    static const vexhue::IccProfileModule module{vexhue::writeIccProfile};
    return &module;
}
