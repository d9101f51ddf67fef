// vexfw: keeps a copy of the panel calibration record in firmware variables
// and rebuilds DisplayColorProfile.bin beside itself from them.
#include <string>
#include <vector>

#include "files/executable_path.h"
#include "profile_tool.h"
#include "sysroot/system_root.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    vexfw::FirmwareProfileTool tool(vexa::windowsFolder(), vexa::executableDirectory());
    return tool.Run(arguments);
}
