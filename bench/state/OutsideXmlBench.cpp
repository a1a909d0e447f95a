// XML from outside on the host's threads. Every instance reads the per-user settings file at
// construction: how long one read takes for an ordinary file, the largest file the store still
// parses, and files the screen refuses (deep nesting, 200 000 keys, 64 MiB); it reads a scratch
// home folder of its own, never the user's settings. And the costliest project documents the
// screen still lets through: the most elements, attributes or references a document may hold,
// parsed and made a value tree as a restore does. Run from the build folder:
//     ./bench/zarn_bench --benchmark_filter='settingsRead|projectDocument'

#include "state/GlobalSettings.h"
#include "state/ScreenedXml.h"

#include <benchmark/benchmark.h>
#include <juce_data_structures/juce_data_structures.h>

#include <cstdlib>
#include <string>

namespace
{
std::string keys (int count)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n";
    for (int i = 0; i < count; ++i)
        text += "  <VALUE name=\"key" + std::to_string (i) + "\" val=\"" + std::to_string (i) + "\"/>\n";
    return text + "</PROPERTIES>\n";
}

std::string nested (int depth)
{
    std::string text = "<PROPERTIES>";
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    return text + "</PROPERTIES>";
}

std::string largeFile()
{
    return "<PROPERTIES>" + std::string (std::size_t (64) << 20, ' ') + "</PROPERTIES>";
}

std::string contentOf (int which)
{
    switch (which)
    {
        case 0:
            return keys (20);
        case 1:
            return keys ((int) zarn::GlobalSettings::maxElements - 1);
        case 2:
            return nested (100000);
        case 3:
            return keys (200000);
        default:
            return largeFile();
    }
}

const char* const labels[] = { "20 keys (read)", "1023 keys, the most a file may hold (read)", "100 000 levels (refused)",
                               "200 000 keys (refused)", "64 MiB (refused)" };

void settingsRead (benchmark::State& state)
{
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("zarn-bench-home", {});
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    const auto file = zarn::GlobalSettings::file();
    const auto content = contentOf ((int) state.range (0));
    file.getParentDirectory().createDirectory();
    file.replaceWithData (content.data(), content.size());

    juce::int64 stamp = juce::Time::currentTimeMillis();
    for (auto _ : state)
    {
        // A new last-write time makes the store read the file again.
        state.PauseTiming();
        file.setLastModificationTime (juce::Time (stamp -= 1000));
        state.ResumeTiming();
        benchmark::DoNotOptimize (zarn::GlobalSettings::snapshot());
    }
    state.SetLabel (labels[state.range (0)]);
    home.deleteRecursively();
}
std::string repeated (const std::string& piece, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

void projectDocument (benchmark::State& state)
{
    // One short of each limit, each where it costs the framework most: references in one
    // attribute, attributes on one element, elements of distinct names.
    const auto most = OutsideXml::maxProjectItems - 1;
    std::string document;
    switch (state.range (0))
    {
        case 0:
            document = "<ZarnProject a=\"" + repeated ("&lt;", most) + "\"/>";
            break;
        case 1:
            document = "<ZarnProject";
            for (std::size_t i = 0; i < most; ++i)
                document += " a" + std::to_string (i) + "=\"1\"";
            document += "/>";
            break;
        default:
            document = "<ZarnProject>";
            for (std::size_t i = 1; i < most; ++i)
                document += "<e" + std::to_string (i) + "/>";
            document += "</ZarnProject>";
            break;
    }

    for (auto _ : state)
    {
        const auto xml = ScreenedXml::parse (document.data(), document.size());
        benchmark::DoNotOptimize (juce::ValueTree::fromXml (*xml));
    }
    const char* const documentLabels[] = { "65 535 references in one attribute", "65 535 attributes on one element",
                                           "65 535 elements of distinct names" };
    state.SetLabel (documentLabels[state.range (0)]);
}
} // namespace

BENCHMARK (settingsRead)->DenseRange (0, 4)->Unit (benchmark::kMillisecond);
BENCHMARK (projectDocument)->DenseRange (0, 2)->Unit (benchmark::kMillisecond);
