#include "kms_testbed.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "fake_kms.h"
#include "sanitizer_runtimes.h"

namespace vexa::displaytest {

namespace {

constexpr const char* kPreload = "libumockdev-preload.so.0";

// --- Running under libumockdev-preload ---------------------------------------

bool preloaded() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr;
}

// Starts this program again, same arguments, with libumockdev-preload.
void restartPreloaded() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string cmdline{std::istreambuf_iterator<char>(file), {}};
    std::vector<std::string> words;
    for (std::size_t start = 0; start < cmdline.size();) {
        const std::size_t end = cmdline.find('\0', start);
        words.push_back(cmdline.substr(start, end - start));
        start = end == std::string::npos ? cmdline.size() : end + 1;
    }
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const char* earlier = std::getenv("LD_PRELOAD");
    std::string preload = vexa::testsupport::sanitizerRuntimes() + kPreload;
    if (earlier != nullptr && *earlier != '\0') {
        preload += std::string(":") + earlier;
    }
    ::setenv("LD_PRELOAD", preload.c_str(), 1);
    ::execv("/proc/self/exe", argv.data());
    // Left running without the library: KmsTestbed reports why.
}

const bool kRunningPreloaded = [] {
    if (!preloaded()) {
        restartPreloaded();
    }
    return preloaded();
}();

// --- One ioctl as umockdev hands it over ----------------------------------------

// The client's memory behind one ioctl: umockdev copies each block on
// resolving it and writes the blocks back when the call completes.
class UmockdevArguments : public IoctlArguments {
  public:
    explicit UmockdevArguments(UMockdevIoctlData* argument) : argument_(argument) {}
    ~UmockdevArguments() override {
        for (UMockdevIoctlData* block : blocks_) {
            g_object_unref(block);
        }
    }

    void* structure(std::size_t size) override {
        if (structure_ == nullptr) {
            structure_ = resolve(argument_, 0, size);
        }
        return structure_ == nullptr ? nullptr : structure_->data;
    }

    void* pointee(std::size_t fieldOffset, std::size_t size) override {
        if (structure_ == nullptr ||
            fieldOffset + sizeof(std::uint64_t) > static_cast<std::size_t>(structure_->data_len)) {
            return nullptr;
        }
        std::uint64_t pointer;
        std::memcpy(&pointer, structure_->data + fieldOffset, sizeof pointer);
        if (pointer == 0) {
            return nullptr;
        }
        UMockdevIoctlData* block = resolve(structure_, fieldOffset, size);
        return block == nullptr ? nullptr : block->data;
    }

  private:
    UMockdevIoctlData* resolve(UMockdevIoctlData* parent, std::size_t offset, std::size_t size) {
        GError* error = nullptr;
        UMockdevIoctlData* block = umockdev_ioctl_data_resolve(parent, offset, size, &error);
        if (block == nullptr) {
            g_clear_error(&error);
            return nullptr;
        }
        blocks_.push_back(block);
        return block;
    }

    UMockdevIoctlData* argument_;  // owned by the client
    UMockdevIoctlData* structure_ = nullptr;
    std::vector<UMockdevIoctlData*> blocks_;
};

// Runs on the testbed's worker thread while the calling thread waits for
// the answer.
gboolean answerIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer) {
    int error;
    {
        UmockdevArguments call(umockdev_ioctl_client_get_arg(client));
        error = fakeKms().answer(umockdev_ioctl_client_get_request(client), call);
    }
    umockdev_ioctl_client_complete(client, error == 0 ? 0 : -1, error);
    return TRUE;
}

// --- Descriptors of a card file outside /dev --------------------------------------

struct Redirect {
    std::mutex lock;
    std::string cardFile;
    int testbedCard = -1;
};

Redirect& redirect() {
    static Redirect r;
    return r;
}

bool isCardFile(const std::string& path, int fd) {
    struct stat card, opened;
    return ::stat(path.c_str(), &card) == 0 && ::fstat(fd, &opened) == 0 &&
           card.st_ino == opened.st_ino && card.st_dev == opened.st_dev;
}

// The descriptor an ioctl on `fd` goes to.
int ioctlTarget(int fd) {
    Redirect& r = redirect();
    std::lock_guard guard(r.lock);
    return !r.cardFile.empty() && isCardFile(r.cardFile, fd) ? r.testbedCard : fd;
}

}  // namespace

KmsTestbed::KmsTestbed() {
    if (!kRunningPreloaded || ::dlopen(kPreload, RTLD_NOW | RTLD_NOLOAD) == nullptr) {
        error_ = std::string("the program does not run under ") + kPreload;
        return;
    }
    testbed_ = umockdev_testbed_new();
    g_free(umockdev_testbed_add_device(testbed_, "drm", "card0", nullptr, "dev", "226:0", nullptr,
                                       "DEVNAME", kCardPath, nullptr));
    // umockdev records the node but makes no file for it; the preload library
    // sends /dev/dri/card0 to this file and its ioctls to the handler.
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    const std::string folder = std::string(root) + "/dev/dri";
    g_free(root);
    GError* failure = nullptr;
    if (g_mkdir_with_parents(folder.c_str(), 0755) != 0 ||
        !g_file_set_contents((folder + "/card0").c_str(), "", 0, &failure)) {
        error_ = "cannot make the testbed's card file";
        g_clear_error(&failure);
        return;
    }
    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(answerIoctl), nullptr);
    if (!umockdev_testbed_attach_ioctl(testbed_, kCardPath, handler, &failure)) {
        error_ = std::string("cannot attach the KMS fake: ") + failure->message;
        g_clear_error(&failure);
    }
}

KmsTestbed& KmsTestbed::instance() {
    static KmsTestbed testbed;
    return testbed;
}

bool KmsTestbed::serveDescriptorsOf(const std::string& cardFile) {
    Redirect& r = redirect();
    std::lock_guard guard(r.lock);
    if (r.testbedCard < 0 && !cardFile.empty()) {
        r.testbedCard = ::open(kCardPath, O_RDWR | O_CLOEXEC);
    }
    r.cardFile = cardFile;
    return cardFile.empty() || r.testbedCard >= 0;
}

}  // namespace vexa::displaytest

// Takes the place of the C library's ioctl for the whole test program
// (libdrm and the shims included), ahead of the preload library's: calls on
// a served card file go to the testbed's card, all others pass unchanged.
extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    using Ioctl = int (*)(int, unsigned long, ...);
    static const auto next = reinterpret_cast<Ioctl>(::dlsym(RTLD_NEXT, "ioctl"));
    return next(vexa::displaytest::ioctlTarget(fd), request, arg);
}
