/*
 * Loads a probe module through ownModuleSymbol and checks both outcomes: an address that can be
 * called, and null with a message that names what was missing.
 */
#include "modules/own_module.h"

#include <gtest/gtest.h>

namespace {

using vexa::modules::ownModuleSymbol;

constexpr const char* kProbe = "vexa-module-probe.so";

TEST(OwnModule, ASymbolOfAModuleInTheProgramsLibraryFolderIsCallable) {
    std::string error;
    void* symbol = ownModuleSymbol(kProbe, "vexa_probe_module_answer", error);
    ASSERT_NE(symbol, nullptr) << error;
    EXPECT_EQ(reinterpret_cast<int (*)()>(symbol)(), 42);
    // Loading again finds the same, still loaded module.
    EXPECT_EQ(ownModuleSymbol(kProbe, "vexa_probe_module_answer", error), symbol);
}

TEST(OwnModule, AMissingModuleOrSymbolIsAnErrorThatSaysWhich) {
    struct Case {
        const char* file;
        const char* symbol;
        const char* mentioned;
    };
    // The first case fails in the folder search, before any dlopen; the second loads the probe and
    // fails at dlsym.
    for (const Case& c : {Case{"vexa-no-such-module.so", "anything", "vexa-no-such-module.so"},
                          Case{kProbe, "vexa_no_such_symbol", "vexa_no_such_symbol"}}) {
        // Fresh for each case, since ownModuleSymbol does not clear it.
        std::string error;
        EXPECT_EQ(ownModuleSymbol(c.file, c.symbol, error), nullptr) << c.file;
        EXPECT_NE(error.find(c.mentioned), std::string::npos) << error;
    }
}

}  // namespace
