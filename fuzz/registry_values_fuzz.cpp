// Registry value images and vexareg's command line and data parsing: any
// image decodes, a decoded string encodes back to a stable image, and any
// argument list and /d text is either parsed or refused with a reason.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "command_line.h"
#include "fuzz_support.h"
#include "registry/value_images.h"
#include "value_text.h"

namespace registry = vexa::registry;

namespace {

void decodeImage(const registry::Bytes& image) {
    (void)registry::dwordFromImage(image);
    (void)registry::qwordFromImage(image);
    const std::string text = registry::stringFromImage(image);
    // UTF-16 → UTF-8 → UTF-16 → UTF-8 settles after the first round.
    if (registry::stringFromImage(registry::stringImage(text)) != text) {
        vexa::fuzz::fail("a string image does not settle");
    }
    (void)registry::wideStringFromImage(image);
    const auto strings = registry::multiStringFromImage(image);
    (void)registry::multiStringImage(strings);
    for (const registry::DWORD type : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 11u, 0x1234u}) {
        (void)vexareg::formatData(type, image);
    }
}

void parseArguments(vexa::fuzz::InputReader& input) {
    std::vector<std::string> arguments;
    for (int i = 0; i < 8 && !input.empty(); ++i) {
        arguments.push_back(input.field());
    }
    vexareg::CommandLineError error;
    const auto command = vexareg::parseCommandLine(arguments, error);
    if (!command && error.message.empty()) {
        vexa::fuzz::fail("a refused command line without a reason");
    }
    if (!command || !command->type) {
        return;
    }
    if (const auto type = vexareg::typeFromName(*command->type)) {
        std::string problem;
        const auto image = vexareg::parseData(*type, command->data, command->separator, problem);
        if (image) {
            decodeImage(*image);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vexa::fuzz::InputReader input(data, size);
    if (input.byte() % 2 == 0) {
        const auto rest = input.rest();
        decodeImage(registry::Bytes(rest.begin(), rest.end()));
    } else {
        parseArguments(input);
    }
    return 0;
}
