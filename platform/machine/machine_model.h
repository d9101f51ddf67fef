// The machine's model name (Win32_ComputerSystem.Model), from the kernel's
// DMI data: <root>/sys/class/dmi/id/product_name.
#pragma once

#include <optional>
#include <string>

namespace vexa::machine {

// The product name without its trailing newline; nothing when it cannot be read.
std::optional<std::string> readMachineModel();

}  // namespace vexa::machine
