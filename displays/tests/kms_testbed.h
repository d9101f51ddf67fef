// The fake KMS card (fake_kms.h) served through umockdev's ioctl emulation:
// a umockdev testbed holds the DRM device card0, and every ioctl on its
// /dev/dri/card0 travels through libumockdev-preload to fakeKms().
// A test program using it runs under libumockdev-preload: it starts itself
// again with the library preloaded when it was started without it.
#pragma once

#include <string>

struct _UMockdevTestbed;

namespace vexa::displaytest {

class KmsTestbed {
  public:
    // The testbed's card, as a program opens it.
    static constexpr const char* kCardPath = "/dev/dri/card0";

    // The program's one testbed, made on first use; empty `error()` if ready.
    static KmsTestbed& instance();
    const std::string& error() const { return error_; }

    // umockdev emulates only descriptors opened through paths under /dev; a
    // card file elsewhere (the card of a temporary system root) is served by
    // passing the ioctls on its descriptors to the testbed's card. An empty
    // path ends that. False if the testbed's card cannot be opened.
    bool serveDescriptorsOf(const std::string& cardFile);

  private:
    KmsTestbed();
    _UMockdevTestbed* testbed_ = nullptr;  // kept for the program's life
    std::string error_;
};

}  // namespace vexa::displaytest
