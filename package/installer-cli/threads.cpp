/*
 * Hands out indexes 0..count-1 from one counter under a mutex to helper threads plus the calling
 * thread, each running the task outside the lock. The first exception stops further claims, tasks
 * already claimed still finish, and the exception is rethrown once every helper has joined.
 */
#include "threads.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace cli {

void run_on_threads(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& task,
                    const std::function<void(std::size_t)>& on_claim)
{
    std::mutex mu;
    std::size_t next = 0;
    std::exception_ptr failure;
    auto work = [&] {
        for (;;) {
            std::size_t i;
            {
                std::lock_guard lock(mu);
                if (failure || next == count)
                    return;
                i = next++;
                if (on_claim)
                    on_claim(i);
            }
            try {
                task(i);
            } catch (...) {
                std::lock_guard lock(mu);
                if (!failure)
                    failure = std::current_exception();
                return;
            }
        }
    };
    std::vector<std::thread> helpers;
    // A threads value of 0 counts as 1, and there are never more threads than items: count 3 with
    // threads 8 gives 3 (two helpers and this thread), and count 0 starts no helper.
    const std::size_t wanted = std::min<std::size_t>(std::max(threads, 1u), count);
    try {
        while (helpers.size() + 1 < wanted)
            helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // No more threads to be had: the ones running do the work.
    }
    work();
    for (std::thread& t : helpers)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace cli
