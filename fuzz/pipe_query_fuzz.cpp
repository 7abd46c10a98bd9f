// The query text for the viewer's named pipe, built from the request's
// values (patient, accession number, studies, user from callers, web clients
// and other machines): names and percent-encoded values joined by "&" in a
// buffer that grows as it must.
#include "fuzz_support.h"
#include "viewer/pipe_client.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

std::string encoded(const std::string& value) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    QueryText query;
    std::string expected;
    bool added = false;
    while (input.remaining_bytes() > 0) {
        bool absentValue = input.ConsumeBool();
        std::string name = input.ConsumeRandomLengthString(40);
        std::string value = input.ConsumeRandomLengthString(600);
        name.resize(std::strlen(name.c_str()));
        value.resize(std::strlen(value.c_str()));
        query.add(name.c_str(), absentValue ? nullptr : value.c_str());
        expected += (added ? "&" : "") + name + "=" + (absentValue ? "" : encoded(value));
        added = true;
        FUZZ_CHECK(query.text() != nullptr && query.text() == expected);
        FUZZ_CHECK(query.length() == static_cast<int>(expected.size()) &&
                   query.length() < query.capacity());
        int length = percentEncode(nullptr, value.c_str(), static_cast<int>(value.size()));
        FUZZ_CHECK(length == static_cast<int>(encoded(value).size()));
    }
    query.add(nullptr, "ignored");
    FUZZ_CHECK(added ? query.text() == expected : query.text() == nullptr);
    return 0;
}
