// The OSC server under ThreadSanitizer, from the client threads to the message thread: several
// controllers on 127.0.0.1 send requests (some naming a tape by its alias, one from a device
// that waits for approval) while the message thread applies them, runs the server's timer and
// changes the configuration under them: aliases and feedback settings, device approvals and a
// restart that drops every connection. The sanitizer fails the program on any data race; the
// test checks that the path still carries a request at the end.

#include "params/KorvalParameters.h"
#include "plugin/KorvalAudioProcessor.h"
#include "remote/OscCodec.h"
#include "remote/OscUnframer.h"
#include "support/LoopbackConnection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace
{
using Bytes = std::vector<std::uint8_t>;

Bytes slipFrame (const std::string& address, double value)
{
    zarn::OscMessage message;
    message.address = address;
    zarn::OscArgument argument;
    argument.tag = 'f';
    argument.number = value;
    message.arguments.push_back (argument);
    const auto packet = zarn::encodeOscMessage (message);
    Bytes frame;
    zarn::appendSlipFrame (frame, packet.data(), packet.size());
    return frame;
}

/** One TCP connection from a local address; sends whole frames, drops whatever comes back. */
class Connection
{
public:
    Connection (int port, const char* fromAddress) : connection (port, fromAddress), connected (connection.isConnected()) {}

    /** False once the server has closed the connection (a restart). */
    bool send (const Bytes& frame)
    {
        drain();
        return connected
               && ::send (connection.descriptor(), frame.data(), frame.size(), MSG_NOSIGNAL) == (ssize_t) frame.size();
    }

private:
    void drain()
    {
        pollfd descriptor { connection.descriptor(), POLLIN, 0 };
        while (connected && ::poll (&descriptor, 1, 0) > 0)
        {
            std::uint8_t sink[4096];
            if (recv (connection.descriptor(), sink, sizeof (sink), MSG_DONTWAIT) <= 0)
                connected = false;
        }
    }

    LoopbackConnection connection;
    bool connected;
};

/** A controller on its own thread: connects to whatever port the server holds now, sends its
    requests in bursts, and connects again when a restart dropped it. */
class Controller
{
public:
    Controller (OscServer& serverToUse, int number, const char* fromAddress)
        : server (serverToUse), id (number), address (fromAddress)
    {
        thread = std::thread ([this]
                              { run(); });
    }

    ~Controller()
    {
        running.store (false);
        thread.join();
    }

    std::atomic<int> sent { 0 };

private:
    void run()
    {
        std::unique_ptr<Connection> connection;
        for (int n = 0; running.load(); ++n)
        {
            if (connection == nullptr)
            {
                const int port = server.listeningPort();
                if (port == 0)
                {
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
                    continue;
                }
                connection = std::make_unique<Connection> (port, address);
            }

            const double value = (double) ((n + id) % 100) / 100.0;
            const Bytes frames[] = {
                slipFrame ("/SetParameter/0/Feedback", value),
                slipFrame ("/SetParameter/keys/Output_Volume", value), // a tape named by its alias
                slipFrame ("/SetTempo", 90.0 + value * 60.0),
                slipFrame ("/Refresh", 0.0),
            };
            bool ok = true;
            for (const auto& frame : frames)
                ok = ok && connection->send (frame);
            if (! ok)
                connection.reset();
            else
                sent.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    }

    OscServer& server;
    const int id;
    const char* const address;
    std::atomic<bool> running { true };
    std::thread thread;
};

TEST (OscServerRace, RequestsFromClientThreadsMeetTheTimerAndConfigurationChanges)
{
    // Message-loop passes, and every how many passes the configuration changes.
    constexpr int passes = 1000;
    constexpr int passesPerChange = 50;
    constexpr int restartAtPass = passes / 2;

    KorvalAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512); // the tapes on the grid are present from here on
    auto& server = processor.getOscServer();
    auto config = server.getConfig();
    config.enabled = true;
    config.port = 0; // a free port, another one at the restart
    config.framing = OscFraming::slip;
    config.aliases[0] = "keys";
    server.applyConfig (config);

    {
        std::vector<std::unique_ptr<Controller>> controllers;
        for (int i = 0; i < 3; ++i)
            controllers.push_back (std::make_unique<Controller> (server, i, "127.0.0.1"));
        controllers.push_back (std::make_unique<Controller> (server, 3, "127.0.0.2")); // waits for approval

        for (int pass = 0; pass < passes; ++pass)
        {
            juce::detail::dispatchNextMessageOnSystemQueue (true); // the server's update and timer
            server.handleUpdateNowIfNeeded();
            static_cast<void> (server.devicesToPrompt());

            if (pass % passesPerChange == 0)
            {
                const bool odd = (pass / passesPerChange) % 2 != 0;
                config.aliases[0] = odd ? "keys" : "drums";
                if (odd)
                    config.feedback["/State/<n>"] = { true, 0, 0 };
                else
                    config.feedback.clear();
                if (pass == restartAtPass)
                    config.framing = OscFraming::detect;
                server.applyConfig (config);

                if (odd)
                    server.approveDevice ("127.0.0.2");
                else
                    server.revokeDevice ("127.0.0.2");
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        for (const auto& controller : controllers)
            EXPECT_GT (controller->sent.load(), 0);
    }

    // The path still carries a request from a fresh controller. It sends again now and then,
    // as a controller would: the flood may have left the request queue full for a while, and
    // a request that finds it full is dropped.
    auto* feedback = processor.getParameterState().getParameter (KorvalParameters::tapeParameterId (0, "feedback"));
    Connection last (server.listeningPort(), "127.0.0.1");
    for (int pass = 0; pass < 20000 && feedback->convertFrom0to1 (feedback->getValue()) != 0.25f; ++pass)
    {
        if (pass % 100 == 0)
            ASSERT_TRUE (last.send (slipFrame ("/SetParameter/0/Feedback", 0.25)));
        juce::detail::dispatchNextMessageOnSystemQueue (true);
        server.handleUpdateNowIfNeeded();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    EXPECT_EQ (feedback->convertFrom0to1 (feedback->getValue()), 0.25f);
    server.stop();
    processor.releaseResources();
}
} // namespace
