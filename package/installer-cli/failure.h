// How the back end stops: a failure carries the reason for the log; an
// interruption carries the signal that asked the run to end.
#pragma once

#include <string>

namespace cli {

struct Failure {
    std::string reason;
};

struct Interrupted {
    int signal;
};

// The reason text of the system error `err` for `what` (a path or a step).
std::string system_reason(const std::string& what, int err);

}  // namespace cli
