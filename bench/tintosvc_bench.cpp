// The running TintoSvc in a temporary root with a private bus, logind and
// UPower: how often it wakes while idle, its resident memory while idle
// against the real upowerd idling beside it (another small system daemon of
// a laptop), and how long a lid-open re-apply on the simulated laptop takes
// apart from the child programs it waits for (stand-ins that record their
// own run times).
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_sandbox.h"
#include "private_bus.h"
#include "process/child_process.h"
#include "servicesystem/service_system.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tintosvc_test::ServiceSystem;
using vexa::bench::median;
using vexa::bench::report;

constexpr auto kIdleWindow = 10s;
constexpr int kReapplyRuns = 15;
constexpr char kUPower[] = "org.freedesktop.UPower";
constexpr char kUPowerPath[] = "/org/freedesktop/UPower";
constexpr char kReapplyEnd[] = "OnPowerEvent | OnPowerEvent End";
constexpr char kUPowerDaemon[] = "/usr/libexec/upowerd";

double milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// A field of /proc/<pid>/status or /proc/<pid>/task/<tid>/status, in its
// unit (kB for memory); 0 when absent.
long statusField(const fs::path& status, const std::string& name) {
    std::ifstream in(status);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name + ":", 0) == 0) {
            return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
        }
    }
    return 0;
}

// Every context switch of every thread of `pid` so far: each is a wake-up.
long contextSwitches(pid_t pid) {
    long total = 0;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        total += statusField(task.path() / "status", "voluntary_ctxt_switches") +
                 statusField(task.path() / "status", "nonvoluntary_ctxt_switches");
    }
    return total;
}

// The time every thread of `pid` has spent on a CPU so far, in milliseconds.
double cpuMilliseconds(pid_t pid) {
    double total = 0;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream in(task.path() / "schedstat");
        long long onCpu = 0;
        in >> onCpu;
        total += static_cast<double>(onCpu) / 1e6;
    }
    return total;
}

// The references for the wake-ups and the memory: an idle `sleep` (a small
// program that only waits), and a process that wakes once a second as a
// polling loop would.
pid_t startIdleSleep() {
    char program[] = "/bin/sleep";
    char duration[] = "infinity";
    char* argv[] = {program, duration, nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, argv, environ) != 0) {
        throw std::runtime_error("cannot start /bin/sleep");
    }
    return child;
}

pid_t forkPoller() {
    const pid_t child = ::fork();
    if (child == 0) {
        for (;;) {
            ::sleep(1);
        }
    }
    return child;
}

// The real upowerd, as root on a private system bus of its own (the
// service's bus has the fake UPower on it), with what the machine has in
// sysfs and no udev daemon. The bus's address is the process's system bus
// while it lives.
class IdleUPowerDaemon {
  public:
    explicit IdleUPowerDaemon(const fs::path& output) : daemon_({kUPowerDaemon}, {}, output) {
        if (!tintosvc_test::waitFor([this] { return bus_.nameHasOwner(kUPower); }, 10s)) {
            throw std::runtime_error("upowerd did not take its name on the bus");
        }
    }
    ~IdleUPowerDaemon() {
        daemon_.signal(SIGTERM);
        daemon_.wait();
    }
    pid_t pid() const { return daemon_.pid(); }

  private:
    vexa::testsupport::PrivateSystemBus bus_;
    tintosvc_test::ChildProcess daemon_;
};

void endReference(pid_t child) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

// The run times (milliseconds) a stand-in recorded in `times` since the last
// call; the file is cleared.
std::vector<double> takeRuns(const fs::path& times) {
    std::vector<double> runs;
    std::ifstream in(times);
    for (long long began, ended; in >> began >> ended;) {
        runs.push_back(static_cast<double>(ended - began) / 1e6);
    }
    in.close();
    std::ofstream(times, std::ios::trunc);
    return runs;
}

// The service's children: the runs of both stand-ins since the last call.
std::vector<double> takeChildRuns(const fs::path& folder) {
    std::vector<double> runs = takeRuns(folder / "vexfw.times");
    const std::vector<double> gpu = takeRuns(folder / "vexgpucmd.times");
    runs.insert(runs.end(), gpu.begin(), gpu.end());
    return runs;
}

// Stand-ins for the service's two programs and a third for the bench's own
// reference launches, each recording its runs in <name>.times beside it.
void installStandIns(const fs::path& folder, const fs::path& standIn) {
    for (const char* name : {"vexfw", "vexgpucmd", "reference-child"}) {
        fs::copy_file(standIn, folder / name);
        std::ofstream(folder / (std::string(name) + ".times"));
        fs::permissions(folder / (std::string(name) + ".times"), fs::perms::all);
    }
}

// Starts `program` the way the service starts its children and waits for it:
// the time from the start to the reap.
double launchAndWait(const fs::path& program) {
    const auto start = Clock::now();
    pid_t child = 0;
    if (vexa::process::startProcess(
            {{program.string()}, vexa::process::environmentWith({}), std::nullopt}, child) != 0) {
        throw std::runtime_error("cannot start " + program.string());
    }
    vexa::process::waitForExit(child);
    return milliseconds(Clock::now() - start);
}

// Records when UPower's PropertiesChanged signals reach a connection of its
// own, on a thread of its own, as they would reach the service.
class SignalArrivals {
  public:
    SignalArrivals() {
        if (sd_bus_open_system(&bus_) < 0 ||
            sd_bus_match_signal(bus_, nullptr, kUPower, kUPowerPath,
                                "org.freedesktop.DBus.Properties", "PropertiesChanged", onSignal,
                                this) < 0) {
            throw std::runtime_error("cannot watch UPower's signals");
        }
        thread_ = std::thread([this] {
            while (!stop_) {
                while (sd_bus_process(bus_, nullptr) > 0) {
                }
                sd_bus_wait(bus_, 100'000);
            }
        });
    }
    ~SignalArrivals() {
        stop_ = true;
        thread_.join();
        sd_bus_flush_close_unref(bus_);
    }
    // The arrival of the last signal.
    Clock::time_point last() const { return Clock::time_point(Clock::duration(last_.load())); }

  private:
    static int onSignal(sd_bus_message*, void* self, sd_bus_error*) {
        static_cast<SignalArrivals*>(self)->last_ = Clock::now().time_since_epoch().count();
        return 0;
    }
    sd_bus* bus_ = nullptr;
    std::atomic<bool> stop_{false};
    std::atomic<Clock::rep> last_{0};
    std::thread thread_;
};

// Watches the service log for the lines that end a re-apply, from its
// creation on; each is timed when inotify reports the write.
class ReapplyEnds {
  public:
    explicit ReapplyEnds(const fs::path& log)
        : log_(log, std::ios::binary), watch_(::inotify_init1(IN_CLOEXEC)) {
        log_.seekg(0, std::ios::end);
        if (watch_ < 0 || ::inotify_add_watch(watch_, log.c_str(), IN_MODIFY) < 0) {
            throw std::runtime_error("cannot watch the service log");
        }
    }
    ~ReapplyEnds() { ::close(watch_); }

    // When the next re-apply end was written.
    Clock::time_point next() {
        for (;;) {
            pollfd ready{watch_, POLLIN, 0};
            if (::poll(&ready, 1, 30'000) != 1) {
                throw std::runtime_error("no re-apply ended");
            }
            const auto changed = Clock::now();
            char events[4096];
            (void)::read(watch_, events, sizeof events);
            if (takeEnd()) {
                return changed;
            }
        }
    }

  private:
    // Reads what was appended; true when it completes an end line.
    bool takeEnd() {
        log_.clear();
        for (std::string line; std::getline(log_, line);) {
            if (log_.eof()) {  // a line still being written: read it again later
                log_.clear();
                log_.seekg(-static_cast<std::streamoff>(line.size()), std::ios::cur);
                return false;
            }
            if (line.find(kReapplyEnd) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    std::ifstream log_;
    int watch_;
};

void setLidClosed(ServiceSystem& system, bool closed) {
    const int value = closed ? 1 : 0;
    system.bus().setProperty(kUPower, kUPowerPath, kUPower, "LidIsClosed", 'b', &value);
}

int measure(const fs::path& benchFolder) {
    ServiceSystem system({.logind = true, .upower = true, .systemd = false});
    system.makeSimulatedLaptop();
    installStandIns(system.programFolder(), benchFolder / "vexa-bench-stand-in");
    auto service = system.startRunningService();
    if (!system.waitForLog("OnStart | Zelto Service in OnStart")) {
        std::fprintf(stderr, "tintosvc_bench: the service did not start\n");
        return 1;
    }
    std::this_thread::sleep_for(1s);  // the start's threads have ended

    // Wake-ups over the same window as the references.
    std::optional<IdleUPowerDaemon> upowerd;
    if (fs::exists(kUPowerDaemon)) {
        upowerd.emplace(system.root() / "upowerd.out");
    } else {
        std::fprintf(stderr,
                     "tintosvc_bench: %s is not installed (Debian package upower): the "
                     "upowerd reference is left out\n",
                     kUPowerDaemon);
    }
    const pid_t idle = startIdleSleep();
    const pid_t poller = forkPoller();
    std::this_thread::sleep_for(upowerd ? 1s : 100ms);  // the references have settled
    const long serviceBefore = contextSwitches(service->pid());
    const long idleBefore = contextSwitches(idle);
    const long pollerBefore = contextSwitches(poller);
    const long upowerdBefore = upowerd ? contextSwitches(upowerd->pid()) : 0;
    std::this_thread::sleep_for(kIdleWindow);
    const double seconds = std::chrono::duration<double>(kIdleWindow).count();
    const double serviceRate = (contextSwitches(service->pid()) - serviceBefore) / seconds;
    const double idleRate = (contextSwitches(idle) - idleBefore) / seconds;
    const double pollerRate = (contextSwitches(poller) - pollerBefore) / seconds;
    char idleTarget[96];
    if (upowerd) {
        const double upowerdRate = (contextSwitches(upowerd->pid()) - upowerdBefore) / seconds;
        std::snprintf(idleTarget, sizeof idleTarget, "0.00; idle sleep %.1f/s, upowerd %.1f/s",
                      idleRate, upowerdRate);
    } else {
        std::snprintf(idleTarget, sizeof idleTarget, "0.00; idle sleep %.1f/s", idleRate);
    }
    report("idle wake-ups, TintoSvc", serviceRate, "process waking once a second", pollerRate, "/s",
           idleTarget);

    const fs::path status = "/proc/" + std::to_string(service->pid()) + "/status";
    const fs::path idleStatus = "/proc/" + std::to_string(idle) + "/status";
    const auto idleRss = static_cast<double>(statusField(idleStatus, "VmRSS"));
    const auto serviceRss = static_cast<double>(statusField(status, "VmRSS"));
    const auto serviceHwm = static_cast<double>(statusField(status, "VmHWM"));
    if (upowerd) {
        const fs::path upowerdStatus = "/proc/" + std::to_string(upowerd->pid()) + "/status";
        report("idle VmRSS, TintoSvc", serviceRss, "VmRSS, idle upowerd",
               static_cast<double>(statusField(upowerdStatus, "VmRSS")), "KiB", "<= 1.20");
        report("idle VmHWM, TintoSvc", serviceHwm, "VmHWM, idle upowerd",
               static_cast<double>(statusField(upowerdStatus, "VmHWM")), "KiB", "<= 1.20");
    }
    report("idle VmRSS, TintoSvc", serviceRss, "VmRSS, idle sleep", idleRss, "KiB",
           "TintoSvc <= 8192 KiB");
    report("idle VmHWM, TintoSvc", serviceHwm, "VmRSS, idle sleep", idleRss, "KiB",
           "TintoSvc <= 8192 KiB");
    endReference(idle);
    endReference(poller);
    upowerd.reset();  // the service's bus is the system bus again

    // A child's life as the service sees it (start to reap) beyond the time
    // it records itself: measured next to every re-apply with the same
    // program started the same way, and added back for each of its children.
    const fs::path referenceChild = system.programFolder() / "reference-child";
    std::vector<double> childLives;
    auto launchCost = [&] {
        std::vector<double> costs;
        for (int i = 0; i < 3; ++i) {
            const double life = launchAndWait(referenceChild);
            const std::vector<double> self = takeRuns(referenceChild.string() + ".times");
            childLives.push_back(life);
            costs.push_back(life - (self.empty() ? 0.0 : self.front()));
        }
        return median(costs);
    };

    SignalArrivals arrivals;
    ReapplyEnds ends(system.serviceLogFile());
    std::vector<double> reapplies;
    std::vector<double> totals;
    std::vector<double> cpuTimes;
    int childrenPerRun = 0;
    for (int run = 0; run <= kReapplyRuns; ++run) {
        setLidClosed(system, true);
        ends.next();  // a closing lid applies nothing
        takeChildRuns(system.programFolder());
        const double cpuBefore = cpuMilliseconds(service->pid());
        setLidClosed(system, false);
        const Clock::time_point end = ends.next();
        const double cpu = cpuMilliseconds(service->pid()) - cpuBefore;
        const std::vector<double> children = takeChildRuns(system.programFolder());
        const double total = milliseconds(end - arrivals.last());
        const double cost = launchCost();
        if (run == 0) {
            continue;  // the first re-apply also lists every profile
        }
        double childTime = 0;
        for (const double child : children) {
            childTime += child + cost;
        }
        childrenPerRun = static_cast<int>(children.size());
        totals.push_back(total);
        cpuTimes.push_back(cpu);
        reapplies.push_back(total - childTime);
    }
    const double childLife = median(childLives);
    report("lid-open re-apply less children, p50", median(reapplies), "one child start to reap",
           childLife, "ms", "re-apply <= 5.0 ms");
    report("lid-open re-apply, service CPU p50", median(cpuTimes), "one child start to reap",
           childLife, "ms", "re-apply <= 5.0 ms");
    std::fprintf(stderr, "  (re-apply p50 %.2f ms with its %d children)\n", median(totals),
                 childrenPerRun);
    report("VmRSS after the re-applies", static_cast<double>(statusField(status, "VmRSS")),
           "VmRSS, idle sleep", idleRss, "KiB", "TintoSvc <= 8192 KiB");

    service->signal(SIGTERM);
    service->wait();
    return 0;
}

}  // namespace

int main() {
    return vexa::bench::runInBuildTree("tintosvc_bench", measure);
}
