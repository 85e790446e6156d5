/*
 * Fills a vector with doubles drawn uniformly from [-1, 1); within one build, equal size and seed
 * give equal values.
 */
#include <random>

#include "device_buffer.hxx"

namespace bench {

std::vector<double> randomValues(std::size_t size, unsigned seed)
{
    std::mt19937_64 generator(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> values(size);
    for (double& v : values)
        v = uniform(generator);
    return values;
}

}  // namespace bench
