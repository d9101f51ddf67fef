#include "colord_apply.h"

#include <dlfcn.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace vexa::displays {

// The open applies of a process, by thread: by the kernel's thread id, which
// a new thread gets anew, where a std::thread::id is often that of a thread
// that just ended (its stack is reused), and so would inherit its step.
class ColordApplies {
  public:
    std::shared_ptr<ColordApply> join() {
        const std::lock_guard<std::mutex> hold(lock_);
        const auto found = threads_.find(::gettid());
        if (found != threads_.end()) {
            Thread& thread = found->second;
            if (thread.scopes > 0) {
                if (!thread.apply) {
                    thread.apply = std::make_shared<ColordApply>();
                }
                return thread.apply;
            }
            auto waiting = std::move(thread.apply);
            const bool nextStep = waiting && !waiting->loaded() &&
                                  std::chrono::steady_clock::now() - thread.stepEnded < kStepGap;
            threads_.erase(found);
            if (nextStep) {
                return waiting;
            }
        }
        return std::make_shared<ColordApply>();
    }

    void endStep(const std::shared_ptr<ColordApply>& apply) {
        const std::lock_guard<std::mutex> hold(lock_);
        const pid_t id = ::gettid();
        forgetEndedSteps();
        const auto found = threads_.find(id);
        if (found != threads_.end() && found->second.scopes > 0) {
            return;  // the scope's apply goes on
        }
        if (apply->loaded()) {
            if (found != threads_.end() && found->second.apply == apply) {
                threads_.erase(found);
            }
            return;
        }
        threads_[id] = Thread{apply, std::chrono::steady_clock::now(), 0};
    }

    void openScope() {
        const std::lock_guard<std::mutex> hold(lock_);
        Thread& thread = threads_[::gettid()];
        if (thread.scopes++ == 0) {
            thread.apply.reset();  // a step before the scope is not part of it
        }
    }

    void closeScope() {
        const std::lock_guard<std::mutex> hold(lock_);
        const auto found = threads_.find(::gettid());
        if (found != threads_.end() && --found->second.scopes == 0) {
            threads_.erase(found);
        }
    }

  private:
    struct Thread {
        std::shared_ptr<ColordApply> apply;
        std::chrono::steady_clock::time_point stepEnded;
        int scopes = 0;
    };

    // Steps that no next step can join any more, such as those of threads
    // that have ended.
    void forgetEndedSteps() {
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(threads_, [&](const auto& entry) {
            return entry.second.scopes == 0 && now - entry.second.stepEnded >= kStepGap;
        });
    }

    std::mutex lock_;
    std::map<pid_t, Thread> threads_;
};

}  // namespace vexa::displays

// This copy's applies; in the executable it is the one every copy uses (the
// backends are linked into the vendor shims and modules a process loads as
// well as into the service, which exports this entry).
extern "C" __attribute__((visibility("default"))) vexa::displays::ColordApplies*
vexa_colord_applies() {
    static vexa::displays::ColordApplies applies;
    return &applies;
}

namespace vexa::displays {

namespace {

ColordApplies& processApplies() {
    static ColordApplies* const applies = [] {
        using Entry = decltype(&vexa_colord_applies);
        void* exported = ::dlsym(RTLD_DEFAULT, "vexa_colord_applies");
        return exported != nullptr ? reinterpret_cast<Entry>(exported)() : vexa_colord_applies();
    }();
    return *applies;
}

}  // namespace

std::shared_ptr<ColordApply> joinColordApply() {
    return processApplies().join();
}

void endColordStep(const std::shared_ptr<ColordApply>& apply) {
    processApplies().endStep(apply);
}

ColordApplyScope::ColordApplyScope() {
    processApplies().openScope();
}

ColordApplyScope::~ColordApplyScope() {
    processApplies().closeScope();
}

}  // namespace vexa::displays
