// The NVAPI loader against the recording double, inside a temporary system
// root. The loader's state lives for the whole process, so every test runs in
// a fresh process of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "nvapi/nvapi_loader.h"
#include "nvapitest/nvapi_test_support.h"
#include "temporary_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace vexa::nvapi;
using vexa::nvapitest::freshTestProcess;
using vexa::nvapitest::installNvapiLibrary;

class NvapiLoader : public ::testing::Test {
  protected:
    RecordingNvapi& nv() const { return vexa::nvapitest::recordingNvapi(RECORDING_NVAPI_PATH); }
    void installDouble() const { installNvapiLibrary(root.path(), RECORDING_NVAPI_PATH); }

    vexa::testsupport::TemporarySystemRoot root;
};

TEST_F(NvapiLoader, UnusableLibrariesAreNotLoaded) {
    // The body runs in the fresh process alone: the loader is a static object without a reset, so
    // a library loaded here would stay for later tests.
    if (!freshTestProcess()) {
        return;
    }
    const fs::path own = root.path() / "own";
    const fs::path linkFolder = root.path() / "usr/lib/vexa/nvapi";
    fs::create_directories(own);
    fs::create_directories(linkFolder);
    struct Case {
        const char* name;
        std::function<void()> install;
    };
    // Makes a copy of the double with exactly the given modes and installs it. The cases reuse one
    // path, so the copy overwrites the last one, and the modes replace the old ones instead of
    // adding to them.
    const auto copyOfDouble = [&](fs::perms filePerms, fs::perms folderPerms) {
        const fs::path folder = own / "copy";
        fs::create_directories(folder);
        fs::copy_file(RECORDING_NVAPI_PATH, folder / "nvapi.so",
                      fs::copy_options::overwrite_existing);
        fs::permissions(folder / "nvapi.so", filePerms);
        fs::permissions(folder, folderPerms);
        installNvapiLibrary(root.path(), (folder / "nvapi.so").string());
    };
    // Mode 0755: without a write bit for group or others, it passes ownerOnlyWritable.
    const fs::perms usual = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec;
    // The cases can share a process because none of them gets as far as setting queryInterface;
    // after one success loadLibrary would answer ok at once and check no file again.
    for (const Case& c : {
             Case{"no library", [] {}},
             Case{"not a shared object",
                  [&] {
                      // A regular file that is not ELF, so that dlopen is what turns it down.
                      std::ofstream(own / "text.so") << "not a library\n";
                      installNvapiLibrary(root.path(), (own / "text.so").string());
                  }},
             Case{"no entry point", [&] { installNvapiLibrary(root.path(), COM_RUNTIME_PATH); }},
             Case{"file others can change",
                  [&] { copyOfDouble(usual | fs::perms::others_write, usual); }},
             Case{"file's folder others can change",
                  [&] { copyOfDouble(usual, usual | fs::perms::group_write); }},
             Case{"link's folder others can change",
                  [&] {
                      copyOfDouble(usual, usual);
                      // The file and its own folder pass here; what fails is the folder of the
                      // name as it stood before realpath resolved it.
                      fs::permissions(linkFolder, usual | fs::perms::others_write);
                  }},
         }) {
        c.install();
        EXPECT_EQ(initialize(), libraryNotFound) << c.name;
        // A zeroed block is enough, since the call must end before the driver sees it.
        NvColorBlock block{};
        EXPECT_EQ(colorControl(0x80061080, &block), libraryNotFound) << c.name;
        EXPECT_EQ(initializationCount(), 0u) << c.name;
        // Takes back the write bit of the last case, so the load after the loop finds the folder
        // at 0755.
        fs::permissions(linkFolder, usual);
    }
    EXPECT_EQ(nv().initializeCalls, 0);
    // The same copy, once only its owner can change it, loads.
    copyOfDouble(usual, usual);
    // Failures are not remembered: the file is checked afresh on each call until one load
    // succeeds.
    EXPECT_EQ(initialize(), ok);
}

TEST_F(NvapiLoader, NoSearchPathIsConsulted) {
    const fs::path elsewhere = root.path() / "elsewhere";
    // Only the parent process enters here. The dynamic loader reads LD_LIBRARY_PATH when a process
    // starts, so it has to be set before the fresh process is launched.
    if (std::getenv("VEXA_FRESH_TEST_PROCESS") == nullptr) {
        // The fresh process inherits a library search path that holds NVAPI.
        fs::create_directories(elsewhere);
        // Has the same base name as the loader's fixed path, so a lookup by bare name would find
        // it.
        fs::create_symlink(RECORDING_NVAPI_PATH, elsewhere / "libnvapi64.so");
        ::setenv("LD_LIBRARY_PATH", elsewhere.c_str(), 1);
        // The answer is kept so that the variable is unset before the assertion can leave the
        // test.
        const bool here = freshTestProcess();
        ::unsetenv("LD_LIBRARY_PATH");
        ASSERT_FALSE(here);
        return;
    }
    // Holds just the one folder, so its value also serves as a path.
    ASSERT_EQ(::chdir(std::getenv("LD_LIBRARY_PATH")), 0);  // and the working directory too
    EXPECT_EQ(initialize(), libraryNotFound);
    EXPECT_EQ(nv().initializeCalls, 0);
}

TEST_F(NvapiLoader, InitialisationRunsUntilItSucceedsThenOnlyCounts) {
    if (!freshTestProcess()) {
        return;
    }
    installDouble();
    nv().initializeStatus = -1;
    EXPECT_EQ(initialize(), -1);
    EXPECT_EQ(initialize(), -1);
    // A failed run leaves initialized false, so each of the two calls ran the function.
    EXPECT_EQ(nv().initializeCalls, 2);
    EXPECT_EQ(initializationCount(), 0u);

    nv().initializeStatus = ok;
    EXPECT_EQ(initialize(), ok);
    // A further run would now surface as -1 from initialize().
    nv().initializeStatus = -1;  // never asked again
    EXPECT_EQ(initialize(), ok);
    EXPECT_EQ(initialize(), ok);
    // Two failed runs and one good one make 3. The count below is 3 for another reason: three
    // calls answered ok.
    EXPECT_EQ(nv().initializeCalls, 3);
    EXPECT_EQ(initializationCount(), 3u);
}

TEST_F(NvapiLoader, ConcurrentInitialisationsRunTheFunctionOnce) {
    if (!freshTestProcess()) {
        return;
    }
    installDouble();
    std::vector<std::thread> threads;
    // 99 is no status of the loader, so a slot that no thread filled would show.
    std::vector<NvStatus> results(8, 99);
    for (std::size_t t = 0; t < results.size(); ++t) {
        // t is captured by value because the loop changes it. The vector is already at full size
        // and each thread writes its own element, so no lock is needed.
        threads.emplace_back([&results, t] { results[t] = initialize(); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(results, std::vector<NvStatus>(8, ok));
    // The lock is held while the function runs, so the other seven threads wait and then find
    // initialized set; each still adds one to the count.
    EXPECT_EQ(nv().initializeCalls, 1);
    EXPECT_EQ(initializationCount(), 8u);
}

TEST_F(NvapiLoader, ColorCallInitialisesFirstAndStillReachesTheDriver) {
    if (!freshTestProcess()) {
        return;
    }
    installDouble();
    nv().initializeStatus = -1;
    nv().colorStatus = apiNotInitialized;
    NvColorBlock block{};
    // Two tables of 1024 entries with 3 floats each: 2 * 3072 = 6144 floats, or 24576 bytes, as in
    // colorDataBytes. The second table starts at float 3072.
    std::vector<float> data(6144);
    block.inputTable = data.data();
    block.outputTable = data.data() + 3072;
    block.data = data.data();
    // The failed initialisation does not stop the call: the driver answers.
    EXPECT_EQ(colorControl(0x1234, &block), apiNotInitialized);
    EXPECT_EQ(nv().initializeCalls, 1);
    ASSERT_EQ(nv().colorCalls.size(), 1u);
    EXPECT_EQ(nv().colorCalls[0].displayId, 0x1234u);
    EXPECT_TRUE(nv().colorCalls[0].tablesInDataBlock);

    nv().initializeStatus = ok;
    nv().colorStatus = ok;
    EXPECT_EQ(colorControl(0x1234, &block), ok);
    EXPECT_EQ(colorControl(0x1234, &block), ok);
    EXPECT_EQ(nv().initializeCalls, 2);    // not again once it succeeded
    EXPECT_EQ(initializationCount(), 0u);  // the colour call's own run is not counted
}

TEST_F(NvapiLoader, MissingFunctionsAreReportedWithoutReachingTheDriver) {
    if (!freshTestProcess()) {
        return;
    }
    installDouble();
    // The library itself still loads, which is why the answers are noImplementation and not
    // libraryNotFound.
    nv().offerInitialize = false;
    nv().offerColorControl = false;
    EXPECT_EQ(initialize(), noImplementation);
    NvColorBlock block{};
    // The failed initialisation inside this call is ignored; the status comes from the missing
    // colour function.
    EXPECT_EQ(colorControl(0x80061080, &block), noImplementation);
    EXPECT_TRUE(nv().colorCalls.empty());
}

}  // namespace
