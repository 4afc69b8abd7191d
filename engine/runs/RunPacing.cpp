/*
 * Scales every pause of a run by one atomic factor that only tests set; a negative factor becomes
 * 0, and a factor of 0.5 turns 1500 ms into 750 ms.
 */
#include "engine/runs/RunPacing.h"

#include <atomic>
#include <cmath>

namespace KivAudio::RunPacing
{
namespace
{
std::atomic<double> pacingFactor{1.0};
}

void setFactorForTesting (double factor)
{
    pacingFactor = factor < 0.0 ? 0.0 : factor;
}

int milliseconds (int productMilliseconds)
{
    return (int) std::lround (productMilliseconds * pacingFactor.load());
}
} // namespace KivAudio::RunPacing
