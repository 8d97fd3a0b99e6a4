/*
 * Fills a GUID from the system's random device and stamps the version on it, drawing again while
 * all 128 bits are zero.
 */
#include "scan/Guid.h"

#include <random>

namespace lostpart {

PartGuid RandomGuid() {
    static std::random_device source;
    PartGuid guid{};
    while (IsZero(guid)) {
        uint32_t words[4];
        for (uint32_t& word : words) word = source();
        static_assert(sizeof words == sizeof guid);
        std::memcpy(&guid, words, sizeof guid);
    }
    // The version replaces data3's top four bits: 0xFFFF becomes 0x4FFF.
    guid.data3 = static_cast<uint16_t>((guid.data3 & 0x0FFF) | 0x4000);
    guid.data4[0] = static_cast<uint8_t>((guid.data4[0] & 0x3F) | 0x80);
    return guid;
}

}  // namespace lostpart
