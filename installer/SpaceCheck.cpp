#include "installer/SpaceCheck.h"

namespace install_run
{
namespace
{
// Bytes as the file managers show them, in powers of 1000; with `decimals` past the point for GB and below.
juce::String sizeText(std::uint64_t bytes, int decimals)
{
    static constexpr const char* units[] = { "kB", "MB", "GB", "TB", "PB" };
    if (bytes < 1000)
        return juce::String((juce::int64) bytes) + " bytes";
    auto value = (double) bytes / 1000.0;
    int unit = 0;
    for (; value >= 1000.0 && unit < 4; ++unit)
        value /= 1000.0;
    return juce::String(value, decimals) + " " + units[unit];
}
} // namespace

juce::File nearestExistingFolder(const juce::File& folder)
{
    auto existing = folder;
    while (!existing.isDirectory() && existing.getParentDirectory() != existing)
        existing = existing.getParentDirectory();
    return existing;
}

juce::Result checkSpace(const juce::File& folder, const payload_archive::UnpackedSize& unpacked,
                        std::uint64_t freeBytes)
{
    if (!unpacked.known || unpacked.onDisk <= freeBytes)
        return juce::Result::ok();
    // As many decimals as it takes for the two figures to differ.
    int decimals = 1;
    while (decimals < 3 && sizeText(unpacked.onDisk, decimals) == sizeText(freeBytes, decimals))
        ++decimals;
    return juce::Result::fail("needs " + sizeText(unpacked.onDisk, decimals) + ", " + sizeText(freeBytes, decimals) +
                              " free in " + folder.getFullPathName());
}
} // namespace install_run
