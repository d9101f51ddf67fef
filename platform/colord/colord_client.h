// A client of colord (org.freedesktop.ColorManager on the system bus): the
// calls a program needs to give a display device a profile, all bounded by
// one deadline that the caller carries through everything it asks of colord
// (one apply: the probe, the publication and the read-back), so a colord
// that hangs or answers slowly cannot hold its caller up longer. A failed
// call throws ColordFailure naming the step and colord's answer (a refusal
// through polkit arrives as such an answer).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sd_bus;

namespace vexa::colord {

struct ColordFailure {
    std::string text;     // "<step>: <why>", or kNotOnBus
    bool absent = false;  // colord is neither running nor activatable
};

inline constexpr const char* kNotOnBus = "colord is not on the system bus";

// The time left for a run of colord calls: each call may take what remains.
class ColordDeadline {
  public:
    explicit ColordDeadline(std::chrono::milliseconds budget)
        : budget_(budget), end_(std::chrono::steady_clock::now() + budget) {}

    std::chrono::milliseconds budget() const { return budget_; }
    std::chrono::steady_clock::time_point end() const { return end_; }
    // Zero or less once it has passed.
    std::chrono::microseconds remaining() const {
        return std::chrono::duration_cast<std::chrono::microseconds>(
            end_ - std::chrono::steady_clock::now());
    }
    // "2 s".
    std::string budgetText() const;
    // Why a step did not happen or did not finish: "<step>: ...", naming the budget.
    std::string ranOut(const std::string& step, bool started) const;

  private:
    std::chrono::milliseconds budget_;
    std::chrono::steady_clock::time_point end_;
};

struct ColordDevice {
    std::string path;
    std::string id;
    std::string kind;
    std::string vendor, model, serial;
    bool embedded = false;
    std::uint32_t owner = 0;  // the uid that created it
    std::map<std::string, std::string> metadata;
    std::vector<std::string> profiles;  // object paths, the default first
};

struct ColordProfile {
    std::string path;
    std::string id;
    std::string filename;  // empty when colord has no file for it
};

// The mark a colord that let a call time out leaves (ColordClient::
// silentLately), for a watch that waits for that colord to answer again.
std::string silenceMarkPath();

class ColordClient {
  public:
    // The system bus; nothing, with `why` set, when there is none. Whether
    // colord is on it (running, or started on demand) shows at the first
    // call: a ColordFailure with `absent` set. Every call ends by `deadline`.
    static std::unique_ptr<ColordClient> connect(const ColordDeadline& deadline, std::string& why);
    // Whether the colord on the bus now let a call time out, in this
    // process or another, less than the deadline's budget ago: a caller about
    // to choose a path does not wait for it again. A colord that was started
    // since is not taken for silent.
    bool silentLately() const;

    ~ColordClient();
    ColordClient(const ColordClient&) = delete;
    ColordClient& operator=(const ColordClient&) = delete;

    const ColordDeadline& deadline() const { return deadline_; }

    std::vector<ColordDevice> displayDevices();
    ColordDevice device(const std::string& path);
    ColordProfile profile(const std::string& path);
    // The profile's file alone (one property: lighter than profile()).
    std::string profileFilename(const std::string& path);
    std::optional<std::string> findProfileById(const std::string& id);

    // A device of scope "normal" with the given properties.
    std::string createDevice(const std::string& id,
                             const std::map<std::string, std::string>& properties);
    // Imports the profile file open on `fd` (scope "normal").
    std::string createProfileWithFd(const std::string& id, int fd, const std::string& filename);
    // A hard relation puts the profile first, where colord keeps the
    // default, and is remembered for the device id; a soft one comes after
    // the hard ones.
    enum class Relation { hard, soft };
    void addProfile(const std::string& device, const std::string& profile,
                    Relation relation = Relation::hard);
    void makeProfileDefault(const std::string& device, const std::string& profile);
    void removeProfile(const std::string& device, const std::string& profile);
    void deleteProfile(const std::string& profile);

  private:
    ColordClient(sd_bus* bus, const ColordDeadline& deadline);
    // The time left before the deadline, in microseconds; throws once it
    // has passed.
    std::uint64_t remainingUsec(const std::string& step) const;

    sd_bus* bus_;
    ColordDeadline deadline_;
    friend struct ColordCalls;
};

}  // namespace vexa::colord
