// A client of colord (org.freedesktop.ColorManager on the system bus): the
// calls a program needs to give a display device a profile, each bounded by
// one time budget for the whole session of calls, so a colord that hangs
// cannot hang its caller. A failed call throws ColordFailure naming the step
// and colord's answer (a refusal through polkit arrives as such an answer).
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

class ColordClient {
  public:
    // The system bus; nothing, with `why` set, when there is none. Whether
    // colord is on it (running, or started on demand) shows at the first
    // call: a ColordFailure with `absent` set.
    static std::unique_ptr<ColordClient> connect(std::chrono::milliseconds budget,
                                                 std::string& why);
    ~ColordClient();
    ColordClient(const ColordClient&) = delete;
    ColordClient& operator=(const ColordClient&) = delete;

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
    void addProfile(const std::string& device, const std::string& profile);
    void makeProfileDefault(const std::string& device, const std::string& profile);
    void removeProfile(const std::string& device, const std::string& profile);
    void deleteProfile(const std::string& profile);

  private:
    ColordClient(sd_bus* bus, std::chrono::steady_clock::time_point deadline);
    // The time left of the budget, in microseconds; throws once it is spent.
    std::uint64_t remainingUsec(const std::string& step) const;

    sd_bus* bus_;
    std::chrono::steady_clock::time_point deadline_;
    friend struct ColordCalls;
};

}  // namespace vexa::colord
