/*
 * Turns byte counts into a remaining time: each accepted sample divides the bytes still to write
 * by the item's average pace since its start. The latest results sit in a small sliding window,
 * and their agreement switches the display on. update does all the work, and secondsLeft only
 * reads what it left behind.
 */
#include "main_screen/TimeLeftEstimate.h"

#include <algorithm>
#include <cmath>

void TimeLeftEstimate::restart(double seconds, int format, std::uint64_t written, std::uint64_t total)
{
    itemFormat = format;
    itemTotal = total;
    itemStart = lastSample = seconds;
    writtenAtStart = written;
    sampleCount = 0;
    steady = false;
}

void TimeLeftEstimate::update(double seconds, int format, std::uint64_t written, std::uint64_t total)
{
    if (format != itemFormat || total != itemTotal || total == 0 || written < writtenAtStart)
    {
        restart(seconds, format, written, total);
        return;
    }
    if (seconds - lastSample < sampleSeconds)
        return;
    lastSample = seconds;

    // The divisor is at least sampleSeconds here, since lastSample starts equal to itemStart.
    const auto pace = (double) (written - writtenAtStart) / (seconds - itemStart);
    if (pace <= 0.0)
    {
        // Nothing written for a while: what was steady no longer is.
        sampleCount = 0;
        steady = false;
        return;
    }
    const auto left = (double) (total - std::min(written, total)) / pace;
    std::rotate(samples.begin(), samples.begin() + 1, samples.end());
    samples.back() = left;
    sampleCount = std::min(sampleCount + 1, samples.size());

    if (!steady && sampleCount == samples.size())
    {
        // Samples of 10, 11, 12 and 12.5 agree, as 12.5 is not above 10 * 1.25; 10 and 13 do not.
        const auto [smallest, largest] = std::minmax_element(samples.begin(), samples.end());
        // Near its end every estimate is small: a second either way is agreement enough.
        steady = *largest <= *smallest * mostSpread || *largest - *smallest <= 1.0;
    }
}

std::optional<int> TimeLeftEstimate::secondsLeft() const
{
    if (!steady || sampleCount == 0)
        return std::nullopt;
    return std::max(1, (int) std::ceil(samples.back()));
}
