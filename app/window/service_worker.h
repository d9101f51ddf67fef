// Runs the blocking pipe calls off the GTK main loop, one at a time and in
// order, and hands each result back on the main loop.
#pragma once

#include <glibmm/dispatcher.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "service_client.h"

namespace vexa::settings {

class ServiceWorker {
  public:
    using Call = std::function<CallOutcome()>;
    using Done = std::function<void(const CallOutcome&)>;

    ServiceWorker();
    ~ServiceWorker();

    // Runs `call` on the worker thread, then `done` on the main loop.
    void post(Call call, Done done);

  private:
    struct Job {
        Call call;
        Done done;
        CallOutcome outcome;
    };
    void run();
    void deliver();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queued_;
    std::deque<Job> answered_;
    bool stopping_ = false;
    Glib::Dispatcher answeredSignal_;
    std::thread thread_;
};

}  // namespace vexa::settings
