// The package-manager script's list of packages, as the package step reads
// and marks it for its screens.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "flow/required_packages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::optional<std::string> list(std::string(reinterpret_cast<const char*>(data), size));
    check_list_for_mandatory_packages(list);
    check_list_empty(list);
    prepare_output_message(&*list);
    return 0;
}
