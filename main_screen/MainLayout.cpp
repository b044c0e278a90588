#include "main_screen/MainLayout.h"

namespace
{
juce::Rectangle<int> rounded(float x, float y, float width, float height)
{
    return juce::Rectangle<float>(x, y, width, height).toNearestInt();
}
} // namespace

MainLayout MainLayout::forWidth(int width)
{
    MainLayout layout;
    const float u = (float) width * 0.01f;
    layout.unit = u;

    // Extras: three columns of two, filled column by column.
    for (int i = 0; i < 6; ++i)
    {
        const auto column = (float) (i / 2);
        const auto row = (float) (i % 2);
        layout.extras[(size_t) i] =
            rounded(4.0f * u + column * 17.0f * u, 74.0f * u + row * 5.0f * u, 16.0f * u, 4.0f * u);
    }

    layout.install = rounded(86.0f * u, 73.5f * u, 10.0f * u, 10.0f * u);
    layout.selectAll = rounded(77.0f * u, 22.0f * u, 19.0f * u, 5.0f * u);

    // The rows form a two-by-two grid whose order is not the index order: VST2 sits bottom right.
    layout.formats[0] = rounded(4.0f * u, 30.0f * u, 45.0f * u, 10.0f * u);
    layout.formats[2] = rounded(51.0f * u, 30.0f * u, 45.0f * u, 10.0f * u);
    layout.formats[3] = rounded(4.0f * u, 42.0f * u, 45.0f * u, 10.0f * u);
    layout.formats[1] = rounded(51.0f * u, 42.0f * u, 45.0f * u, 10.0f * u);

    layout.help = rounded(4.0f * u, 90.0f * u, 92.0f * u, 3.0f * u);
    return layout;
}
