#include "main_screen/TimeLeftEstimate.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

// The time left for an item: shown only once the pace holds still, right for a steady pace, and never carried
// over to the next item.
namespace
{
constexpr double frame = 0.04; // the screen's 25 frames a second
constexpr std::uint64_t megabyte = 1'000'000;

struct FramesOfARun
{
    TimeLeftEstimate estimate;
    double clock = 0.0;

    // Frames until `seconds` on the run's clock, the item's bytes as `writtenAt` gives them.
    void until(double seconds, int format, std::uint64_t total, const std::function<std::uint64_t(double)>& writtenAt)
    {
        for (; clock < seconds; clock += frame)
            estimate.update(clock, format, writtenAt(clock), total);
    }
};

TEST(TimeLeftEstimate, ASteadyPaceIsShownAfterAFewSamplesAndIsRight)
{
    const auto tenPerSecond = [](double t) { return (std::uint64_t)(t * 10 * megabyte); };
    FramesOfARun run;
    run.until(1.0, 0, 100 * megabyte, tenPerSecond);
    EXPECT_EQ(run.estimate.secondsLeft(), std::nullopt) << "after a second, too soon";
    run.until(3.0, 0, 100 * megabyte, tenPerSecond);
    ASSERT_TRUE(run.estimate.secondsLeft().has_value());
    EXPECT_NEAR(*run.estimate.secondsLeft(), 7, 1);
    run.until(8.0, 0, 100 * megabyte, tenPerSecond);
    EXPECT_NEAR(*run.estimate.secondsLeft(), 2, 1);
}

TEST(TimeLeftEstimate, APaceThatJumpsAboutIsNotShown)
{
    const struct
    {
        const char* what;
        std::function<std::uint64_t(double)> writtenAt;
    } cases[] = {
        // Fast, then almost nothing: the estimate grows from sample to sample.
        { "slowing down", [](double t) { return (std::uint64_t)((t < 1.0 ? t * 50 : 50 + (t - 1.0)) * megabyte); } },
        { "nothing written yet", [](double) { return std::uint64_t{ 0 }; } },
    };
    for (const auto& each : cases)
    {
        SCOPED_TRACE(each.what);
        FramesOfARun run;
        run.until(4.0, 0, 1000 * megabyte, each.writtenAt);
        EXPECT_EQ(run.estimate.secondsLeft(), std::nullopt);
    }
}

TEST(TimeLeftEstimate, ANewItemOrAnUnknownSizeStartsAgain)
{
    const auto tenPerSecond = [](double t) { return (std::uint64_t)(t * 10 * megabyte); };
    FramesOfARun run;
    run.until(3.0, 0, 100 * megabyte, tenPerSecond);
    ASSERT_TRUE(run.estimate.secondsLeft().has_value());

    // The next format starts from nothing: none until its own pace is known.
    const double start = run.clock;
    run.until(start + 1.0, 1, 100 * megabyte, [start](double t) { return (std::uint64_t)((t - start) * megabyte); });
    EXPECT_EQ(run.estimate.secondsLeft(), std::nullopt);
    run.until(start + 4.0, 1, 100 * megabyte, [start](double t) { return (std::uint64_t)((t - start) * megabyte); });
    ASSERT_TRUE(run.estimate.secondsLeft().has_value());
    EXPECT_NEAR(*run.estimate.secondsLeft(), 96, 2);

    // A wait for another installer's folder: the size is not known.
    run.until(run.clock + 3.0, 2, 0, [](double) { return std::uint64_t{ 0 }; });
    EXPECT_EQ(run.estimate.secondsLeft(), std::nullopt);
}
} // namespace
