#include "machine/machine_model.h"

#include <gtest/gtest.h>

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
        std::ofstream(file, std::ios::binary) << content;
    }

    vexa::testsupport::TemporarySystemRoot root_;
};

TEST_F(MachineModelTest, ProductNameWithoutItsNewline) {
    struct Case {
        const char* content;
        const char* model;
    };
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
    writeProductName("");
    EXPECT_EQ(readMachineModel(), std::nullopt) << "empty file";
}

}  // namespace
}  // namespace vexa::machine
