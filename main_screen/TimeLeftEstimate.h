#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

// How long the item being written still takes, shown once it holds still: a figure that jumps about (a disk's
// cache filling, another program's writes) says less than none. Estimated from the item's own pace since it
// started, sampled twice a second; shown once the last few samples agree, and then for the rest of the item.
class TimeLeftEstimate
{
public:
    // At each frame of a run: the run's clock and the current item's progress (`total` 0 while not known).
    void update(double seconds, int format, std::uint64_t written, std::uint64_t total);

    // Whole seconds left for the current item, at least 1; none until the estimate is steady.
    std::optional<int> secondsLeft() const;

    static constexpr double sampleSeconds = 0.5;
    // Samples that must agree, and how far apart their smallest and largest may be.
    static constexpr std::size_t agreeingSamples = 4;
    static constexpr double mostSpread = 1.25;

private:
    void restart(double seconds, int format, std::uint64_t written, std::uint64_t total);

    int itemFormat = -1;
    std::uint64_t itemTotal = 0;
    double itemStart = 0.0;
    std::uint64_t writtenAtStart = 0;
    double lastSample = 0.0;
    std::array<double, agreeingSamples> samples{};
    std::size_t sampleCount = 0;
    bool steady = false;
};
