// Makes a fuzz input of a disk image: PackImage IMAGE OUTPUT [SECTOR-SIZE [START [PARAMETER [EXTRA
// [FLAGS]]]]]. The seeds of the fuzz targets are volumes that the outside tools made, packed by this.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "FuzzDisk.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s IMAGE OUTPUT [SECTOR-SIZE [START [PARAMETER [EXTRA [FLAGS]]]]]\n",
                     argv[0]);
        return 2;
    }
    const auto number = [&](int index, uint64_t fallback) {
        return index < argc ? std::strtoull(argv[index], nullptr, 0) : fallback;
    };
    lostpart::fuzz::Header header;
    header.sectorSize = static_cast<uint32_t>(number(3, 512));
    header.start = number(4, 0);
    header.parameter = static_cast<uint16_t>(number(5, 0));
    header.extra = static_cast<uint32_t>(number(6, 0));
    header.flags = static_cast<uint8_t>(number(7, 0));

    std::ifstream in(argv[1], std::ios::binary);
    const lostpart::Bytes image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.eof() && in.fail()) return 1;
    const lostpart::Bytes packed = lostpart::fuzz::Pack(image, header);
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(packed.size()));
    return out ? 0 : 1;
}
