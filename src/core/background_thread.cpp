// How many helper threads a run may start.
#include "core/background_thread.h"

#include <sys/resource.h>

#include <algorithm>

namespace {

// True when the address-space or data soft limit is set, or either limit cannot be read.
bool memory_is_capped() {
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        struct rlimit limit {};
        if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return true;
    }
    return false;
}

}  // namespace

unsigned spare_processors(unsigned most) {
    const unsigned processors = std::thread::hardware_concurrency();
    // An unknown count (0), one processor or any memory cap means no helpers; otherwise one
    // processor stays for the caller: 8 processors and `most` 4 give 4.
    if (processors < 2 || memory_is_capped()) return 0;
    return std::min(processors - 1, most);
}
