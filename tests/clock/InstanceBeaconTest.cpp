/*
 * Tests the instance beacon's datagram parser, the ids it makes, and how two instances and a raw
 * multicast sender behave together in a private loopback-only network. The parse rules run as a
 * parameterised suite of texts. The network tests drive each instance only through step, passing
 * presence, the Link peer count and a time in milliseconds. They read the results back through
 * peerCount, sendCount and hasPeer. Because the test supplies the time, expiry after three seconds
 * and once-a-second announcing are checked without waiting. The raw sender puts crafted datagrams
 * on the group, and an instance reads them at its next step.
 */
#include "clock/InstanceBeacon.h"

#include "support/CaseNames.h"
#include "support/PrivateNetwork.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdio>
#include <string>

namespace
{
// One parser input, whether parse must accept it, and the presence flag it must yield when
// accepted.
struct ParseCase
{
    const char* text;
    bool valid;
    bool present;
};

// Makes gtest print a case as its quoted text, so a failure shows which datagram was fed in.
void PrintTo (const ParseCase& c, std::ostream* os)
{
    *os << "\"" << c.text << "\"";
}

class BeaconParse : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P (BeaconParse, TakesOnlyExactlyThreeValidTokens)
{
    const auto& c = GetParam();
    InstanceBeacon::Datagram d;
    // The acceptance check comes first; the presence flag is compared only for accepted texts,
    // since a rejected parse leaves nothing to compare.
    ASSERT_EQ (InstanceBeacon::parse (c.text, d), c.valid) << c.text;
    if (c.valid)
        EXPECT_EQ (d.present, c.present);
}

// Each rejected text breaks a single rule: a doubled space, a trailing space or newline, a missing
// token, another version, upper-case hex, seventeen hex digits, a flag other than 0 or 1, or no
// text at all.
INSTANTIATE_TEST_SUITE_P (Datagrams, BeaconParse,
                          ::testing::Values (ParseCase { "zarn-beacon/1 abc 1", true, true },
                                             ParseCase { "zarn-beacon/1 ffffffffffffffff 0", true, false },
                                             ParseCase { "zarn-beacon/1  abc 1", false, false }, // four tokens
                                             ParseCase { "zarn-beacon/1 abc 1 ", false, false },
                                             ParseCase { "zarn-beacon/1 abc", false, false },
                                             ParseCase { "zarn-beacon/2 abc 1", false, false },
                                             ParseCase { "zarn-beacon/1 ABC 1", false, false },               // not lower-case hex
                                             ParseCase { "zarn-beacon/1 1ffffffffffffffff 1", false, false }, // 17 digits
                                             ParseCase { "zarn-beacon/1 abc 2", false, false },
                                             ParseCase { "zarn-beacon/1 abc 1\n", false, false },
                                             ParseCase { "", false, false }),
                          [] (const auto& info)
                          { return zarn::test::numberedCaseName (info.param.text, info.index); });

TEST (InstanceBeacon, MadeIdsAreLowerCaseHexOfAtMostSixteenDigits)
{
    for (int i = 0; i < 50; ++i)
    {
        const auto id = InstanceBeacon::makeInstanceId();
        InstanceBeacon::Datagram d;
        // A made id goes through the same parser as a received one, so it must meet the same token
        // rules.
        ASSERT_TRUE (InstanceBeacon::parse ("zarn-beacon/1 " + id + " 1", d)) << id;
        // There is no leading zero unless the id is a single digit, so each number has one
        // spelling.
        EXPECT_TRUE (id.size() == 1 || id[0] != '0') << id;
    }
    EXPECT_NE (InstanceBeacon::makeInstanceId(), InstanceBeacon::makeInstanceId());
}

/** Two instances and a raw sender in one private loopback-only namespace. */
class BeaconNetwork : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The sender opens the beacon's own port and joins its group on the loopback address, so
        // what it sends reaches both instances just as their own datagrams do.
        ZARN_REQUIRE_PRIVATE_NETWORK();
        ASSERT_TRUE (sender.open (InstanceBeacon::defaultPort, InstanceBeacon::socketBufferBytes));
        sender.join (InstanceBeacon::groupAddress, zarn::platform::loopbackAddress);
    }

    void inject (const std::string& text)
    {
        ASSERT_TRUE (sender.sendTo (InstanceBeacon::groupAddress, InstanceBeacon::defaultPort,
                                    zarn::platform::loopbackAddress, text.data(), text.size()));
    }

    /** Steps both instances until each has heard the other (loopback delivery is immediate;
        the first datagram of each is sent before the other's socket exists). */
    void meet (double& now)
    {
        // The loop runs four rounds 33 ms apart. The first round only opens the sockets and sends
        // blindly; the later rounds let each instance hear the other.
        for (int i = 0; i < 4; ++i)
        {
            a.step (true, 1, now);
            b.step (true, 1, now);
            now += 33.0;
        }
    }

    zarn::platform::UdpMulticastSocket sender;
    InstanceBeacon a { "a1" };
    InstanceBeacon b { "b2" };
};

TEST_F (BeaconNetwork, TwoInstancesCountEachOtherAndNeverThemselves)
{
    double now = 1000.0;
    meet (now);
    EXPECT_FALSE (a.hasFailed());
    EXPECT_EQ (a.peerCount(), 1);
    EXPECT_EQ (b.peerCount(), 1);
}

TEST_F (BeaconNetwork, LeavingDatagramRemovesThePeerAtOnce)
{
    double now = 1000.0;
    meet (now);
    ASSERT_EQ (a.peerCount(), 1);

    // With presence false and a count of 0, b announces that it is leaving. a must drop b at its
    // next step instead of waiting for the peer to expire.
    b.step (false, 0, now);
    EXPECT_FALSE (b.lastAnnouncedPresent());
    a.step (true, 1, now + 1.0);
    EXPECT_EQ (a.peerCount(), 0);
}

TEST_F (BeaconNetwork, NewPeerTriggersAnImmediateSendAndQuietPeersExpire)
{
    double now = 1000.0;
    meet (now);
    // This extra step lets any send still due from meet happen before the send count is taken as
    // the baseline.
    a.step (true, 1, now);
    const auto sendsBefore = a.sendCount();

    inject ("zarn-beacon/1 abc 1");
    // The id is unknown to a, so hearing it adds a second peer and makes a answer at once.
    a.step (true, 1, now + 10.0);
    EXPECT_EQ (a.peerCount(), 2);
    EXPECT_EQ (a.sendCount(), sendsBefore + 1) << "a new peer is answered at once";

    // Only 10 ms later nothing has changed, so the once-a-second rule holds back any send.
    a.step (true, 1, now + 20.0);
    EXPECT_EQ (a.sendCount(), sendsBefore + 1) << "nothing new: no send before a second has passed";

    // b keeps announcing; abc stays silent and expires after 3 s.
    for (double t = now + 500.0; t <= now + 3500.0; t += 500.0)
    {
        // Steps run every 500 ms for 3.5 s. b is heard at each one and stays; abc, last heard at
        // now + 10, passes the three-second limit.
        b.step (true, 1, t);
        a.step (true, 1, t);
    }
    EXPECT_EQ (a.peerCount(), 1);
}

TEST_F (BeaconNetwork, AnnouncesOncePerSecondWithoutChanges)
{
    double now = 1000.0;
    meet (now);
    // The count changes from 1 to 2. After that, thirty steps 100 ms apart span three seconds,
    // which gives exactly three announcements.
    a.step (true, 2, now); // the Link peer count changed: announced at once
    const auto before = a.sendCount();
    for (int i = 1; i <= 30; ++i)
        a.step (true, 2, now + 100.0 * i); // three seconds
    EXPECT_EQ (a.sendCount() - before, 3);
}

TEST_F (BeaconNetwork, MalformedAndOversizedDatagramsChangeNothing)
{
    double now = 1000.0;
    meet (now);
    ASSERT_EQ (a.peerCount(), 1);

    // Beyond the parse suite's rejects, the list covers: a leaving datagram for b2 with an extra
    // token, which would remove b if taken; a's own id, a1; and texts of 1000 or more bytes.
    const std::string bad[] {
        "zarn-beacon/1  abc 1", "zarn-beacon/2 abc 1", "zarn-beacon/1 ABC 1", "zarn-beacon/1 abc 2",
        "zarn-beacon/1 abc", "zarn-beacon/1 b2 0 x", "zarn-beacon/1 a1 1", std::string (1000, 'z'),
        "zarn-beacon/1 abc 1" + std::string (300, ' '), "zarn-beacon/1 b2 0" + std::string (300, 'x')
    };
    for (const auto& text : bad)
        inject (text);

    // One step reads everything injected. The count must still be one.
    a.step (true, 1, now);
    EXPECT_EQ (a.peerCount(), 1) << "no peer added, b2 not removed, own id ignored";

    inject ("zarn-beacon/1 abc 1");
    a.step (true, 1, now + 1.0);
    // A valid datagram sent afterwards is counted, so the bad ones were dropped by the checks, not
    // lost on the way.
    EXPECT_EQ (a.peerCount(), 2) << "the same path takes a well-formed datagram";
}

TEST_F (BeaconNetwork, PeerMapNeverExceedsItsCap)
{
    double now = 1000.0;
    int next = 0;
    for (int batch = 0; batch < 5; ++batch)
    {
        for (int i = 0; i < 30; ++i)
        {
            char id[32];
            // Ids run upward from 0x1000 in hex, so all 150 are distinct, lower-case and free of
            // leading zeros.
            std::snprintf (id, sizeof (id), "%x", 0x1000 + next++);
            inject (std::string ("zarn-beacon/1 ") + id + " 1");
        }
        a.step (true, 0, now);
        now += 33.0;
        EXPECT_LE (a.peerCount(), static_cast<int> (InstanceBeacon::maxPeers));
    }
    // After 150 distinct ids the map stands exactly at its cap.
    EXPECT_EQ (a.peerCount(), static_cast<int> (InstanceBeacon::maxPeers));
}

/** Made-up ids whose map order runs against the order they are first heard in. */
std::string fakeId (int i)
{
    char id[32];
    // The values fall as i rises and keep four hex digits for small i. As strings, each later fake
    // therefore sorts before the earlier ones.
    std::snprintf (id, sizeof (id), "%x", 0xf000 - i);
    return id;
}

TEST_F (BeaconNetwork, FullMapMakesRoomForANewcomerByDroppingThePeerHeardLeastRecently)
{
    constexpr auto cap = static_cast<int> (InstanceBeacon::maxPeers);
    double now = 1000.0;
    // a steps before any injection so that its socket exists to receive the fakes.
    a.step (true, 1, now); // a listens before anything is sent

    // Fill the map, one fake a millisecond, so that each has its own time.
    for (int i = 0; i < cap; ++i)
    {
        inject ("zarn-beacon/1 " + fakeId (i) + " 1");
        // Adding 1 to now before each step gives every fake a distinct heard time, 1 ms apart.
        a.step (true, 1, ++now);
    }
    ASSERT_EQ (a.peerCount(), cap);

    // The first ten refresh: the eleventh fake is now the one heard least recently; it is
    // neither the first heard nor the first in the map's order.
    for (int i = 0; i < 10; ++i)
        inject ("zarn-beacon/1 " + fakeId (i) + " 1");
    now += 100.0;
    // Fakes 0 to 9 are heard again 100 ms later, so fake 10 now has the oldest heard time.
    a.step (true, 1, now);
    ASSERT_EQ (a.peerCount(), cap);

    const auto sendsBefore = a.sendCount();
    // b's step sends its announcement. a, which is full, must evict someone to take it in.
    b.step (true, 1, now + 1.0);
    a.step (true, 1, now + 2.0);

    EXPECT_TRUE (a.hasPeer ("b2")) << "the real instance is counted";
    EXPECT_EQ (a.peerCount(), cap);
    EXPECT_FALSE (a.hasPeer (fakeId (10))) << "the peer heard least recently made room";
    for (int i = 0; i < cap; ++i)
        if (i != 10)
            EXPECT_TRUE (a.hasPeer (fakeId (i))) << "fake " << i << " was heard more recently and stays";
    EXPECT_EQ (a.sendCount(), sendsBefore + 1) << "the newcomer is answered at once, as any new peer";

    // Known peers refreshing take nobody's place.
    for (int i = 0; i < cap; ++i)
        if (i != 10)
            inject ("zarn-beacon/1 " + fakeId (i) + " 1");
    // Every known fake is heard again at once. None of them is new, so b2 keeps its place.
    a.step (true, 1, now + 50.0);
    EXPECT_TRUE (a.hasPeer ("b2"));
    EXPECT_EQ (a.peerCount(), cap);
}

TEST_F (BeaconNetwork, RealInstanceGetsInWhileAFloodOfFakeIdsKeepsRefreshing)
{
    // A full map of made-up ids refreshed every 300 ms, as measured against the old rule
    // that never let a real instance in; the real one announces itself once a second.
    constexpr auto cap = static_cast<int> (InstanceBeacon::maxPeers);
    // The full set of fakes is sent again every 300 ms, while b announces about once a second.
    constexpr double floodIntervalMs = 300.0;
    constexpr double tickMs = 33.0;
    double now = 1000.0;
    a.step (true, 1, now);

    double nextFlood = now;
    int announcementsHeard = 0;
    // There are 120 ticks of 33 ms each, 3960 ms in all.
    for (int tick = 0; tick < 120; ++tick, now += tickMs) // about four seconds
    {
        if (now >= nextFlood)
        {
            // In halves, so the socket's receive buffer never overflows.
            for (int half = 0; half < 2; ++half)
            {
                // Each half is cap / 2 datagrams, and a reads it before the next half is sent.
                for (int i = half * cap / 2; i < (half + 1) * cap / 2; ++i)
                    inject ("zarn-beacon/1 " + fakeId (i) + " 1");
                a.step (true, 1, now);
            }
            nextFlood += floodIntervalMs;
        }

        const auto bSends = b.sendCount();
        b.step (true, 1, now);
        a.step (true, 1, now);
        EXPECT_LE (a.peerCount(), cap);

        // The test checks for b only on ticks where b actually sent. At those moments b must be in
        // a's map despite the flood.
        if (b.sendCount() != bSends)
        {
            EXPECT_TRUE (a.hasPeer ("b2")) << "b announced itself at " << now << " ms and was not counted";
            ++announcementsHeard;
        }
    }
    EXPECT_GE (announcementsHeard, 3) << "b announces itself at least once a second";
}
} // namespace
