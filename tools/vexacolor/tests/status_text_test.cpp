/*
 * Checks the wording and the success verdict derived from literal status numbers, without a panel,
 * a bus or a run of the program.
 */
#include "vexacolor/status_text.h"

#include <gtest/gtest.h>

namespace vexa::vexacolor {
namespace {

TEST(StatusTextTest, CompositeStatusInWords) {
    EXPECT_EQ(describeColorStatus(0x1010002, "Golden_X.bin"),
              "golden record Golden_X.bin used because the calibration file is missing; the "
              "graphics adapter accepted the correction (status 0x1010002)");
    // The status is quoted in hexadecimal without padding, so 0x10302 keeps five digits.
    EXPECT_EQ(describeColorStatus(0x10302, "Golden_X.bin"),
              "golden record Golden_X.bin used because the calibration file belongs to another "
              "panel or is damaged; the golden record does not support this colour mode (status "
              "0x10302)");
    EXPECT_NE(describeColorStatus(0x2010210, "G").find("unreadable or empty; the Intel path"),
              std::string::npos);
}

TEST(StatusTextTest, SuccessAndFailure) {
    struct Case {
        std::int32_t status;
        bool succeeded;
    };
    // Success is not the same as zero: 0x1010002 passes because the golden record was loaded,
    // while 0x10302 and the negative codes, down to -99, count as failures.
    for (const Case c :
         {Case{0, true}, Case{0x1010002, true}, Case{0x10302, false}, Case{0x2010110, false},
          Case{-1, false}, Case{-2, false}, Case{-3, false}, Case{-99, false}}) {
        EXPECT_EQ(colorStatusSucceeded(c.status), c.succeeded) << c.status;
    }
    EXPECT_NE(describeColorStatus(-3, "").find("not supported"), std::string::npos);
    EXPECT_NE(describeIccStatus(-4).find("damaged"), std::string::npos);
}

}  // namespace
}  // namespace vexa::vexacolor
