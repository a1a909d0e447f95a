#pragma once

#include <cstdlib>
#include <ifaddrs.h>
#include <net/if.h>
#include <sched.h>
#include <set>
#include <string>

/** Tests that start Ableton Link or the instance beacon multicast, so they may only run in a
    network namespace whose one interface is the loopback (the test script starts the whole
    test run in one). Each such test also moves its thread into a fresh namespace of its own,
    so that test programs running side by side never hear each other.

    Returns an empty text when the calling thread now sits in a private loopback-only
    namespace with multicast routed to lo; otherwise why not (for GTEST_SKIP). Threads the
    caller starts afterwards (Link's, for instance) inherit the namespace. */
inline std::string enterPrivateLoopbackNetwork()
{
    const auto interfaceNames = []
    {
        std::set<std::string> names;
        ifaddrs* list = nullptr;
        if (getifaddrs (&list) != 0)
            return names;
        for (auto* entry = list; entry != nullptr; entry = entry->ifa_next)
            names.insert (entry->ifa_name);
        freeifaddrs (list);
        return names;
    };

    if (interfaceNames() != std::set<std::string> { "lo" })
        return "needs a network namespace with only the loopback interface "
               "(run it as the test script does: unshare -n, lo up, multicast on lo, 224.0.0.0/4 via lo)";

    if (unshare (CLONE_NEWNET) != 0)
        return "cannot make a private network namespace for this test (needs CAP_SYS_ADMIN)";

    if (std::system ("ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo") != 0)
        return "cannot set up the loopback interface of the private namespace";

    if (interfaceNames() != std::set<std::string> { "lo" })
        return "the private namespace has interfaces besides lo";

    return {};
}

#define ZARN_REQUIRE_PRIVATE_NETWORK()                     \
    do                                                     \
    {                                                      \
        const auto whyNot = enterPrivateLoopbackNetwork(); \
        if (! whyNot.empty())                              \
            GTEST_SKIP() << whyNot;                        \
    } while (false)
