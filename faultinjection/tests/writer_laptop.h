// A simulated laptop for the writers' fault tests: the real vexareg,
// vexacolor and vexfw in their program folder, a system root with the panel
// and the simulated Intel driver, a folder standing in for efivarfs, and the
// checks that every reader can make of what the writers left: the settings
// store's integrity and values, the ICC profiles, the firmware copy and the
// record file beside the tools, and the folders free of temporary files.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/simulated_laptop.h"
#include "program_run.h"
#include "temporary_folder.h"

namespace vexa::faults {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Arguments = std::vector<std::string>;

inline constexpr uid_t kNobody = 65534;
inline constexpr char kFaultKey[] = "HKLM\\SOFTWARE\\Vexa\\Fault";
inline constexpr char kCalibrationKey[] =
    "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ICM\\Calibration";

class WriterLaptop {
  public:
    WriterLaptop();

    const fs::path& folder() const { return temporary_.path(); }
    const fs::path& root() const { return laptop_.root(); }
    fs::path program(const std::string& name) const { return laptop_.program(name); }
    fs::path colorFolder() const { return root() / "usr/local/share/color/icc"; }
    fs::path storeFolder() const { return root() / "var/lib/vexa"; }
    fs::path store() const { return storeFolder() / "registry.db"; }
    fs::path efivars() const { return folder() / "efivars"; }
    fs::path recordBesideTools() const { return program("DisplayColorProfile.bin"); }
    // TMPDIR of the programs: readers make their private copies there.
    fs::path temporaryFolder() const { return folder() / "tmp"; }

    // Runs a program of the laptop (its name, then its arguments) as root,
    // or as `uid` when given, after `launcher` (strace) when given.
    testsupport::ProgramRun run(const Arguments& command, std::optional<uid_t> uid = {},
                                const Arguments& launcher = {}) const;

    // The values of `key` as `uid` reads them with vexareg query (name to
    // data text); nothing when the query failed.
    std::optional<std::map<std::string, std::string>> values(const std::string& key,
                                                             uid_t uid) const;

    // SQLite's integrity check of the store, opened read-only by `uid`.
    std::string integrity(uid_t uid) const;

    // The bytes of the file at `path` as `uid` reads them; nothing when it
    // cannot be read.
    std::optional<Bytes> readAs(uid_t uid, const fs::path& path) const;

    // Whether every *.icc of the colour folder opens with LittleCMS for `uid`.
    bool profilesOpen(uid_t uid) const;

    // Stores `record` in firmware as vexfw does, writing the two variable
    // files directly.
    void storeInFirmware(const Bytes& record) const;
    // The firmware copy as `vexfw -Get` hands it out; nothing when it fails.
    std::optional<Bytes> firmwareCopy() const;

    // Entries of the writers' folders that are no file of theirs: left-over
    // temporary files, anything else, and whatever a reader left in its
    // temporary folder (paths relative to the laptop).
    std::vector<std::string> strayFiles() const;

    // Closes the store as a client that does not keep the log: the log and
    // its index are checkpointed into the file and removed.
    void closeStoreWithoutLog() const;

  private:
    testsupport::TemporaryFolder temporary_{"vexa-faults"};
    fixtures::SimulatedLaptop laptop_;
};

// Calibration records for the firmware copy: two of one length with different
// contents, and one of another length.
Bytes shortRecord(std::uint8_t variant);
Bytes longRecord();

// Writes a test's input file.
void writeBytes(const std::string& path, const Bytes& bytes);

}  // namespace vexa::faults
