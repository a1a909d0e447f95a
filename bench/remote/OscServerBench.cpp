// The OSC server under load, end to end: eight controllers on 127.0.0.1 flood a headless
// processor with parameter writes (range 0) or packets of the largest size (range 1) for ten
// seconds, while another thread runs the audio callback and the message thread applies the
// requests and sends feedback. Reports the requests applied, those the full queue dropped, how
// much the process's resident memory grew (it stays bounded: the request queue, each client's
// buffer and each pending list have fixed limits) and the audio callback's slowest block
// against its real-time budget. Run from the build folder:
//     ./bench/zarn_bench --benchmark_filter=OscServer

#include "plugin/KorvalAudioProcessor.h"
#include "remote/OscCodec.h"
#include "remote/OscUnframer.h"
#include "remote/ResidentMemory.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Bytes = std::vector<std::uint8_t>;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr auto floodTime = std::chrono::seconds (10);

Bytes burstOf (bool largest, int client)
{
    zarn::OscMessage message;
    Bytes burst;
    if (largest)
    {
        message.address = "/SetParameter/*/Feedback";
        zarn::OscArgument blob;
        blob.tag = 'b';
        blob.blob.assign (65500, 0xc0); // a blob makes the request refused: it still travels the whole way
        message.arguments.push_back (blob);
        const auto packet = zarn::encodeOscMessage (message);
        zarn::appendLengthPrefixedFrame (burst, packet.data(), packet.size());
        return burst;
    }

    for (int i = 0; i < 256; ++i)
    {
        message.address = "/SetParameter/0/" + std::string (i % 2 == 0 ? "Feedback" : "Output_Volume");
        message.arguments.assign (1, {});
        message.arguments[0].tag = 'f';
        message.arguments[0].number = (double) ((i + client) % 100) / 100.0;
        const auto packet = zarn::encodeOscMessage (message);
        zarn::appendLengthPrefixedFrame (burst, packet.data(), packet.size());
    }
    return burst;
}

void OscServerFlood (benchmark::State& state)
{
    KorvalAudioProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    auto& server = processor.getOscServer();

    auto config = server.getConfig();
    config.enabled = true;
    config.port = 0;
    config.framing = OscFraming::lengthPrefix;
    config.feedback["/SetParameter/<n>/Feedback"] = { true, 0, 0 };
    config.feedback["/SetParameter/<n>/Output_Volume"] = { true, 0, 0 };
    server.applyConfig (config);
    while (server.listeningPort() == 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    const auto port = (std::uint16_t) server.listeningPort();
    const bool largest = state.range (0) == 1;

    const long residentBefore = residentKilobytes();
    for (auto _ : state)
    {
        std::atomic<bool> stopAll { false };
        std::atomic<double> slowestBlockMs { 0.0 };

        std::thread audio ([&]
                           {
                               juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), blockSize);
                               juce::MidiBuffer midi;
                               while (! stopAll.load())
                               {
                                   buffer.clear();
                                   const auto start = std::chrono::steady_clock::now();
                                   processor.processBlock (buffer, midi);
                                   const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
                                   if (took.count() > slowestBlockMs.load())
                                       slowestBlockMs.store (took.count());
                                   std::this_thread::sleep_for (std::chrono::microseconds (500));
                               } });

        std::vector<std::thread> senders;
        for (int c = 0; c < 8; ++c)
            senders.emplace_back ([&, c]
                                  {
                                      const auto burst = burstOf (largest, c);
                                      const int s = socket (AF_INET, SOCK_STREAM, 0);
                                      sockaddr_in address {};
                                      address.sin_family = AF_INET;
                                      address.sin_port = htons (port);
                                      address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
                                      if (connect (s, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0)
                                      {
                                          std::vector<std::uint8_t> sink (65536);
                                          while (! stopAll.load())
                                          {
                                              if (send (s, burst.data(), burst.size(), MSG_NOSIGNAL) <= 0)
                                                  break;
                                              while (recv (s, sink.data(), sink.size(), MSG_DONTWAIT) > 0)
                                              {
                                              }
                                          }
                                      }
                                      close (s); });

        // The message thread: what the framework's async update and the feedback timer do.
        const auto droppedBefore = server.droppedRequestCount();
        const auto end = std::chrono::steady_clock::now() + floodTime;
        std::int64_t passes = 0;
        while (std::chrono::steady_clock::now() < end)
        {
            server.handleUpdateNowIfNeeded();
            server.tick();
            ++passes;
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        stopAll.store (true);
        for (auto& sender : senders)
            sender.join();
        audio.join();

        state.counters["droppedRequests"] = (double) (server.droppedRequestCount() - droppedBefore);
        state.counters["messageThreadPasses"] = (double) passes;
        state.counters["slowestBlockMs"] = slowestBlockMs.load();
        state.counters["blockBudgetMs"] = 1000.0 * blockSize / sampleRate;
    }
    state.counters["residentGrowthKB"] = (double) (residentKilobytes() - residentBefore);
    server.stop();
    processor.releaseResources();
}
BENCHMARK (OscServerFlood)->Arg (0)->Arg (1)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace
