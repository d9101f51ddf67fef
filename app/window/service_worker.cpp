/*
 * Moves jobs through two queues under one mutex: post() fills queued_, the worker thread runs each
 * call and puts the job into answered_, and the dispatcher wakes deliver() on the main loop. A
 * single thread takes the jobs from the front, so calls run and answer in the order posted.
 */
#include "service_worker.h"

namespace vexa::settings {

ServiceWorker::ServiceWorker() : thread_([this] { run(); }) {
    answeredSignal_.connect(sigc::mem_fun(*this, &ServiceWorker::deliver));
}

ServiceWorker::~ServiceWorker() {
    {
        // Calls still queued are dropped, but one already running is waited for by the join below.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queued_.clear();
    }
    wake_.notify_one();
    thread_.join();
}

void ServiceWorker::post(Call call, Done done) {
    {
        std::lock_guard lock(mutex_);
        queued_.push_back({std::move(call), std::move(done), {}});
    }
    wake_.notify_one();
}

void ServiceWorker::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
            if (stopping_) {
                return;
            }
            job = std::move(queued_.front());
            queued_.pop_front();
        }
        // Runs without the lock, so post() never waits for a slow call. An exception leaving the
        // call would end the process.
        job.outcome = job.call();
        {
            std::lock_guard lock(mutex_);
            answered_.push_back(std::move(job));
        }
        answeredSignal_.emit();
    }
}

void ServiceWorker::deliver() {
    std::deque<Job> answered;
    {
        std::lock_guard lock(mutex_);
        // Takes all the answers at once and frees the lock, so a callback may post() again. A
        // later wake-up may then find nothing, which is harmless.
        answered.swap(answered_);
    }
    for (const Job& job : answered) {
        job.done(job.outcome);
    }
}

}  // namespace vexa::settings
