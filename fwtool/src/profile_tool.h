// vexfw: copies the panel calibration record between files and firmware, and
// keeps DisplayColorProfile.bin beside the programs present and sound.
#pragma once

#include <string>
#include <vector>

#include "firmware_record.h"
#include "profile_file.h"
#include "record_buffer.h"

namespace vexfw {

// The process exit codes; the service reads the negative ones back through
// the sign-extended 8-bit exit status.
enum ExitCode : int {
    kSucceeded = 0,
    kCheckPassed = 30,
    kCreatedFromFirmware = 100,
    kDefaultReadFailed = -1,
    kGetReadFailed = -2,
    kSetProfileFailed = -3,
    kByteSumFailed = -4,
    kNoOperation = -9,
};

class FirmwareProfileTool {
  public:
    // windowsFolder is %windir%; moduleFolder the folder of the running tool,
    // empty when it cannot be found (then no record file can be written).
    FirmwareProfileTool(std::string windowsFolder, std::string moduleFolder);

    // Runs the tool with its arguments (without the program name) and returns
    // the exit code.
    int Run(const std::vector<std::string>& arguments);

  private:
    enum class FirmwareCopy { Copied, ByteSumFailed, NotCopied };

    // What one operation prints and returns for each outcome of a copy.
    struct CopyReport {
        const char* byteSumFailed;
        const char* succeeded;  // followed by the path written
        int succeededCode;
        int notCopiedCode;
        bool deleteWhenNotCopied;
    };

    void startUp();
    void readArguments(const std::vector<std::string>& arguments);
    int setProfile();
    bool firmwareHolds(std::size_t length);
    int readBackTest(std::size_t length);
    int getProfile();
    int getProfileByDefault();
    int checkStatus();
    int copyAndReport(const std::string& path, const CopyReport& report);
    FirmwareCopy copyFirmwareRecordTo(const std::string& path);

    std::string windowsFolder_;
    std::string moduleFolder_;
    std::string moduleRecordPath_;
    std::string inputPath_;
    std::string outputPath_;
    bool setMode_ = false;
    bool getMode_ = false;
    bool defaultGetMode_ = false;
    bool checkMode_ = false;
    bool helpShown_ = false;

    ProfileFile files_;
    FirmwareRecordStore firmware_;
    RecordBuffer record_ = zeroRecordBuffer();
    RecordBuffer readBack_ = zeroRecordBuffer();
};

}  // namespace vexfw
