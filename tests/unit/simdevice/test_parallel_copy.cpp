// Large copies are cut into chunks for the workers and, from a size beyond
// any cache, written with streaming stores: every path must move exactly the
// bytes asked for, whatever the alignment of either end and the worker count.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cache_size.h"
#include "parallel_copy.h"
#include "test_launch_support.h"

using launch_support::useWorkers;

namespace {

struct CopyCase {
    std::size_t bytes;
    std::size_t sourceOffset;
    std::size_t destinationOffset;
    int workers;
};

TEST(ParallelCopy, MovesExactlyTheGivenBytesOnEveryPath)
{
    const std::size_t mib = std::size_t(1) << 20;
    const std::size_t beyondCache = simdevice::lastLevelCacheBytes() + 1;
    const CopyCase cases[] = {
        {0, 0, 0, 2},               // nothing
        {1000, 3, 5, 2},            // one memcpy on the caller
        {5 * mib + 17, 1, 0, 2},    // chunks
        {beyondCache + 63, 0, 0, 1},  // streaming, aligned, on the caller
        {beyondCache + 60, 7, 9, 2},  // streaming, neither end aligned, odd tail
        {beyondCache + 2, 16, 1, 5},  // streaming, only the source aligned
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes, offsets " << c.sourceOffset << "/"
                                        << c.destinationOffset << ", " << c.workers << " workers");
        useWorkers(c.workers);
        std::vector<unsigned char> source(c.bytes + c.sourceOffset);
        for (std::size_t k = 0; k < source.size(); ++k)
            source[k] = static_cast<unsigned char>((k * 2654435761u) >> 13);
        // Guard bytes around the destination must stay as they are.
        std::vector<unsigned char> destination(c.bytes + c.destinationOffset + 64, 0xA5);
        simdevice::parallelCopy(destination.data() + c.destinationOffset, source.data() + c.sourceOffset, c.bytes);
        std::size_t wrong = 0;
        for (std::size_t k = 0; k < c.bytes; ++k)
            wrong += destination[c.destinationOffset + k] != source[c.sourceOffset + k];
        EXPECT_EQ(wrong, 0u);
        for (std::size_t k = 0; k < c.destinationOffset; ++k)
            EXPECT_EQ(destination[k], 0xA5) << "before the destination at " << k;
        for (std::size_t k = c.destinationOffset + c.bytes; k < destination.size(); ++k)
            EXPECT_EQ(destination[k], 0xA5) << "after the destination at " << k;
    }
    useWorkers(0);
}

}  // namespace
