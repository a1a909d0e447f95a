// What a client's thread spends on what it receives: decoding, pattern matching and unframing,
// and the transport under load: eight controllers sending parameter floods and packets of the
// largest size over 127.0.0.1 at once. Run from the build folder:
//     ./bench/zarn_dsp_bench --benchmark_filter=Osc

#include "remote/OscAddresses.h"
#include "remote/OscCodec.h"
#include "remote/OscTransport.h"
#include "remote/OscUnframer.h"
#include "remote/ResidentMemory.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Bytes = std::vector<std::uint8_t>;

zarn::OscMessage floatMessage (std::string address, double value)
{
    zarn::OscMessage message;
    message.address = std::move (address);
    zarn::OscArgument argument;
    argument.tag = 'f';
    argument.number = value;
    message.arguments.push_back (argument);
    return message;
}

Bytes largestPacket()
{
    zarn::OscMessage message;
    message.address = "/x";
    zarn::OscArgument blob;
    blob.tag = 'b';
    blob.blob.assign (65524, 0xc0); // every byte escaped under SLIP: the worst case
    message.arguments.push_back (blob);
    return zarn::encodeOscMessage (message);
}

/** Decoding one parameter write, and one packet of the largest size. */
void OscDecode (benchmark::State& state)
{
    const auto packet = state.range (0) == 0 ? zarn::encodeOscMessage (floatMessage ("/SetParameter/0/Feedback", 0.5)) : largestPacket();
    std::vector<zarn::OscMessage> messages;
    for (auto _ : state)
    {
        messages.clear();
        benchmark::DoNotOptimize (zarn::decodeOscPacket (packet.data(), packet.size(), messages));
    }
    state.SetBytesProcessed (static_cast<std::int64_t> (state.iterations() * packet.size()));
}
BENCHMARK (OscDecode)->Arg (0)->Arg (1);

/** Matching a wildcard address against every received entry for four tapes, as the
    dispatcher does; and a pattern of thousands of stars and literals against one address. */
void OscMatch (benchmark::State& state)
{
    std::vector<std::string> addresses;
    for (const auto& entry : zarn::oscAddressTable())
        for (int tape = 0; tape < 4; ++tape)
            addresses.push_back (zarn::expandOscAddress (entry, tape));

    std::string pattern = "/SetParameter/[0-3]/*";
    if (state.range (0) == 1)
    {
        pattern = "/";
        for (int i = 0; i < 2000; ++i)
            pattern += "*a";
        pattern += "b";
        addresses.assign (1, "/" + std::string (200, 'a'));
    }

    for (auto _ : state)
        for (const auto& address : addresses)
            benchmark::DoNotOptimize (zarn::matchOscPattern (pattern, address));
    state.SetItemsProcessed (static_cast<std::int64_t> (state.iterations() * addresses.size()));
}
BENCHMARK (OscMatch)->Arg (0)->Arg (1);

class CountingSink final : public zarn::OscPacketSink
{
public:
    void handlePacket (const std::uint8_t*, std::size_t size) override { bytes += size; }
    std::size_t bytes = 0;
};

/** Unframing a stream of largest-size packets, SLIP (every byte escaped) or length-prefixed. */
void OscUnframe (benchmark::State& state)
{
    const auto framing = state.range (0) == 0 ? zarn::OscFraming::slip : zarn::OscFraming::lengthPrefix;
    const auto packet = largestPacket();
    Bytes stream;
    for (int i = 0; i < 4; ++i)
    {
        if (framing == zarn::OscFraming::slip)
            zarn::appendSlipFrame (stream, packet.data(), packet.size());
        else
            zarn::appendLengthPrefixedFrame (stream, packet.data(), packet.size());
    }

    for (auto _ : state)
    {
        zarn::OscUnframer unframer (framing);
        CountingSink sink;
        for (std::size_t at = 0; at < stream.size(); at += zarn::OscTransport::readChunkBytes)
            benchmark::DoNotOptimize (unframer.take (stream.data() + at, std::min (zarn::OscTransport::readChunkBytes, stream.size() - at), sink));
        benchmark::DoNotOptimize (sink.bytes);
    }
    state.SetBytesProcessed (static_cast<std::int64_t> (state.iterations() * stream.size()));
}
BENCHMARK (OscUnframe)->Arg (0)->Arg (1);

class CountingHost final : public zarn::OscTransportHost
{
public:
    zarn::OscAdmission admitConnection (const std::string&) override { return zarn::OscAdmission::approved; }
    void handleOscMessage (int, const zarn::OscMessage&) override { messages.fetch_add (1, std::memory_order_relaxed); }
    std::atomic<std::int64_t> messages { 0 };
};

/** Eight controllers flood the transport for one second: range 0 with parameter writes,
    range 1 with packets of the largest size. Reports messages handled per second and how much
    the process's resident memory grew over the run (it stays bounded: each connection buffers
    at most one packet). */
void OscTransportFlood (benchmark::State& state)
{
    CountingHost host;
    zarn::OscTransport transport (host);
    zarn::OscTransport::Settings settings;
    settings.port = 0;
    settings.framing = zarn::OscFraming::lengthPrefix;
    transport.start (settings);
    while (transport.status() != zarn::OscListenerStatus::listening)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    const auto port = transport.listeningPort();

    const auto packet = state.range (0) == 0 ? zarn::encodeOscMessage (floatMessage ("/SetParameter/0/Feedback", 0.5)) : largestPacket();
    Bytes burst;
    for (int i = 0; i < (state.range (0) == 0 ? 256 : 1); ++i)
        zarn::appendLengthPrefixedFrame (burst, packet.data(), packet.size());

    const long residentBefore = residentKilobytes();
    for (auto _ : state)
    {
        std::atomic<bool> stopSending { false };
        std::vector<std::thread> senders;
        for (int c = 0; c < zarn::OscTransport::maxLiveClients; ++c)
            senders.emplace_back ([&]
                                  {
                                      const int s = socket (AF_INET, SOCK_STREAM, 0);
                                      sockaddr_in server {};
                                      server.sin_family = AF_INET;
                                      server.sin_port = htons (port);
                                      server.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
                                      if (connect (s, reinterpret_cast<const sockaddr*> (&server), sizeof (server)) == 0)
                                          while (! stopSending.load())
                                              if (send (s, burst.data(), burst.size(), MSG_NOSIGNAL) <= 0)
                                                  break;
                                      close (s); });

        const auto before = host.messages.load();
        std::this_thread::sleep_for (std::chrono::seconds (1));
        state.counters["messages/s"] = static_cast<double> (host.messages.load() - before);
        stopSending.store (true);
        for (auto& sender : senders)
            sender.join();
    }
    state.counters["residentGrowthKB"] = static_cast<double> (residentKilobytes() - residentBefore);
    transport.stop();
}
BENCHMARK (OscTransportFlood)->Arg (0)->Arg (1)->Iterations (3)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace
