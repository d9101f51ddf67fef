// A bus address that accepts connections and never says a word: a listening
// Unix socket that nobody serves (connections wait in its backlog), made the
// system bus (DBUS_SYSTEM_BUS_ADDRESS) while it lives.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace vexa::testsupport {

class SilentSystemBus {
  public:
    explicit SilentSystemBus(const std::filesystem::path& path)
        : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 64) != 0) {
            throw std::runtime_error("cannot make the silent bus at " + path.string());
        }
        if (const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
            previous_ = previous;
        }
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + path.string()).c_str(), 1);
    }
    ~SilentSystemBus() {
        if (previous_.empty()) {
            ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        } else {
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previous_.c_str(), 1);
        }
        ::close(fd_);
    }
    SilentSystemBus(const SilentSystemBus&) = delete;
    SilentSystemBus& operator=(const SilentSystemBus&) = delete;

  private:
    int fd_;
    std::string previous_;
};

}  // namespace vexa::testsupport
