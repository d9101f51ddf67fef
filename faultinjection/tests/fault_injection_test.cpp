// The writers killed at every point where they open a file for writing,
// write, flush, rename or change a file's mode (strace injects SIGKILL at the
// n-th such call), then checked as root and as the anonymous account: the
// settings store passes its integrity check and holds the old or the new
// values, every ICC profile opens, the firmware copy is the old record or the
// new one byte for byte (or is refused whole), the record beside the tools is
// whole, and no temporary file stays once the next run has been. Each writer
// also meets a full file system, and runs in concurrent pairs.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>

#include "file_contents.h"
#include "writer_laptop.h"

namespace vexa::faults {
namespace {

using testsupport::ProgramRun;

// The calls a kill is injected at. Opens count only where they can create or
// write a file: a kill at a read-only open leaves nothing to check.
constexpr char kKillCalls[] =
    "open,openat,write,pwrite64,fsync,fdatasync,rename,renameat,renameat2,linkat,fchmod,"
    "ftruncate";

struct KillPoint {
    std::string call;
    int nth = 0;  // the n-th call of that name in the run
};

bool writesOrCreates(const std::string& line) {
    for (const char* flag : {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TMPFILE"}) {
        if (line.find(flag) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The kill points of one run of `command`, from strace's record of it.
std::vector<KillPoint> killPoints(const WriterLaptop& laptop, const Arguments& command) {
    const std::string log = (laptop.folder() / "points.log").string();
    const ProgramRun traced =
        laptop.run(command, {},
                   {"/usr/bin/strace", "-qq", "-o", log, "-e", std::string("trace=") + kKillCalls});
    EXPECT_EQ(traced.signal, 0) << traced.output();
    std::map<std::string, int> seen;
    std::vector<KillPoint> points;
    std::ifstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t paren = line.find('(');
        if (paren == std::string::npos || line.starts_with("+++") || line.starts_with("---")) {
            continue;
        }
        const std::string call = line.substr(0, paren);
        const int nth = ++seen[call];
        if ((call == "open" || call == "openat") && !writesOrCreates(line)) {
            continue;
        }
        points.push_back({call, nth});
    }
    return points;
}

ProgramRun killedAt(const WriterLaptop& laptop, const Arguments& command, const KillPoint& point) {
    return laptop.run(
        command, {},
        {"/usr/bin/strace", "-qq", "-o", "/dev/null", "-e", "trace=" + point.call, "-e",
         "inject=" + point.call + ":signal=KILL:when=" + std::to_string(point.nth)});
}

// A REG_DWORD as vexareg prints it.
std::string hexText(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

// What one writer's loop met, for the test log.
struct Tally {
    int points = 0;
    int killed = 0;
    int finished = 0;
    int leftoversRemovedByTheNextRun = 0;
    std::map<std::string, int> outcomes;

    void print(const std::string& writer) const {
        std::printf(
            "[faults] %s: %d kill points, %d killed, %d ran to the end, %d left a "
            "temporary file that the next run removed",
            writer.c_str(), points, killed, finished, leftoversRemovedByTheNextRun);
        for (const auto& [outcome, count] : outcomes) {
            std::printf(", %s %d", outcome.c_str(), count);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
};

class FaultInjectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(laptop_.run({"vexacolor", "enable-management"}).exitCode, 0);
        ASSERT_EQ(laptop_
                      .run({"vexareg", "add", kFaultKey, "/v", "Counter", "/t", "REG_DWORD", "/d",
                            "0", "/f"})
                      .exitCode,
                  0);
    }

    // The checks every kill is followed by, as the anonymous account first
    // (before root's next open recovers anything) and then as root.
    void checkStore() {
        const auto asNobody = laptop_.values(kCalibrationKey, kNobody);
        ASSERT_TRUE(asNobody) << "the anonymous account cannot read the store";
        EXPECT_EQ(laptop_.values(kCalibrationKey, 0), asNobody);
        EXPECT_EQ(laptop_.integrity(0), "ok");
        EXPECT_EQ(laptop_.integrity(kNobody), "ok");
    }

    void checkProfiles() {
        EXPECT_TRUE(laptop_.profilesOpen(kNobody));
        EXPECT_TRUE(laptop_.profilesOpen(0));
    }

    // Files a killed writer left may only be its named temporary file, which
    // the next run of the writer removes.
    void checkNoTemporaryFilesStay(const Arguments& command, Tally& tally) {
        const auto stray = laptop_.strayFiles();
        if (stray.empty()) {
            return;
        }
        for (const std::string& path : stray) {
            EXPECT_TRUE(path.ends_with(".partial")) << "left behind: " << path;
        }
        ++tally.leftoversRemovedByTheNextRun;
        laptop_.run(command);
        EXPECT_EQ(joined(laptop_.strayFiles()), "") << "the next run left them";
    }

    // Runs the writer once to its end (so the kill points are those of a
    // steady state), then once killed at each point, with `before` setting
    // up and `after` checking each run.
    Tally killAtEveryPoint(const std::string& writer, const Arguments& command,
                           const std::function<void(int)>& before,
                           const std::function<void(int, const ProgramRun&)>& after) {
        before(0);
        laptop_.run(command);
        before(0);
        const std::vector<KillPoint> points = killPoints(laptop_, command);
        Tally tally;
        tally.points = static_cast<int>(points.size());
        int round = 0;
        for (const KillPoint& point : points) {
            ++round;
            SCOPED_TRACE(writer + " killed at " + point.call + " #" + std::to_string(point.nth));
            before(round);
            const ProgramRun run = killedAt(laptop_, command, point);
            (run.signal == SIGKILL ? tally.killed : tally.finished) += 1;
            after(round, run);
            checkNoTemporaryFilesStay(command, tally);
            if (HasFailure()) {
                break;  // one clear failure, not hundreds
            }
        }
        tally.print(writer);
        return tally;
    }

    WriterLaptop laptop_;
};

TEST_F(FaultInjectionTest, SettingsStoreWriter) {
    int committed = 0;
    int wrote = 0;
    std::map<std::string, int> outcomes;
    const Tally tally = killAtEveryPoint(
        "vexareg add",
        {"vexareg", "add", kFaultKey, "/v", "Counter", "/t", "REG_DWORD", "/d", "7", "/f"},
        [&](int) {
            // The state the readers failed in: the last client closed the
            // store without keeping its log, so the writer starts a new one.
            laptop_.run({"vexareg", "add", kFaultKey, "/v", "Counter", "/t", "REG_DWORD", "/d",
                         std::to_string(++wrote % 5), "/f"});
            committed = wrote % 5;
            laptop_.closeStoreWithoutLog();
        },
        [&](int, const ProgramRun&) {
            const auto asNobody = laptop_.values(kFaultKey, kNobody);
            ASSERT_TRUE(asNobody) << "the anonymous account cannot read the store";
            const std::string value = asNobody->at("Counter");
            const bool old = value == "0x" + std::to_string(committed);
            EXPECT_TRUE(old || value == "0x7") << value;
            ++outcomes[old ? "old value" : "new value"];
            EXPECT_EQ(laptop_.values(kFaultKey, 0), asNobody);
            checkStore();
        });
    EXPECT_GT(tally.killed, 10);
    for (const auto& [outcome, count] : outcomes) {
        std::printf("[faults] vexareg add: %s %d\n", outcome.c_str(), count);
    }
}

TEST_F(FaultInjectionTest, ColourToolWriters) {
    const std::vector<std::pair<std::string, Arguments>> writers = {
        {"vexacolor create-profile", {"vexacolor", "create-profile", "srgb", "--name", "Fault"}},
        {"vexacolor adjust", {"vexacolor", "adjust", "srgb", "--brightness", "0.3"}},
        {"vexacolor enable-management", {"vexacolor", "enable-management"}},
    };
    for (const auto& [writer, command] : writers) {
        const Tally tally = killAtEveryPoint(
            writer, command,
            [&](int) {
                // Management off, so that switching it on writes the store.
                if (command.back() == "enable-management") {
                    laptop_.run({"vexareg", "add", kCalibrationKey, "/v",
                                 "CalibrationManagementEnabled", "/t", "REG_DWORD", "/d", "0",
                                 "/f"});
                }
            },
            [&](int, const ProgramRun&) {
                checkStore();
                checkProfiles();
            });
        EXPECT_GT(tally.killed, 0) << writer;
        if (HasFailure()) {
            return;
        }
    }
}

TEST_F(FaultInjectionTest, FirmwareSet) {
    const std::vector<Bytes> records = {shortRecord(0), longRecord(), shortRecord(1)};
    const fs::path input = laptop_.folder() / "in.bin";
    Bytes old, fresh;
    std::map<std::string, int> outcomes;
    const Tally tally = killAtEveryPoint(
        "vexfw -Set", {"vexfw", "-Set", "-p", input.string()},
        [&](int round) {
            old = records[round % 3];
            fresh = records[(round + 1) % 3];
            laptop_.storeInFirmware(old);
            writeBytes(input.string(), fresh);
            fs::remove(laptop_.recordBesideTools());
        },
        [&](int, const ProgramRun&) {
            const auto copy = laptop_.firmwareCopy();
            if (!copy) {
                ++outcomes["refused whole"];
                // A refused pair writes nothing where the engine looks.
                EXPECT_NE(laptop_.run({"vexfw", "-CheckStatus"}).exitCode, 0);
                EXPECT_FALSE(fs::exists(laptop_.recordBesideTools()));
            } else {
                EXPECT_TRUE(*copy == old || *copy == fresh) << "a mixture of records";
                ++outcomes[*copy == old ? "old record" : "new record"];
            }
            // The read-back file of a -Set cut short is the new record whole.
            for (const uid_t reader : {kNobody, uid_t{0}}) {
                const auto read = laptop_.readAs(reader, laptop_.recordBesideTools());
                EXPECT_EQ(read.has_value(), fs::exists(laptop_.recordBesideTools()));
                EXPECT_TRUE(!read || *read == copy.value_or(fresh));
            }
        });
    EXPECT_GT(tally.killed, 3);
    for (const auto& [outcome, count] : outcomes) {
        std::printf("[faults] vexfw -Set: %s %d\n", outcome.c_str(), count);
    }
}

TEST_F(FaultInjectionTest, FirmwareCheckStatus) {
    const Bytes stored = longRecord();
    laptop_.storeInFirmware(stored);
    const Tally tally = killAtEveryPoint(
        "vexfw -CheckStatus", {"vexfw", "-CheckStatus"},
        [&](int) { fs::remove(laptop_.recordBesideTools()); },
        [&](int, const ProgramRun&) {
            // The colour engine reads the file as the service and as a user.
            for (const uid_t reader : {kNobody, uid_t{0}}) {
                const auto read = laptop_.readAs(reader, laptop_.recordBesideTools());
                EXPECT_EQ(read.has_value(), fs::exists(laptop_.recordBesideTools()));
                EXPECT_TRUE(!read || *read == stored) << "the record beside the tools is whole";
            }
            EXPECT_EQ(laptop_.firmwareCopy(), stored);
        });
    EXPECT_GT(tally.killed, 0);
}

// ------------------------------------------------------------ full disks

// A small tmpfs over a folder for one case, holding what the folder held;
// release() (or the end of the case) takes the filler away, puts what the
// tmpfs holds back into the folder and unmounts it. ok() is false (and why()
// says why) when a tmpfs cannot be mounted here.
class FullFolder {
  public:
    explicit FullFolder(const fs::path& folder)
        : folder_(folder), aside_(folder.string() + ".aside") {
        fs::create_directories(folder);
        fs::rename(folder, aside_);
        fs::create_directory(folder);
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=2m,mode=0755") != 0) {
            why_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
            fs::remove(folder);
            fs::rename(aside_, folder);
            return;
        }
        mounted_ = true;
        copyEntries(aside_, folder_);
    }
    ~FullFolder() { release(); }
    bool ok() const { return mounted_; }
    const std::string& why() const { return why_; }

    // Fills the file system to its last byte.
    void fill() const {
        std::ofstream filler(folder_ / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), block.size())) {
        }
        filler.clear();
        while (filler.put('f') && filler.flush()) {
        }
    }

    void release() {
        if (!mounted_) {
            return;
        }
        mounted_ = false;
        fs::remove(folder_ / "filler");
        fs::remove_all(aside_);
        fs::create_directory(aside_);
        copyEntries(folder_, aside_);
        ::umount2(folder_.c_str(), MNT_DETACH);
        fs::remove(folder_);
        fs::rename(aside_, folder_);
    }

  private:
    static void copyEntries(const fs::path& from, const fs::path& to) {
        for (const auto& entry : fs::directory_iterator(from)) {
            fs::copy(entry.path(), to / entry.path().filename(),
                     fs::copy_options::copy_symlinks | fs::copy_options::recursive);
        }
    }

    fs::path folder_;
    fs::path aside_;
    bool mounted_ = false;
    std::string why_;
};

TEST_F(FaultInjectionTest, EveryWriterOnAFullFileSystem) {
    int skipped = 0;
    const auto full = [&](const fs::path& folder, const char* writer,
                          const std::function<void(const FullFolder&)>& body) {
        if (HasFatalFailure()) {
            return;
        }
        SCOPED_TRACE(writer);
        FullFolder tmpfs(folder);
        if (!tmpfs.ok()) {
            std::printf("[faults] full file system for %s skipped: %s\n", writer,
                        tmpfs.why().c_str());
            ++skipped;
            return;
        }
        body(tmpfs);
        tmpfs.release();
        EXPECT_EQ(joined(laptop_.strayFiles()), "");
        std::printf("[faults] full file system for %s checked\n", writer);
    };

    full(laptop_.storeFolder(), "vexareg add", [&](const FullFolder& tmpfs) {
        tmpfs.fill();
        const ProgramRun add = laptop_.run(
            {"vexareg", "add", kFaultKey, "/v", "Counter", "/t", "REG_DWORD", "/d", "9", "/f"});
        EXPECT_NE(add.exitCode, 0) << add.output();
        EXPECT_EQ(laptop_.values(kFaultKey, kNobody)->at("Counter"), "0x0");
        EXPECT_EQ(laptop_.values(kFaultKey, 0)->at("Counter"), "0x0");
        EXPECT_EQ(laptop_.integrity(0), "ok");
    });

    full(laptop_.storeFolder(), "vexacolor enable-management", [&](const FullFolder& tmpfs) {
        ASSERT_EQ(laptop_
                      .run({"vexareg", "add", kCalibrationKey, "/v", "CalibrationManagementEnabled",
                            "/t", "REG_DWORD", "/d", "0", "/f"})
                      .exitCode,
                  0);
        tmpfs.fill();
        const ProgramRun enable = laptop_.run({"vexacolor", "enable-management"});
        EXPECT_NE(enable.exitCode, 0) << enable.output();
        EXPECT_EQ(laptop_.values(kCalibrationKey, kNobody)->at("CalibrationManagementEnabled"),
                  "0x0");
    });

    ASSERT_EQ(laptop_.run({"vexacolor", "enable-management"}).exitCode, 0);
    const Arguments create = {"vexacolor", "create-profile", "srgb", "--name", "Full"};
    ASSERT_EQ(laptop_.run(create).exitCode, 0);
    const fs::path profile = laptop_.colorFolder() / "Full_sRGB.icc";
    const Bytes written = testsupport::readFileBytes(profile.string());
    full(laptop_.colorFolder(), "vexacolor create-profile", [&](const FullFolder& tmpfs) {
        tmpfs.fill();
        const ProgramRun r = laptop_.run(create);
        EXPECT_EQ(r.exitCode, 1) << r.output();
        EXPECT_NE(r.out.find("Create icc profile...Failed..."), std::string::npos) << r.out;
        EXPECT_EQ(testsupport::readFileBytes(profile.string()), written);
        checkProfiles();
    });

    full(laptop_.root() / "run/vexa/display-sim/intel", "vexacolor adjust",
         [&](const FullFolder& tmpfs) {
             tmpfs.fill();
             const ProgramRun r = laptop_.run({"vexacolor", "adjust", "srgb", "--gamma", "2.4"});
             EXPECT_NE(r.exitCode, 0) << r.output();
         });

    const Bytes stored = shortRecord(0);
    laptop_.storeInFirmware(stored);
    writeBytes((laptop_.folder() / "in.bin").string(), longRecord());
    full(laptop_.efivars(), "vexfw -Set", [&](const FullFolder& tmpfs) {
        tmpfs.fill();
        const ProgramRun set =
            laptop_.run({"vexfw", "-Set", "-p", (laptop_.folder() / "in.bin").string()});
        EXPECT_EQ(set.exitCode, 253) << set.output();
        EXPECT_EQ(laptop_.firmwareCopy(), stored) << "the old record stays readable";
    });

    // -CheckStatus writes beside the tool: a copy of it in a full folder.
    const fs::path fullTools = laptop_.folder() / "fwbin";
    fs::create_directories(fullTools);
    full(fullTools, "vexfw -CheckStatus", [&](const FullFolder& tmpfs) {
        fs::copy_file(laptop_.program("vexfw"), fullTools / "vexfw");
        tmpfs.fill();
        const ProgramRun check =
            testsupport::runProgram({(fullTools / "vexfw").string(), "-CheckStatus"},
                                    {{"VEXA_ROOT", laptop_.root().string()},
                                     {"EFIVARFS_PATH", laptop_.efivars().string() + "/"}});
        EXPECT_EQ(check.exitCode, 255) << check.output();
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(fullTools)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"filler", "vexfw"}));
    });
    std::printf("[faults] full file system cases skipped: %d\n", skipped);
}

// ------------------------------------------------------------ concurrency

// Two runs at once, 20 times for each writer: both report their true outcome
// and the final state is one run's result, whole.
TEST_F(FaultInjectionTest, ConcurrentPairsOfEachWriter) {
    constexpr int kPairs = 20;
    const auto pair = [&](const Arguments& first, const Arguments& second) {
        auto a = std::async(std::launch::async, [&] { return laptop_.run(first); });
        auto b = std::async(std::launch::async, [&] { return laptop_.run(second); });
        return std::make_pair(a.get(), b.get());
    };
    const auto bothSucceeded = [](const std::pair<ProgramRun, ProgramRun>& runs) {
        EXPECT_EQ(runs.first.exitCode, 0) << runs.first.output();
        EXPECT_EQ(runs.second.exitCode, 0) << runs.second.output();
    };
    for (int i = 0; i < kPairs && !HasFailure(); ++i) {
        SCOPED_TRACE("pair " + std::to_string(i));
        const std::string a = std::to_string(2 * i), b = std::to_string(2 * i + 1);
        bothSucceeded(
            pair({"vexareg", "add", kFaultKey, "/v", "Counter", "/t", "REG_DWORD", "/d", a, "/f"},
                 {"vexareg", "add", kFaultKey, "/v", "Counter", "/t", "REG_DWORD", "/d", b, "/f"}));
        const std::string value = laptop_.values(kFaultKey, kNobody)->at("Counter");
        EXPECT_TRUE(value == hexText(2 * i) || value == hexText(2 * i + 1)) << value;

        bothSucceeded(pair({"vexacolor", "create-profile", "srgb", "--name", "PairA"},
                           {"vexacolor", "create-profile", "srgb", "--name", "PairB"}));
        bothSucceeded(pair({"vexacolor", "create-profile", "srgb", "--name", "Same"},
                           {"vexacolor", "create-profile", "srgb", "--name", "Same"}));
        checkProfiles();

        bothSucceeded(pair({"vexacolor", "adjust", "srgb", "--brightness", "0.3"},
                           {"vexacolor", "adjust", "srgb", "--brightness", "0.7"}));
        bothSucceeded(pair({"vexacolor", "enable-management"}, {"vexacolor", "enable-management"}));
        checkStore();
    }

    const std::vector<Bytes> records = {shortRecord(0), longRecord(), shortRecord(1)};
    laptop_.storeInFirmware(records[2]);
    for (int i = 0; i < kPairs && !HasFailure(); ++i) {
        SCOPED_TRACE("firmware pair " + std::to_string(i));
        const fs::path one = laptop_.folder() / "one.bin", two = laptop_.folder() / "two.bin";
        const fs::path out = laptop_.folder() / "got.bin";
        writeBytes(one.string(), records[i % 3]);
        writeBytes(two.string(), records[(i + 1) % 3]);
        auto get = std::async(std::launch::async, [&] {
            return laptop_.run({"vexfw", "-Get", "-o", out.string()});
        });
        bothSucceeded(
            pair({"vexfw", "-Set", "-p", one.string()}, {"vexfw", "-Set", "-p", two.string()}));
        const ProgramRun got = get.get();
        EXPECT_EQ(got.exitCode, 0) << got.output();
        const Bytes read = testsupport::readFileBytes(out.string());
        EXPECT_TRUE(std::find(records.begin(), records.end(), read) != records.end())
            << "a -Get during two -Sets read a mixture";
        const auto final = laptop_.firmwareCopy();
        ASSERT_TRUE(final);
        EXPECT_TRUE(*final == records[i % 3] || *final == records[(i + 1) % 3]);
        EXPECT_EQ(joined(laptop_.strayFiles()), "");
    }
}

}  // namespace
}  // namespace vexa::faults

// strace does the killing; without it the stage cannot run here.
int main(int argc, char** argv) {
    const auto started = std::chrono::steady_clock::now();
    if (::access("/usr/bin/strace", X_OK) != 0) {
        std::printf("fault injection skipped: /usr/bin/strace is not installed (package strace)\n");
        return 77;
    }
    if (::geteuid() != 0) {
        std::printf(
            "fault injection skipped: it needs root (to read as another account and to "
            "mount a full tmpfs)\n");
        return 77;
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::printf("[faults] stage time %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return result;
}
