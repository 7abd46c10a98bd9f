// Only OS-independent code.
#include "update/executable_kind.h"

#include "support/file_stream.h"
#include "support/system.h"

#include <cstdio>

namespace {

// Pairs a header's machine number with the name shown for it. The two tables stay separate because
// each format numbers the same machine its own way: arm64 is 0xaa64 in PE and 183 in ELF.
struct MachineName {
    std::uint16_t number;
    const char* name;
};

// IMAGE_FILE_MACHINE_* of the PE header.
constexpr MachineName peMachines[] = {
    {0x014c, "i386"}, {0x8664, "x86-64"}, {0xaa64, "arm64"}, {0x01c4, "arm"}};
// e_machine of the ELF header.
constexpr MachineName elfMachines[] = {{3, "i386"}, {62, "x86-64"}, {183, "arm64"}, {40, "arm"}};

// Takes the table by reference so that N is deduced and tables of differing length can share one
// search. A number not in the table is still reported, in hex: 0x01c2 gives "0x1c2".
template <std::size_t N>
std::string machineName(const MachineName (&names)[N], std::uint16_t number) {
    for (const MachineName& known : names) {
        if (known.number == number)
            return known.name;
    }
    // The longest text is "0xffff" with its NUL, 7 characters, so nothing is cut off.
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(number));
    return text;
}

// Puts a little-endian number together from its last byte down: 64 86 gives 0x86 first, then
// 0x8664. The caller makes sure that `width` bytes can be read; more than 4 would not fit the
// result.
std::uint32_t little(const unsigned char* bytes, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = width; i-- > 0;)
        value = (value << 8) | bytes[i];
    return value;
}

// Whatever is not windowsPe comes out as "Linux", so unknown has to be sorted out before the call.
const char* systemName(ExecutableSystem system) {
    return system == ExecutableSystem::windowsPe ? "Windows" : "Linux";
}

} // namespace

ExecutableKind executableKindOf(const unsigned char* bytes, std::size_t count) {
    ExecutableKind kind;
    // 20 bytes reach just past e_machine at 18 and 19, the last bytes this branch reads.
    if (count >= 20 && bytes[0] == 0x7f && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F') {
        // e_machine follows e_ident (16 bytes) and e_type; byte 5 gives the byte order.
        bool bigEndian = bytes[5] == 2;
        auto machine = static_cast<std::uint16_t>(bigEndian ? (bytes[18] << 8) | bytes[19]
                                                            : little(bytes + 18, 2));
        return {ExecutableSystem::linuxElf, machineName(elfMachines, machine)};
    }
    // The four bytes read at 0x3c end at 0x3f. The minimum of 0x40 also keeps `count - 6` below
    // from wrapping.
    if (count < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z')
        return kind;
    std::uint32_t header = little(bytes + 0x3c, 4);
    // Six bytes are read from `header` on: the four of the signature and two of the machine. With
    // 4096 bytes the last offset allowed is 4090. Subtracting from `count` avoids a sum with the
    // file's own number that could overflow.
    if (header > count - 6 || bytes[header] != 'P' || bytes[header + 1] != 'E' ||
        bytes[header + 2] != 0 || bytes[header + 3] != 0)
        return kind;
    return {ExecutableSystem::windowsPe,
            machineName(peMachines, static_cast<std::uint16_t>(little(bytes + header + 4, 2)))};
}

ExecutableKind executableKindOfFile(const std::string& path) {
    FileStream file(openFile(path, "rb"));
    if (!file)
        return {};
    // A PE header that starts beyond these bytes leaves the kind unknown.
    unsigned char head[4096];
    std::size_t count = std::fread(head, 1, sizeof head, file.get());
    return executableKindOf(head, count);
}

std::string foreignExecutableRefusal(const std::string& path, const std::string& shownPath) {
    ExecutableKind kind = executableKindOfFile(path);
    // An unknown kind is not refused here; judgeDownload then leaves such a file to the signature
    // check.
    if (kind.system == ExecutableSystem::unknown || kind.system == thisSystem())
        return {};
    const char* other = systemName(kind.system);
    const char* own = systemName(thisSystem());
    return "The download of " + shownPath + " is a " + other + " executable, not a " + own +
           " one: give each system's build its own -master path (the server's file is a " + other +
           " build for " + kind.machine + ").\n";
}
