/*
 * Finds out once per thread how low its stack may grow and compares the address of a local
 * variable with that limit, so repeated checks stay cheap.
 */
#include "eval/stack_depth.hxx"

#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace zelvan {

namespace {

std::uintptr_t computeFloor()
{
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return 0;
    void* low = nullptr;
    std::size_t size = 0;
    const bool known = pthread_attr_getstack(&attr, &low, &size) == 0;
    pthread_attr_destroy(&attr);
    if (!known || size == 0)
        return 0;
    const std::uintptr_t top = reinterpret_cast<std::uintptr_t>(low) + size;
    // An unlimited main stack is reported as very large: budget 64 MiB of it.
    const std::size_t usable = std::min<std::size_t>(size, std::size_t{64} << 20);
    const std::size_t reserve = std::max<std::size_t>(usable / 4, std::size_t{256} << 10);
    // With an 8 MiB stack the reserve is 2 MiB, so the floor lies 6 MiB below the top.
    return reserve >= usable ? top : top - usable + reserve;
}

}  // namespace

bool stackNearlyExhausted()
{
    thread_local const std::uintptr_t floor = computeFloor();
    char probe = 0;
    return reinterpret_cast<std::uintptr_t>(&probe) < floor;
}

}  // namespace zelvan
