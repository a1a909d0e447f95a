// The transport over real TCP connections on 127.0.0.1, driven by plain POSIX test clients.
// Waits for something to happen are bounded only so that a broken build fails instead of
// hanging; no test asserts how long anything took.

#include "remote/OscTransport.h"

#include "remote/OscTestPackets.h"
#include "support/CaseNames.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
using zarn::OscAdmission;
using zarn::OscFraming;
using zarn::OscListenerStatus;
using zarn::OscMessage;
using zarn::OscTransport;
using Bytes = std::vector<std::uint8_t>;

constexpr auto safetyLimit = std::chrono::seconds (20);

bool waitUntil (const std::function<bool()>& condition)
{
    const auto giveUp = std::chrono::steady_clock::now() + safetyLimit;
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

struct ReceivedMessage
{
    int client = -1;
    OscMessage message;
};

/** Stands in for the server: admits connections by a policy and keeps every message. */
class TestHost final : public zarn::OscTransportHost
{
public:
    /** Decides the admission of the n-th connection (from 0). Set before connections come. */
    std::function<OscAdmission (int)> policy = [] (int)
    { return OscAdmission::approved; };

    OscAdmission admitConnection (const std::string& address) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        admittedAddresses.push_back (address);
        return policy (connections++);
    }

    void handleOscMessage (int clientIndex, const OscMessage& message) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        received.push_back ({ clientIndex, message });
        changed.notify_all();
    }

    /** Waits until at least count messages arrived; returns them all. */
    std::vector<ReceivedMessage> waitForMessages (std::size_t count)
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait_for (lock, safetyLimit, [&]
                          { return received.size() >= count; });
        return received;
    }

    std::vector<ReceivedMessage> messages()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return received;
    }

    std::vector<std::string> addresses()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return admittedAddresses;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ReceivedMessage> received;
    std::vector<std::string> admittedAddresses;
    int connections = 0;
};

/** A controller: one blocking TCP connection to the transport. */
class TestClient
{
public:
    explicit TestClient (std::uint16_t port, int receiveBufferBytes = 0)
    {
        handle = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBufferBytes > 0)
            setsockopt (handle, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof (receiveBufferBytes));
        timeval timeout { std::chrono::duration_cast<std::chrono::seconds> (safetyLimit).count(), 0 };
        setsockopt (handle, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));
        setsockopt (handle, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof (timeout));

        sockaddr_in server {};
        server.sin_family = AF_INET;
        server.sin_port = htons (port);
        server.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        connected = connect (handle, reinterpret_cast<const sockaddr*> (&server), sizeof (server)) == 0;
    }

    ~TestClient() { closeNow(); }

    TestClient (const TestClient&) = delete;
    TestClient& operator= (const TestClient&) = delete;

    bool isConnected() const { return connected; }

    bool sendBytes (const Bytes& bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size())
        {
            const auto n = ::send (handle, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t> (n);
        }
        return true;
    }

    bool sendSlip (const Bytes& packet)
    {
        Bytes frame;
        zarn::appendSlipFrame (frame, packet.data(), packet.size());
        return sendBytes (frame);
    }

    bool sendLengthPrefixed (const Bytes& packet)
    {
        Bytes frame;
        zarn::appendLengthPrefixedFrame (frame, packet.data(), packet.size());
        return sendBytes (frame);
    }

    /** Reads exactly count bytes; fewer when the connection closed or nothing came in time. */
    Bytes readExactly (std::size_t count)
    {
        Bytes bytes (count);
        std::size_t got = 0;
        while (got < count)
        {
            const auto n = recv (handle, bytes.data() + got, count - got, 0);
            if (n <= 0)
                break;
            got += static_cast<std::size_t> (n);
        }
        bytes.resize (got);
        return bytes;
    }

    /** One receive call: the byte count, 0 when the server closed, -1 on an error or when
        nothing came within the safety limit. */
    long readSome (std::uint8_t* buffer, std::size_t capacity) { return static_cast<long> (recv (handle, buffer, capacity, 0)); }

    /** Reads (and drops) whatever comes until the server closes the connection: true when it
        did, false when the connection stayed open past the safety limit. */
    bool waitForClose()
    {
        std::uint8_t sink[65536];
        for (;;)
        {
            const auto n = recv (handle, sink, sizeof (sink), 0);
            if (n == 0 || (n < 0 && errno == ECONNRESET))
                return true;
            if (n < 0)
                return false;
        }
    }

    /** Closes with a reset instead of an orderly end, as a crashed or unplugged peer may. */
    void resetNow()
    {
        linger reset { 1, 0 };
        setsockopt (handle, SOL_SOCKET, SO_LINGER, &reset, sizeof (reset));
        closeNow();
    }

    void closeNow()
    {
        if (handle >= 0)
            ::close (handle);
        handle = -1;
    }

private:
    int handle = -1;
    bool connected = false;
};

OscMessage makeMessage (std::string address, std::vector<zarn::OscArgument> arguments = {})
{
    OscMessage message;
    message.address = std::move (address);
    message.arguments = std::move (arguments);
    return message;
}

zarn::OscArgument blobArgument (std::size_t size, std::uint8_t fill)
{
    zarn::OscArgument argument;
    argument.tag = 'b';
    argument.blob.assign (size, fill);
    return argument;
}

Bytes encoded (const OscMessage& message)
{
    return zarn::encodeOscMessage (message);
}

Bytes framed (OscFraming framing, const Bytes& packet)
{
    Bytes frame;
    if (framing == OscFraming::slip)
        zarn::appendSlipFrame (frame, packet.data(), packet.size());
    else
        zarn::appendLengthPrefixedFrame (frame, packet.data(), packet.size());
    return frame;
}

class OscTransportTest : public testing::Test
{
protected:
    /** Tests that are not about silent connections give each one all the time it needs. */
    void startListening (OscFraming framing, double silentGraceMs = 3600.0e3)
    {
        OscTransport::Settings settings;
        settings.port = 0;
        settings.framing = framing;
        settings.silentGraceMs = silentGraceMs;
        transport.start (settings);
        ASSERT_TRUE (waitUntil ([this]
                                { return transport.status() == OscListenerStatus::listening; }));
        port = transport.listeningPort();
        ASSERT_NE (port, 0);
    }

    /** Connects and waits until the transport counts the connection as live. */
    std::unique_ptr<TestClient> connectLive (int expectedLive)
    {
        auto client = std::make_unique<TestClient> (port);
        EXPECT_TRUE (client->isConnected());
        EXPECT_TRUE (waitUntil ([&]
                                { return transport.liveClientCount() == expectedLive; }));
        return client;
    }

    TestHost host;
    OscTransport transport { host };
    std::uint16_t port = 0;
};

// ---- Framing --------------------------------------------------------------------------------

enum class ClientFraming
{
    slipWithLeadingEnd,
    slipWithoutLeadingEnd,
    lengthPrefix
};

struct FramingCase
{
    const char* name;
    OscFraming configured;
    ClientFraming sent;
    OscFraming reply;
};

std::ostream& operator<< (std::ostream& stream, const FramingCase& c)
{
    return stream << c.name;
}

class OscTransportFraming : public OscTransportTest, public testing::WithParamInterface<FramingCase>
{
};

TEST_P (OscTransportFraming, ReceivesInTheClientsFramingAndAnswersInIt)
{
    const auto& c = GetParam();
    startListening (c.configured);
    auto client = connectLive (1);

    // Queued before the client has sent anything: with detection it may only leave once the
    // client's framing is known, and then in that framing.
    const auto reply = encoded (makeMessage ("/State/0", { zarn::makeStringArgument ("recording") }));
    transport.queueToClients ("/State/0", reply);

    // A blob holding END and ESC bytes, which SLIP must escape both ways.
    const auto request = makeMessage ("/StopRecord/0", { zarn::makeStringArgument ("press"), zarn::makeStringArgument ("play"),
                                                         blobArgument (3, 0xc0), blobArgument (5, 0xdb) });
    const auto packet = encoded (request);
    switch (c.sent)
    {
        case ClientFraming::slipWithLeadingEnd:
            ASSERT_TRUE (client->sendSlip (packet));
            break;
        case ClientFraming::slipWithoutLeadingEnd:
        {
            auto frame = framed (OscFraming::slip, packet);
            frame.erase (frame.begin());
            ASSERT_TRUE (client->sendBytes (frame));
            break;
        }
        case ClientFraming::lengthPrefix:
            ASSERT_TRUE (client->sendLengthPrefixed (packet));
            break;
    }

    const auto received = host.waitForMessages (1);
    ASSERT_EQ (received.size(), 1u);
    EXPECT_EQ (encoded (received[0].message), packet);

    const auto expectedReply = framed (c.reply, reply);
    EXPECT_EQ (client->readExactly (expectedReply.size()), expectedReply);
}

INSTANTIATE_TEST_SUITE_P (
    Framings, OscTransportFraming,
    testing::Values (
        FramingCase { "slip", OscFraming::slip, ClientFraming::slipWithLeadingEnd, OscFraming::slip },
        FramingCase { "slip, sender without a leading END", OscFraming::slip, ClientFraming::slipWithoutLeadingEnd, OscFraming::slip },
        FramingCase { "length prefix", OscFraming::lengthPrefix, ClientFraming::lengthPrefix, OscFraming::lengthPrefix },
        FramingCase { "detected slip", OscFraming::detect, ClientFraming::slipWithLeadingEnd, OscFraming::slip },
        FramingCase { "detected slip without a leading END", OscFraming::detect, ClientFraming::slipWithoutLeadingEnd, OscFraming::slip },
        FramingCase { "detected length prefix", OscFraming::detect, ClientFraming::lengthPrefix, OscFraming::lengthPrefix }),
    zarn::test::NamedCases {});

TEST_F (OscTransportTest, ConfiguredSlipTakesLengthPrefixedBytesAsSlipDataAndStillAnswersInSlip)
{
    startListening (OscFraming::slip);
    auto client = connectLive (1);

    const auto lengthPrefixed = encoded (makeMessage ("/Clear/0"));
    ASSERT_TRUE (client->sendLengthPrefixed (lengthPrefixed));
    const auto good = encoded (makeMessage ("/Clear/1"));
    ASSERT_TRUE (client->sendSlip (good)); // its leading END ends the length-prefixed "packet"

    // Packets of one connection are handled in order: once the good one is in, the other was
    // taken (and ignored) before it.
    const auto received = host.waitForMessages (1);
    ASSERT_EQ (received.size(), 1u);
    EXPECT_EQ (received[0].message.address, "/Clear/1");

    const auto reply = encoded (makeMessage ("/Refresh"));
    transport.queueToClients ("/Refresh", reply);
    const auto expected = framed (OscFraming::slip, reply);
    EXPECT_EQ (client->readExactly (expected.size()), expected);
}

// ---- Limits of a packet ---------------------------------------------------------------------

TEST_F (OscTransportTest, BadLengthHeadersCloseTheConnection)
{
    startListening (OscFraming::lengthPrefix);
    for (const std::uint32_t length : { 6u, 65540u, 0u, 0x80000000u })
    {
        TestClient client (port);
        ASSERT_TRUE (client.isConnected());
        ASSERT_TRUE (client.sendBytes (PacketWriter().int32 (length).bytes));
        EXPECT_TRUE (client.waitForClose()) << "a length header of " << length;
    }
    EXPECT_TRUE (host.messages().empty());
}

TEST_F (OscTransportTest, APacketOfTheLargestSizeIsHandledAndTheConnectionStays)
{
    startListening (OscFraming::lengthPrefix);
    auto client = connectLive (1);

    // "/x" (4 bytes), ",b" (4), the blob's size (4) and 65524 bytes: 65536 in all.
    const auto largest = encoded (makeMessage ("/x", { blobArgument (65524, 0x5a) }));
    ASSERT_EQ (largest.size(), zarn::maxOscPacketBytes);
    ASSERT_TRUE (client->sendLengthPrefixed (largest));
    ASSERT_TRUE (client->sendLengthPrefixed (encoded (makeMessage ("/after"))));

    const auto received = host.waitForMessages (2);
    ASSERT_EQ (received.size(), 2u);
    ASSERT_EQ (received[0].message.arguments.size(), 1u);
    EXPECT_EQ (received[0].message.arguments[0].blob.size(), 65524u);
    EXPECT_EQ (received[1].message.address, "/after");
}

TEST_F (OscTransportTest, AnOverlongSlipPacketIsDroppedAndTheNextOneTaken)
{
    startListening (OscFraming::slip);
    auto client = connectLive (1);

    const auto tooLong = encoded (makeMessage ("/x", { blobArgument (65528, 0x5a) }));
    ASSERT_GT (tooLong.size(), zarn::maxOscPacketBytes);
    ASSERT_TRUE (client->sendSlip (tooLong));
    ASSERT_TRUE (client->sendSlip (encoded (makeMessage ("/after"))));

    const auto received = host.waitForMessages (1);
    ASSERT_EQ (received.size(), 1u);
    EXPECT_EQ (received[0].message.address, "/after");
}

TEST_F (OscTransportTest, PacketsThatAreNotWellFormedAreIgnoredWholeAndTheConnectionStays)
{
    startListening (OscFraming::slip);
    auto client = connectLive (1);

    const auto first = encoded (makeMessage ("/first"));
    const Bytes notMultipleOfFour { '/', 'a', 0, 0, 0, 0 };
    const auto unknownTag = PacketWriter().padded ("/a").padded (",x").int32 (1).bytes;
    const auto badSecondElement = PacketWriter().bundleHead().element (encoded (makeMessage ("/inBundle"))).element (unknownTag).bytes;
    const auto bundle = PacketWriter().bundleHead().element (encoded (makeMessage ("/b1"))).element (encoded (makeMessage ("/b2"))).bytes;

    for (const auto& packet : { first, notMultipleOfFour, unknownTag, badSecondElement, bundle })
        ASSERT_TRUE (client->sendSlip (packet));

    const auto received = host.waitForMessages (3);
    std::vector<std::string> addresses;
    for (const auto& r : received)
        addresses.push_back (r.message.address);
    EXPECT_EQ (addresses, (std::vector<std::string> { "/first", "/b1", "/b2" }));
}

// ---- Connections ----------------------------------------------------------------------------

TEST_F (OscTransportTest, TheNinthConnectionIsClosedAtOnceAndASlotFreesWhenAClientEnds)
{
    startListening (OscFraming::slip);
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 1; i <= OscTransport::maxLiveClients; ++i)
        clients.push_back (connectLive (i));

    TestClient ninth (port);
    ASSERT_TRUE (ninth.isConnected());
    EXPECT_TRUE (ninth.waitForClose());

    // The eight stay: each one's packet is handled.
    for (auto& client : clients)
        ASSERT_TRUE (client->sendSlip (encoded (makeMessage ("/Refresh"))));
    EXPECT_EQ (host.waitForMessages (8).size(), 8u);

    // One leaves: its slot is free as soon as its thread has ended, before any sweep.
    clients.front()->closeNow();
    ASSERT_TRUE (waitUntil ([this]
                            { return transport.liveClientCount() == OscTransport::maxLiveClients - 1; }));
    auto newcomer = connectLive (OscTransport::maxLiveClients);
    ASSERT_TRUE (newcomer->sendSlip (encoded (makeMessage ("/newcomer"))));
    const auto received = host.waitForMessages (9);
    ASSERT_EQ (received.size(), 9u);
    EXPECT_EQ (received.back().message.address, "/newcomer");
}

TEST_F (OscTransportTest, UnapprovedConnectionsGiveUpTheirSlotsLongestIdleFirst)
{
    // Four approved controllers, then unapproved devices.
    host.policy = [] (int n)
    { return n < 4 ? OscAdmission::approved : OscAdmission::unapproved; };
    startListening (OscFraming::slip);

    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 1; i <= OscTransport::maxLiveClients; ++i)
        clients.push_back (connectLive (i));

    // Two newcomers: each takes the slot of the unapproved connection quiet longest (the
    // earliest of them, as none has sent anything); the approved ones keep theirs.
    TestClient ninth (port);
    EXPECT_TRUE (clients[4]->waitForClose());
    TestClient tenth (port);
    EXPECT_TRUE (clients[5]->waitForClose());
    EXPECT_TRUE (waitUntil ([this]
                            { return transport.liveClientCount() == OscTransport::maxLiveClients; }));

    transport.approveAddress ("127.0.0.1");
    std::vector<TestClient*> remaining { clients[0].get(), clients[1].get(), clients[2].get(), clients[3].get(),
                                         clients[6].get(), clients[7].get(), &ninth, &tenth };
    for (auto* client : remaining)
        ASSERT_TRUE (client->sendSlip (encoded (makeMessage ("/Refresh"))));
    EXPECT_EQ (host.waitForMessages (remaining.size()).size(), remaining.size());
}

TEST_F (OscTransportTest, SilentConnectionsPastTheirGraceGiveWayLongestIdleFirstAndTalkersKeepTheirSlots)
{
    constexpr double graceMs = 200.0;
    startListening (OscFraming::slip, graceMs);

    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 1; i <= OscTransport::maxLiveClients; ++i)
        clients.push_back (connectLive (i));

    // Four talk, three say nothing, the last sends bytes that make no packet.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE (clients[(std::size_t) i]->sendSlip (encoded (makeMessage ("/talk"))));
    ASSERT_EQ (host.waitForMessages (4).size(), 4u);
    ASSERT_TRUE (clients[7]->sendBytes ({ 0xc0, '/', 't' }));
    std::this_thread::sleep_for (std::chrono::duration<double, std::milli> (2.0 * graceMs));

    // Each newcomer, approved like the rest, takes the slot of the silent connection that has
    // been there longest, and talks at once.
    std::vector<std::unique_ptr<TestClient>> newcomers;
    for (std::size_t silent = 4; silent < 8; ++silent)
    {
        newcomers.push_back (std::make_unique<TestClient> (port));
        EXPECT_TRUE (clients[silent]->waitForClose()) << silent;
        ASSERT_TRUE (newcomers.back()->sendSlip (encoded (makeMessage ("/newcomer"))));
        ASSERT_EQ (host.waitForMessages (silent + 1).size(), silent + 1);
    }

    // Every slot now holds a connection that talked: one more is closed at once.
    TestClient oneTooMany (port);
    EXPECT_TRUE (oneTooMany.waitForClose());
    for (std::size_t i = 0; i < 4; ++i)
    {
        ASSERT_TRUE (clients[i]->sendSlip (encoded (makeMessage ("/again"))));
        ASSERT_TRUE (newcomers[i]->sendSlip (encoded (makeMessage ("/again"))));
    }
    EXPECT_EQ (host.waitForMessages (16).size(), 16u);
    EXPECT_EQ (transport.liveClientCount(), OscTransport::maxLiveClients);
}

TEST_F (OscTransportTest, UnapprovedPacketsAreIgnoredUntilTheAddressIsApproved)
{
    host.policy = [] (int)
    { return OscAdmission::unapproved; };
    startListening (OscFraming::slip);

    {
        // Everything a client sent is taken before its thread sees the connection close.
        auto ignored = connectLive (1);
        ASSERT_TRUE (ignored->sendSlip (encoded (makeMessage ("/ignored"))));
        ignored->closeNow();
        ASSERT_TRUE (waitUntil ([this]
                                { return transport.liveClientCount() == 0; }));
        EXPECT_TRUE (host.messages().empty());
    }

    auto first = connectLive (1);
    auto second = connectLive (2);
    EXPECT_EQ (transport.unapprovedAddresses(), (std::vector<std::string> { "127.0.0.1" }));
    EXPECT_EQ (host.addresses().back(), "127.0.0.1");

    // Approved while connected: the next packet takes effect without reconnecting, and
    // feedback reaches the connection from now on.
    transport.approveAddress ("127.0.0.1");
    EXPECT_TRUE (transport.unapprovedAddresses().empty());
    ASSERT_TRUE (first->sendSlip (encoded (makeMessage ("/approved"))));
    const auto received = host.waitForMessages (1);
    ASSERT_EQ (received.size(), 1u);
    EXPECT_EQ (received[0].message.address, "/approved");

    const auto reply = encoded (makeMessage ("/Refresh"));
    transport.queueToClients ("/Refresh", reply);
    const auto expected = framed (OscFraming::slip, reply);
    EXPECT_EQ (second->readExactly (expected.size()), expected);
}

TEST_F (OscTransportTest, ARefusedConnectionIsClosedAndADisconnectedOneEnds)
{
    host.policy = [] (int n)
    { return n == 0 ? OscAdmission::refuse : OscAdmission::approved; };
    startListening (OscFraming::slip);

    TestClient refused (port);
    EXPECT_TRUE (refused.waitForClose());

    auto client = connectLive (1);
    transport.disconnectAddress ("127.0.0.1");
    EXPECT_TRUE (client->waitForClose());
    EXPECT_EQ (transport.liveClientCount(), 0);
}

TEST_F (OscTransportTest, AClientThatStopsReadingIsDroppedWhileOneThatReadsStays)
{
    startListening (OscFraming::slip);

    // A small receive window, so the stalled connection's buffers fill soon.
    auto stalled = std::make_unique<TestClient> (port, 4096);
    ASSERT_TRUE (stalled->isConnected());
    ASSERT_TRUE (waitUntil ([this]
                            { return transport.liveClientCount() == 1; }));
    auto reader = connectLive (2);

    std::atomic<bool> readerSawClose { false };
    std::thread readerThread ([&]
                              {
                                  std::uint8_t buffer[65536];
                                  for (;;)
                                  {
                                      const auto n = reader->readSome (buffer, sizeof (buffer));
                                      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                                      {
                                          readerSawClose.store (true);
                                          return;
                                      }
                                  } });

    // Feedback keeps coming; each key replaces its unsent packet, so what waits stays bounded.
    const auto payload = encoded (makeMessage ("/PlayHead/0", { blobArgument (60000, 1) }));
    int round = 0;
    const bool dropped = waitUntil ([&]
                                    {
                                        transport.queueToClients ("key" + std::to_string (round++ % 16), payload);
                                        return transport.liveClientCount() == 1; });

    EXPECT_TRUE (dropped);
    EXPECT_TRUE (stalled->waitForClose());
    EXPECT_EQ (transport.removeFinishedClients().liveClients, 1);
    EXPECT_FALSE (readerSawClose.load()) << "the client that reads must stay connected";

    transport.stop(); // closes the reader's connection, which ends its thread
    readerThread.join();
    EXPECT_TRUE (readerSawClose.load());
}

TEST (OscTransportSocket, SendingToAPeerThatHasGoneFailsWithoutRaisingSigpipe)
{
    auto listener = zarn::platform::TcpSocket::listen (0, true);
    ASSERT_TRUE (listener.isOpen());
    TestClient peer (listener.localPort());
    ASSERT_TRUE (peer.isConnected());
    ASSERT_EQ (listener.waitUntilReadable (20000), zarn::platform::SocketWait::ready);
    std::uint32_t peerAddress = 0;
    auto connection = listener.accept (peerAddress);
    ASSERT_TRUE (connection.isOpen());
    EXPECT_EQ (peerAddress, 0x7f000001u);

    peer.resetNow();

    // The first failing send reports the reset; every later one is a send on a broken pipe,
    // which would end this test program through SIGPIPE unless the signal is suppressed.
    const Bytes bytes (1024, 7);
    ASSERT_TRUE (waitUntil ([&]
                            { return connection.send (bytes.data(), bytes.size()).connectionEnded; }));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (connection.send (bytes.data(), bytes.size()).connectionEnded);
}

TEST_F (OscTransportTest, StopClosesEveryConnectionAndTheSamePortListensAgain)
{
    startListening (OscFraming::slip);
    auto first = connectLive (1);
    auto second = connectLive (2);
    ASSERT_TRUE (first->sendSlip (encoded (makeMessage ("/one"))));
    host.waitForMessages (1);

    transport.stop();
    EXPECT_EQ (transport.status(), OscListenerStatus::off);
    EXPECT_EQ (transport.listeningPort(), 0);
    EXPECT_EQ (transport.liveClientCount(), 0);
    EXPECT_TRUE (first->waitForClose());
    EXPECT_TRUE (second->waitForClose());

    OscTransport::Settings settings;
    settings.port = port;
    settings.framing = OscFraming::slip;
    transport.start (settings);
    ASSERT_TRUE (waitUntil ([this]
                            { return transport.status() == OscListenerStatus::listening; }));
    EXPECT_EQ (transport.listeningPort(), port);

    auto third = connectLive (1);
    ASSERT_TRUE (third->sendSlip (encoded (makeMessage ("/three"))));
    const auto received = host.waitForMessages (2);
    ASSERT_EQ (received.size(), 2u);
    // Client indices are never reused, not even across a restart.
    EXPECT_EQ (received[0].client, 0);
    EXPECT_EQ (received[1].client, 2);
}

TEST_F (OscTransportTest, ATakenPortShowsAsUnavailableAndIsRetriedUntilItIsFree)
{
    startListening (OscFraming::slip);

    TestHost otherHost;
    OscTransport other (otherHost);
    OscTransport::Settings settings;
    settings.port = port;
    other.start (settings);
    ASSERT_TRUE (waitUntil ([&]
                            { return other.status() == OscListenerStatus::portUnavailable; }));
    EXPECT_EQ (other.listeningPort(), 0);

    transport.stop();
    ASSERT_TRUE (waitUntil ([&]
                            { return other.status() == OscListenerStatus::listening; }));
    EXPECT_EQ (other.listeningPort(), port);
}

TEST_F (OscTransportTest, TheSweepRemovesEndedClientsAndAsksOnceForEachFullSend)
{
    host.policy = [] (int n)
    { return n == 2 ? OscAdmission::unapproved : OscAdmission::approved; };
    startListening (OscFraming::detect);

    auto talking = connectLive (1);
    auto silent = connectLive (2);
    auto unapproved = connectLive (3);
    auto leaving = connectLive (4);
    for (auto* client : { talking.get(), unapproved.get(), leaving.get() })
        ASSERT_TRUE (client->sendSlip (encoded (makeMessage ("/Refresh"))));
    host.waitForMessages (2); // from the two approved talkers
    leaving->closeNow();
    ASSERT_TRUE (waitUntil ([this]
                            { return transport.liveClientCount() == 3; }));

    // Only the approved client whose framing is known (it has spoken) and that is still there
    // is due a full send; the silent one is not yet, the unapproved one never. The framing is
    // settled just after a read's packets are handled, so sweep until something is collected.
    std::vector<int> collected;
    int live = -1;
    const auto sweepUntilCollected = [&]
    {
        collected.clear();
        return waitUntil ([&]
                          {
                              const auto sweep = transport.removeFinishedClients();
                              live = sweep.liveClients;
                              collected.insert (collected.end(), sweep.needingFullSend.begin(), sweep.needingFullSend.end());
                              return ! collected.empty() && live == 3; });
    };
    ASSERT_TRUE (sweepUntilCollected());
    EXPECT_EQ (collected, (std::vector<int> { 0 }));
    EXPECT_EQ (live, 3);
    EXPECT_TRUE (transport.removeFinishedClients().needingFullSend.empty()) << "each client is collected once";

    ASSERT_TRUE (silent->sendSlip (encoded (makeMessage ("/Refresh"))));
    ASSERT_TRUE (sweepUntilCollected());
    EXPECT_EQ (collected, (std::vector<int> { 1 }));
}

TEST_F (OscTransportTest, QueuedPacketsReplaceTheUnsentOneOfTheirKeyAndReachOnlyTheChosenClients)
{
    startListening (OscFraming::detect);
    auto a = connectLive (1);
    auto b = connectLive (2);

    // Nothing leaves before a client has spoken (detection), so these all wait.
    const auto older = encoded (makeMessage ("/State/0", { zarn::makeStringArgument ("armed") }));
    const auto newer = encoded (makeMessage ("/State/0", { zarn::makeStringArgument ("recording") }));
    const auto forB = encoded (makeMessage ("/OnlyB"));
    const auto notForB = encoded (makeMessage ("/NotB"));
    transport.queueToClients ("/State/0", older);
    transport.queueToClients ("/OnlyB", forB, -1, 1);
    transport.queueToClients ("/NotB", notForB, 1);
    transport.queueToClients ("/State/0", newer);

    ASSERT_TRUE (a->sendLengthPrefixed (encoded (makeMessage ("/go"))));
    ASSERT_TRUE (b->sendLengthPrefixed (encoded (makeMessage ("/go"))));

    const auto expectedA = PacketWriter().raw (framed (OscFraming::lengthPrefix, newer)).raw (framed (OscFraming::lengthPrefix, notForB)).bytes;
    const auto expectedB = PacketWriter().raw (framed (OscFraming::lengthPrefix, newer)).raw (framed (OscFraming::lengthPrefix, forB)).bytes;
    EXPECT_EQ (a->readExactly (expectedA.size()), expectedA);
    EXPECT_EQ (b->readExactly (expectedB.size()), expectedB);
}
} // namespace
