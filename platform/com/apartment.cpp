// Per-thread apartments. Objects are in-process and called directly on the
// thread that created them, so an apartment is only its mode and its count.
#include "com.h"

namespace {

enum class Mode { none, singleThreaded, multiThreaded };

struct Apartment {
    Mode mode = Mode::none;
    unsigned count = 0;
};

thread_local Apartment apartment;

}  // namespace

HRESULT CoInitializeEx(void* reserved, DWORD coinit) {
    if (reserved != nullptr) {
        return E_INVALIDARG;
    }
    const Mode wanted =
        (coinit & COINIT_APARTMENTTHREADED) != 0 ? Mode::singleThreaded : Mode::multiThreaded;
    if (apartment.count == 0) {
        apartment = {wanted, 1};
        return S_OK;
    }
    if (apartment.mode != wanted) {
        return RPC_E_CHANGED_MODE;
    }
    ++apartment.count;
    return S_FALSE;
}

HRESULT CoInitialize(void* reserved) {
    return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize() {
    if (apartment.count == 0) {
        return;
    }
    if (--apartment.count == 0) {
        apartment.mode = Mode::none;
    }
}

namespace vexa::com {

bool apartmentEntered() {
    return apartment.count != 0;
}

}  // namespace vexa::com
