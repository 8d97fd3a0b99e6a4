// The lists of the C interface, as a host holds them.
#pragma once

#include <vector>

#include "lostpart/lostpart.h"

namespace lostpart::test {

// The result of InitDiskList.
class Disks {
public:
    explicit Disks(bool gpt = false) : m_list(InitDiskList(gpt)) {
        for (const DiskList* node = m_list; node; node = node->next) m_disks.push_back(node->disk);
    }
    Disks(const Disks&) = delete;
    ~Disks() { DeleteDiskList(m_list); }

    size_t Count() const { return m_disks.size(); }
    Disk* operator[](size_t index) const { return m_disks.at(index); }

private:
    DiskList* m_list;
    std::vector<Disk*> m_disks;
};

}  // namespace lostpart::test
