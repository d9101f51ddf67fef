// Advisory locks (flock) that processes take turns with: on a lock file that
// is created when missing, or on a folder itself.
#pragma once

#include <string>

namespace vexa {

class FileLock {
  public:
    enum class Kind {
        Shared,
        Exclusive,
        ExclusiveIfFree,  // does not wait: locked() is false when it is held
    };

    // Waits for the lock on the file at `path`, creating it (mode 0644) and
    // its folder levels when missing. locked() is false when the file could
    // not be opened or locked.
    // Creating: onLockFile; an existing file only: onExistingFile.
    static FileLock onLockFile(const std::string& path, Kind kind);

    static FileLock onExistingFile(const std::string& path, Kind kind);

    // Waits for the lock on the folder at `path` (no file is made).
    static FileLock onFolder(const std::string& path, Kind kind);

    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool locked() const { return locked_; }
    // The locked file's descriptor, valid while the lock is held.
    int descriptor() const { return fd_; }

  private:
    FileLock(int fd, Kind kind);

    int fd_ = -1;  // closing it releases the lock
    bool locked_ = false;
};

}  // namespace vexa
