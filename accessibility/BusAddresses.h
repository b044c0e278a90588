#pragma once

#include <string>

namespace accessibility
{
// Where the accessibility bus may be found, read from the environment once, before any second thread runs
// (the environment is never read again, nor changed).
struct BusAddresses
{
    // Set by a session that names the accessibility bus itself.
    std::string accessibility;
    // The session bus, which names the accessibility bus (org.a11y.Bus) when the other is not set.
    std::string session;

    static BusAddresses fromEnvironment();
    bool any() const
    {
        return !accessibility.empty() || !session.empty();
    }
};
} // namespace accessibility
