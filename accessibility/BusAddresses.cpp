#include "accessibility/BusAddresses.h"

#include <cstdlib>
#include <cstring>

namespace accessibility
{
namespace
{
std::string usable(const char* address)
{
    // "disabled:" is how a session says it has no bus (and asks that none be started); an "autolaunch:" address
    // would start one, and a bus of its own is nothing a screen reader could be on.
    if (address == nullptr || *address == '\0' || std::strncmp(address, "disabled:", 9) == 0 ||
        std::strncmp(address, "autolaunch:", 11) == 0)
        return {};
    return address;
}
} // namespace

BusAddresses BusAddresses::fromEnvironment()
{
    BusAddresses addresses;
    // The toolkits' common switch for a program that is to stay off the accessibility bus.
    if (const char* off = std::getenv("NO_AT_BRIDGE"); off != nullptr && std::strcmp(off, "1") == 0)
        return addresses;
    addresses.accessibility = usable(std::getenv("AT_SPI_BUS_ADDRESS"));
    addresses.session = usable(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
    return addresses;
}
} // namespace accessibility
