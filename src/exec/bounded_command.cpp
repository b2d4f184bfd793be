#include "exec/bounded_command.h"

#include "base/log.h"
#include "base/text.h"
#include "exec/run_command.h"

namespace {

// Enough of a refused command to tell which one it was.
constexpr std::size_t kShownHead = 200;

}  // namespace

bool command_fits(const std::string& cmd)
{
    if (cmd.size() <= kTextMax)
        return true;
    write_log("command of %zu characters not run, longer than %zu: %s...\n", cmd.size(), kTextMax,
              cut(cmd, kShownHead).c_str());
    return false;
}

int exec_bounded(const std::string& cmd, std::string* mess)
{
    if (!command_fits(cmd))
        return -1;
    return mess ? execCmd2(cmd.c_str(), mess) : execCmd(cmd.c_str());
}
