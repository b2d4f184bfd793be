// The back end's manifest parser on any text; a fault is reported by a
// Failure naming the line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "failure.h"
#include "manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    try {
        cli::parse_manifest(cli::expand(text, {{"kversion", "6.1.0"}}));
    } catch (const cli::Failure&) {
    }
    return 0;
}
