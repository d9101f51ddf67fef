/*
 * Takes the first line of the DMI product name file; an empty file gives nothing, a lone newline
 * an empty string.
 */
#include "machine_model.h"

#include <fstream>

#include "sysroot/system_root.h"

namespace vexa::machine {

std::optional<std::string> readMachineModel() {
    std::ifstream in(underSystemRoot("/sys/class/dmi/id/product_name"));
    std::string model;
    if (!in || !std::getline(in, model)) {
        return std::nullopt;
    }
    return model;
}

}  // namespace vexa::machine
