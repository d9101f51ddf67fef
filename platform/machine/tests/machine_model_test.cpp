/*
 * Exercises readMachineModel against a product name file placed below a temporary system root.
 * Each test has a fixture, and so a root_, of its own, and what one test writes does not reach the
 * next.
 */
#include "machine/machine_model.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "temporary_folder.h"

namespace vexa::machine {
namespace {

class MachineModelTest : public testing::Test {
  protected:
    void writeProductName(const std::string& content) {
        const auto file = root_.path() / "sys/class/dmi/id/product_name";
        std::filesystem::create_directories(file.parent_path());
        // The unnamed stream closes at the end of this statement, so the content is written out
        // before readMachineModel opens the file. Opening truncates, so a later case replaces the
        // earlier content.
        std::ofstream(file, std::ios::binary) << content;
    }

    std::filesystem::path productName() const {
        return root_.path() / "sys/class/dmi/id/product_name";
    }

    vexa::testsupport::TemporarySystemRoot root_;
};

TEST_F(MachineModelTest, ProductNameWithoutItsNewline) {
    struct Case {
        const char* content;
        const char* model;
    };
    // Of "A\nB\n" only the first line counts. A lone newline is a line that was read and is empty,
    // hence "" and not nullopt.
    for (const Case& c :
         {Case{"Vexa Book 14\n", "Vexa Book 14"}, Case{"Vexa Book 14", "Vexa Book 14"},
          Case{"A\nB\n", "A"}, Case{"\n", ""}}) {
        SCOPED_TRACE(c.content);
        writeProductName(c.content);
        EXPECT_EQ(readMachineModel(), std::optional<std::string>(c.model));
    }
}

TEST_F(MachineModelTest, NothingWhenUnreadable) {
    EXPECT_EQ(readMachineModel(), std::nullopt) << "no file";
    // With no bytes at all getline extracts nothing and fails.
    writeProductName("");
    EXPECT_EQ(readMachineModel(), std::nullopt) << "empty file";
}

// Outside input that could stall or exhaust the service: nothing is read.
TEST_F(MachineModelTest, FifosDevicesAndOverlongFilesGiveNoModel) {
    namespace fs = std::filesystem;
    fs::create_directories(productName().parent_path());
    ASSERT_EQ(::mkfifo(productName().c_str(), 0600), 0);
    EXPECT_FALSE(readMachineModel().has_value()) << "a FIFO must not block the read";
    fs::remove(productName());
    fs::create_symlink("/dev/zero", productName());
    EXPECT_FALSE(readMachineModel().has_value());
    fs::remove(productName());
    writeProductName(std::string(4097, 'x'));
    EXPECT_FALSE(readMachineModel().has_value());
}

}  // namespace
}  // namespace vexa::machine
