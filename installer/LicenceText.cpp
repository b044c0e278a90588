#include "installer/FormatTables.h"

namespace
{
// The maker's licence agreement as the build read it from its file (BK_LICENCE_FILE), NUL-terminated.
constexpr unsigned char licenceBytes[] = {
#include "LicenceBytes.inc"
};
} // namespace

const juce::String bk_eula =
    juce::String::fromUTF8(reinterpret_cast<const char*>(licenceBytes), (int) sizeof(licenceBytes) - 1);
