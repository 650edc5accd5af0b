/*
 * Walks the program headers of every loaded object through the loader's iteration callback and
 * picks the load segments that are not writable, skipping objects the loader may have patched in
 * place. Each segment is rounded inward to whole pages and handed to a visitor as a range. The
 * release path first trims the heap and then drops those pages with MADV_DONTNEED, so the next
 * access reads them back from the mapped file.
 */
#include "qel/startupmemory.h"

#include <elf.h>
#include <link.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>

#include "qel/appguard.h"

namespace qel {

namespace {

// Text relocations are written into a segment the headers call read-only.
bool hasTextRelocations(const dl_phdr_info& object)
{
    for (int i = 0; i < object.dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = object.dlpi_phdr[i];
        if (header.p_type != PT_DYNAMIC)
            continue;
        const auto* entry = reinterpret_cast<const ElfW(Dyn)*>(object.dlpi_addr + header.p_vaddr);
        for (; entry->d_tag != DT_NULL; ++entry) {
            if (entry->d_tag == DT_TEXTREL || (entry->d_tag == DT_FLAGS && (entry->d_un.d_val & DF_TEXTREL)))
                return true;
        }
    }
    return false;
}

// The kernel's own object has no file to read its pages back from.
bool isKernelObject(const dl_phdr_info& object)
{
    return object.dlpi_name && std::strncmp(object.dlpi_name, "linux-vdso", 10) == 0;
}

using SegmentVisitor = std::function<void(std::uintptr_t begin, std::uintptr_t end)>;

int visitReadOnlySegments(dl_phdr_info* object, std::size_t, void* visitor)
{
    // Dropping the pages of an object with text relocations would discard the loader's private,
    // patched copies and map the unpatched file bytes back in, so such objects are passed over
    // whole.
    if (isKernelObject(*object) || hasTextRelocations(*object))
        return 0;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    for (int i = 0; i < object->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = object->dlpi_phdr[i];
        if (header.p_type != PT_LOAD || (header.p_flags & PF_W))
            continue;
        // Whole pages only: a page the segment shares with its writable
        // neighbour stays.
        const std::uintptr_t start = object->dlpi_addr + header.p_vaddr;
        // Example with 4096-byte pages: start 0x1010 and size 0x3000 give begin 0x2000 and end
        // 0x4000, the two pages lying wholly inside the segment.
        const std::uintptr_t begin = (start + page - 1) & ~(page - 1);
        const std::uintptr_t end = (start + header.p_memsz) & ~(page - 1);
        if (end > begin)
            (*static_cast<const SegmentVisitor*>(visitor))(begin, end);
    }
    return 0;
}

}  // namespace

void forEachReleasableSegment(const SegmentVisitor& visit)
{
    // The visitor travels through the callback's untyped pointer and is only read there, through a
    // const pointer.
    dl_iterate_phdr(&visitReadOnlySegments, const_cast<SegmentVisitor*>(&visit));
}

void releaseStartupMemory()
{
    malloc_trim(0);
    forEachReleasableSegment([](std::uintptr_t begin, std::uintptr_t end) {
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
    });
}

}  // namespace qel
