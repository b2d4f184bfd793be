// Work shared by a few threads: the staging of an installation's files and
// the removal of its backups.
#pragma once

#include <cstddef>
#include <functional>

namespace cli {

// Runs task(i) for every i below `count` on up to `threads` threads, this one
// among them, handing out the items in order; `on_claim(i)`, when given, is
// called as item i is handed out, one call at a time. The first failure stops
// the hand-out and is rethrown here once every thread has stopped.
void run_on_threads(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& task,
                    const std::function<void(std::size_t)>& on_claim = {});

}  // namespace cli
