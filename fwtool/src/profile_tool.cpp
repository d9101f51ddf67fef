#include "profile_tool.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <utility>

namespace vexfw {
namespace {

constexpr char kRecordFileName[] = "DisplayColorProfile.bin";
constexpr char kCalibrationFolder[] = "/oem/RGBProfile/";
constexpr char kCalibrationFileName[] = "calibration.bin";

constexpr char kParameterError[] =
    "Error parameter to Set/Get Profile, please double check your input! If any check -help";
constexpr char kSetParameterError[] =
    "Error parameter to Set Profile, please double check your input!";
constexpr char kGetParameterError[] =
    "Error parameter to Get Profile, please double check your input!";
constexpr char kReadyToSet[] = "Ready to Set Profile";
constexpr char kReadyToGet[] = "Ready to Get Profile";
constexpr char kCrcCheckFailed[] = "CRC Check Failed!";
constexpr char kSetTooLarge[] = "Set Profile Failed! ==> bin was too large!";
constexpr char kSetEmpty[] = "Set Profile Failed! ==> bin was empty!";
constexpr char kSetNotARecord[] = "Set Profile Failed! ==> bin is not a calibration record!";
constexpr char kSetFailed[] = "Set Profile Failed!";
constexpr char kSetSucceeded[] = "Set Profile Succeeded!";
constexpr char kGetFailed[] = "Get Profile Failed!";
constexpr char kGetSucceeded[] = "Get Profile Succeeded! - Binary file was storaged at: ";
constexpr char kCheckSucceeded[] = "CheckStatus Succeeded!";
constexpr char kRebuilding[] = "CRC Check Failed! Try to rebuild the file";
constexpr char kRecreateCrcFailed[] = "Recreate Failed! - CRC Check Failed!";
constexpr char kRecreateSucceeded[] = "Recreate Succeeded! - Binary file was storaged at: ";
constexpr char kCreateCrcFailed[] = "Binnary CRC Check Failed!";
constexpr char kCreateSucceeded[] = "Create bin Succeeded! - Binary file was storaged at: ";

// clang-format off
constexpr char kHelpGetViaController[] = "------------------------------How to Get Profile via Display color controller-------------------------------------------";
// clang-format on

const char* const kHelpText[] = {
    "Please follow below comment to Set/Get profile",
    "------------------------------How to Set Profile-------------------------------------------",
    "Example:-Set -p C:Windowsoemcalibration.bin",
    "-p: Path to read binary with filename  ",
    "------------------------------How to Get Profile-------------------------------------------",
    "Example:-Get -o C:Windowsoemcalibration.bin",
    "-o: Path to output binary with filename",
    kHelpGetViaController,
    "Example:-GetbyDefault",
};

// One message per line, flushed at once: the service may read the output of
// a tool that is killed or crashes.
void say(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void zero(RecordBuffer& buffer) {
    std::fill(buffer.begin(), buffer.end(), 0);
}

}  // namespace

FirmwareProfileTool::FirmwareProfileTool(std::string windowsFolder, std::string moduleFolder)
    : windowsFolder_(std::move(windowsFolder)), moduleFolder_(std::move(moduleFolder)) {}

int FirmwareProfileTool::Run(const std::vector<std::string>& arguments) {
    startUp();
    if (arguments.empty()) {
        say(kParameterError);
        return kNoOperation;
    }
    readArguments(arguments);
    if (setMode_) {
        return setProfile();
    }
    if (getMode_) {
        return getProfile();
    }
    if (defaultGetMode_) {
        return getProfileByDefault();
    }
    if (checkMode_) {
        return checkStatus();
    }
    if (helpShown_) {
        return kSucceeded;
    }
    say(kParameterError);
    return kNoOperation;
}

// On every run, whatever the arguments: the privilege (a failure shows in the
// first firmware call), the calibration folder and file under %windir%, and
// the path of the record file beside the tool.
void FirmwareProfileTool::startUp() {
    firmware_.EnableFirmwarePrivilege();
    files_.CreateWithFolders(windowsFolder_ + kCalibrationFolder, kCalibrationFileName);
    if (!moduleFolder_.empty()) {
        moduleRecordPath_ = moduleFolder_ + "/" + kRecordFileName;
    }
}

void FirmwareProfileTool::readArguments(const std::vector<std::string>& arguments) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "-Set") {
            setMode_ = true;
        } else if (argument == "-Get") {
            getMode_ = true;
        } else if (argument == "-GetbyDefault") {
            defaultGetMode_ = true;
        } else if (argument == "-CheckStatus") {
            checkMode_ = true;
        } else if (argument == "-p" || argument == "-P") {
            inputPath_ = i + 1 < arguments.size() ? arguments[++i] : "";
        } else if (argument == "-o" || argument == "-O") {
            outputPath_ = i + 1 < arguments.size() ? arguments[++i] : "";
        } else if (argument == "-help") {
            for (const char* line : kHelpText) {
                say(line);
            }
            helpShown_ = true;
        }
        // "-log" and anything else have no effect.
    }
}

int FirmwareProfileTool::setProfile() {
    if (inputPath_.empty()) {
        say(kSetParameterError);
        return kSucceeded;
    }
    say(kReadyToSet);
    zero(record_);
    files_.Read(inputPath_, record_);
    const std::uint64_t length = files_.Size(inputPath_);
    if (length > kMaxRecordLength) {
        say(kSetTooLarge);
        return kSetProfileFailed;
    }
    if (!RecordSumMatches(record_)) {
        say(kCrcCheckFailed);
        return kByteSumFailed;
    }
    if (length == 0) {
        say(kSetEmpty);
        return kSetProfileFailed;
    }
    // Firmware would hand it back as a failed read ever after.
    if (!CanBeCalibrationRecord(std::span(record_.data(), length))) {
        say(kSetNotARecord);
        return kSetProfileFailed;
    }
    {
        const vexa::FileLock lock =
            FirmwareRecordStore::LockRecord(vexa::FileLock::Kind::Exclusive);
        if (!firmware_.WriteFirmwareRecord(record_, length) || !firmwareHolds(length)) {
            say(kSetFailed);
            return kSetProfileFailed;
        }
    }
    return readBackTest(length);
}

// A variable store that fills up can keep only part of a record and still
// report success, so what was stored is read back and compared.
bool FirmwareProfileTool::firmwareHolds(std::size_t length) {
    zero(readBack_);
    const FirmwareRecordRead stored = firmware_.ReadFirmwareRecord(readBack_);
    return stored.error == vexa::win32::ERROR_SUCCESS && stored.length == length &&
           std::equal(record_.begin(), record_.begin() + static_cast<std::ptrdiff_t>(length),
                      readBack_.begin());
}

// Writes the stored record beside the tool and tests what reads back. The
// file is removed again on success: the next check rebuilds it from firmware.
// A file that cannot be written or read back whole fails the test: a zeroed
// buffer would pass the byte sum.
int FirmwareProfileTool::readBackTest(std::size_t length) {
    zero(readBack_);
    const std::span written(record_.data(), length);
    const bool copied = files_.Write(moduleRecordPath_, written) &&
                        files_.Read(moduleRecordPath_, std::span(readBack_.data(), length)) ==
                            std::optional<std::size_t>(length);
    if (!copied || !RecordSumMatches(std::span(readBack_.data(), length))) {
        say(kCrcCheckFailed);
        return kByteSumFailed;
    }
    files_.Delete(moduleRecordPath_);
    say(kSetSucceeded);
    return kSucceeded;
}

int FirmwareProfileTool::getProfile() {
    if (outputPath_.empty()) {
        say(kGetParameterError);
        return kSucceeded;
    }
    say(kReadyToGet);
    // A failed -Get leaves its output path alone: the user chose that file.
    return copyAndReport(outputPath_, {kCrcCheckFailed, kGetSucceeded, kSucceeded, kGetReadFailed,
                                       /*deleteWhenNotCopied=*/false});
}

int FirmwareProfileTool::getProfileByDefault() {
    say(kReadyToGet);
    return copyAndReport(moduleRecordPath_, {kCrcCheckFailed, kGetSucceeded, kSucceeded,
                                             kDefaultReadFailed, /*deleteWhenNotCopied=*/true});
}

int FirmwareProfileTool::checkStatus() {
    zero(record_);
    const auto length = files_.Read(moduleRecordPath_, record_);
    if (!length) {
        return copyAndReport(moduleRecordPath_,
                             {kCreateCrcFailed, kCreateSucceeded, kCreatedFromFirmware,
                              kDefaultReadFailed, /*deleteWhenNotCopied=*/true});
    }
    // A file too short to be a record, or longer than a record may be (it
    // does not fit the buffer), counts as damaged.
    if (*length <= kMaxRecordLength && CanBeCalibrationRecord(std::span(record_.data(), *length)) &&
        RecordSumMatches(record_)) {
        say(kCheckSucceeded);
        return kCheckPassed;
    }
    files_.Delete(moduleRecordPath_);
    say(kRebuilding);
    say(kReadyToGet);
    return copyAndReport(moduleRecordPath_, {kRecreateCrcFailed, kRecreateSucceeded, kSucceeded,
                                             kDefaultReadFailed, /*deleteWhenNotCopied=*/true});
}

int FirmwareProfileTool::copyAndReport(const std::string& path, const CopyReport& report) {
    switch (copyFirmwareRecordTo(path)) {
        case FirmwareCopy::ByteSumFailed:
            say(report.byteSumFailed);
            return kByteSumFailed;
        case FirmwareCopy::NotCopied:
            if (report.deleteWhenNotCopied) {
                files_.Delete(path);
            }
            say(kGetFailed);
            return report.notCopiedCode;
        case FirmwareCopy::Copied:
            break;
    }
    say(report.succeeded + path);
    return report.succeededCode;
}

// Reads the firmware record and writes it to path. Nothing is written when
// the record cannot be read; a written record that fails the byte sum is
// deleted again, so no damaged copy is left where the colour engine looks.
FirmwareProfileTool::FirmwareCopy FirmwareProfileTool::copyFirmwareRecordTo(
    const std::string& path) {
    zero(record_);
    const vexa::FileLock lock = FirmwareRecordStore::LockRecord(vexa::FileLock::Kind::Shared);
    const FirmwareRecordRead read = firmware_.ReadFirmwareRecord(record_);
    if (read.error != vexa::win32::ERROR_SUCCESS ||
        !files_.Write(path, std::span(record_.data(), read.length))) {
        return FirmwareCopy::NotCopied;
    }
    // Only the record's own bytes were written, so only they are tested.
    if (!RecordSumMatches(std::span(record_.data(), read.length))) {
        files_.Delete(path);
        return FirmwareCopy::ByteSumFailed;
    }
    return FirmwareCopy::Copied;
}

}  // namespace vexfw
