#include "machine/machine_model.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "temporary_folder.h"

namespace vexa::machine {
namespace {

namespace fs = std::filesystem;

class MachineModelTest : public testing::Test {
  protected:
    fs::path productName() const { return root_.path() / "sys/class/dmi/id/product_name"; }
    void SetUp() override { fs::create_directories(productName().parent_path()); }

    testsupport::TemporarySystemRoot root_;
};

TEST_F(MachineModelTest, TheFirstLineOfTheProductName) {
    EXPECT_FALSE(readMachineModel().has_value());
    std::ofstream(productName()) << "Vexa Book 14\n";
    EXPECT_EQ(readMachineModel(), "Vexa Book 14");
}

// Outside input that could stall or exhaust the service: nothing is read.
TEST_F(MachineModelTest, FifosDevicesAndOverlongFilesGiveNoModel) {
    ASSERT_EQ(::mkfifo(productName().c_str(), 0600), 0);
    EXPECT_FALSE(readMachineModel().has_value()) << "a FIFO must not block the read";
    fs::remove(productName());
    fs::create_symlink("/dev/zero", productName());
    EXPECT_FALSE(readMachineModel().has_value());
    fs::remove(productName());
    std::ofstream(productName()) << std::string(4097, 'x');
    EXPECT_FALSE(readMachineModel().has_value());
}

}  // namespace
}  // namespace vexa::machine
