// Prints the service's systemd unit for a program path: the text that
// `TintoSvc -install` writes, so that the package ships exactly that unit.
//
//   vexa-unit-file PROGRAM_PATH
#include <cstdio>
#include <string>

#include "service_base.h"
#include "servicemanager/service_control.h"
#include "text/wide_text.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PROGRAM_PATH\n", argv[0]);
        return 2;
    }
    const std::string text = vexa::servicemanager::unitFileText(
        vexa::text::utf8FromWide(tinto::CServiceBase::kDisplayName), argv[1]);
    if (text.empty()) {
        std::fprintf(stderr, "%s: the program path cannot be written into a unit\n", argv[0]);
        return 1;
    }
    return std::fputs(text.c_str(), stdout) < 0 ? 1 : 0;
}
