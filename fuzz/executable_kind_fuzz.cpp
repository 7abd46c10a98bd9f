// Telling a Windows PE image from a Linux ELF image by a download's first
// bytes: any bytes, never a read beyond them, and a machine named for every
// image that is told apart.
#include "fuzz_support.h"
#include "update/executable_kind.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ExecutableKind kind = executableKindOf(data, size);
    FUZZ_CHECK((kind.system == ExecutableSystem::unknown) == kind.machine.empty());
    if (kind.system == ExecutableSystem::windowsPe)
        FUZZ_CHECK(size >= 0x40 && data[0] == 'M' && data[1] == 'Z');
    if (kind.system == ExecutableSystem::linuxElf)
        FUZZ_CHECK(size >= 20 && data[0] == 0x7f && data[1] == 'E');
    return 0;
}
