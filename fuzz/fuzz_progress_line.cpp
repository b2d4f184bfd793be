// The back end's output, piece by piece, through the progress-line parser.
#include <cstddef>
#include <cstdint>
#include <string>

#include "exec/progress_runner.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The runner hands the parser pieces of at most 4095 bytes, terminated.
    std::string piece(reinterpret_cast<const char*>(data), size < 4095 ? size : 4095);
    progress_data_t progr{};
    parse_progress_line(piece.c_str(), progr);
    return 0;
}
