#include "machine_model.h"

#include "files/file_io.h"
#include "sysroot/system_root.h"

namespace vexa::machine {
namespace {

// A sysfs attribute is one page at most.
constexpr std::size_t kMaxAttributeSize = 4096;

}  // namespace

std::optional<std::string> readMachineModel() {
    // Not waited for when it is a FIFO, not read on when it is a device or
    // longer than any product name.
    const WholeFile file =
        readRegularFile(underSystemRoot("/sys/class/dmi/id/product_name"), kMaxAttributeSize);
    if (!file.ok() || file.bytes.empty()) {
        return std::nullopt;
    }
    const std::string text(file.bytes.begin(), file.bytes.end());
    return text.substr(0, text.find('\n'));
}

}  // namespace vexa::machine
