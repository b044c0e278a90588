/*
 * Pins the pixel rectangles MainLayout::forWidth() derives from a width alone. One unit is a
 * hundredth of that width, and positions and sizes are fixed numbers of units, rounded to whole
 * pixels.
 */
#include "main_screen/MainLayout.h"

#include <gtest/gtest.h>

using Rect = juce::Rectangle<int>;

TEST(MainLayout, StartSizeMatchesTheWorkedValues)
{
    const auto layout = MainLayout::forWidth(600);
    EXPECT_FLOAT_EQ(layout.unit, 6.0f);

    const Rect extras[] = { { 24, 444, 96, 24 },  { 24, 474, 96, 24 },  { 126, 444, 96, 24 },
                            { 126, 474, 96, 24 }, { 228, 444, 96, 24 }, { 228, 474, 96, 24 } };
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(layout.extras[i], extras[i]) << extra_names[(int) i];

    EXPECT_EQ(layout.install, Rect(516, 441, 60, 60));
    EXPECT_EQ(layout.selectAll, Rect(462, 132, 114, 30));
    // The index is not the reading order: 0 and 2 share the upper row, 3 and 1 the lower.
    EXPECT_EQ(layout.formats[0], Rect(24, 180, 270, 60));  // VST3
    EXPECT_EQ(layout.formats[2], Rect(306, 180, 270, 60)); // CLAP
    EXPECT_EQ(layout.formats[3], Rect(24, 252, 270, 60));  // LV2
    EXPECT_EQ(layout.formats[1], Rect(306, 252, 270, 60)); // VST2
    EXPECT_EQ(layout.help, Rect(24, 540, 552, 18));
}

TEST(MainLayout, HalfStepsRoundToEven)
{
    const auto layout = MainLayout::forWidth(500);
    EXPECT_FLOAT_EQ(layout.unit, 5.0f);
    EXPECT_EQ(layout.install, Rect(430, 368, 50, 50)); // 367.5 rounds to 368
}

TEST(MainLayout, EachCoordinateIsRoundedOnItsOwn)
{
    const auto layout = MainLayout::forWidth(333);
    EXPECT_FLOAT_EQ(layout.unit, 3.33f);
    EXPECT_EQ(layout.formats[0], Rect(13, 100, 150, 33));
    EXPECT_EQ(layout.formats[2], Rect(170, 100, 150, 33));
    EXPECT_EQ(layout.install, Rect(286, 245, 33, 33));
}

TEST(MainLayout, ScalesExactlyAtWidth1000)
{
    const auto layout = MainLayout::forWidth(1000);
    const auto start = MainLayout::forWidth(600);
    // Multiplying before dividing matters in integers, since 10 / 6 alone would be 1. The start
    // values scaled here are multiples of 6, so nothing is cut off: 474 becomes 790.
    const auto scaled = [](Rect r)
    { return Rect(r.getX() * 10 / 6, r.getY() * 10 / 6, r.getWidth() * 10 / 6, r.getHeight() * 10 / 6); };

    EXPECT_EQ(layout.install, Rect(860, 735, 100, 100));
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(layout.extras[i], scaled(start.extras[i]));
    for (size_t j = 0; j < 4; ++j)
        EXPECT_EQ(layout.formats[j], scaled(start.formats[j]));
    EXPECT_EQ(layout.selectAll, Rect(770, 220, 190, 50));
    EXPECT_EQ(layout.help, Rect(40, 900, 920, 30));
}
