// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The built VORN XY next to two LV2 delays from Debian's calf-plugins, all
// loaded through the framework's own plug-in hosting and fed the same noise at
// 48 kHz in 256-frame blocks, taking turns block by block. VORN XY runs as its
// VST3 in each of its four modes with the gate held and with it released (where
// a hold-to-play effect spends most of its time), and as its LV2 likewise,
// which shows what each wrapper costs. Prints the cost per stereo frame
// and the ratio to Calf Reverse Delay, each as the median over the passes with
// the lowest and highest pass beside it.
//
//   build/bench/vorn_peer_bench [--passes N] [--seconds S] [--only TEXT] [--compare BUNDLE]
//
// --only keeps the peers and the VORN XY runs whose name contains TEXT (for
// callgrind: valgrind --tool=callgrind build/bench/vorn_peer_bench --passes 1
// --seconds 1 --only "VST3, Tape Warp, held", in a build whose engine lacks the
// AVX encoding, which valgrind cannot run: bench/callgrind-wrappers makes one
// and sums up what the hosts and wrappers cost). --compare adds the VST3 runs of
// another build of "VORN XY.vst3" (an earlier version, say), labelled
// "compared", taking turns with the rest.
//
// It times the plug-ins alone in the framework's host, and says so after its
// table (leftOut below): what a DAW adds to a plug-in's cycle, and what users
// meet, bench/ardour-cost measures in Ardour 7.3 itself.
#include "ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;
constexpr int warmUpBlocks = (int) (6.0 * rate) / blockSize; // past VORN XY's whole history

std::unique_ptr<juce::AudioPluginInstance> load (juce::AudioPluginFormatManager& formats, const juce::String& fileOrUri)
{
    for (auto* format : formats.getFormats())
    {
        if (! format->fileMightContainThisPluginType (fileOrUri))
            continue;
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, fileOrUri);
        if (found.isEmpty())
            continue;
        juce::String error;
        if (auto instance = formats.createPluginInstance (*found[0], rate, blockSize, error))
            return instance;
        std::fprintf (stderr, "could not instantiate %s: %s\n", fileOrUri.toRawUTF8(), error.toRawUTF8());
    }
    return nullptr;
}

juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& p, const juce::String& name)
{
    for (auto* param : p.getParameters())
        if (param->getName (64).equalsIgnoreCase (name))
            return param;
    return nullptr;
}

void setNormalised (juce::AudioPluginInstance& p, const juce::String& name, float normalised)
{
    if (auto* param = parameterNamed (p, name))
        param->setValueNotifyingHost (normalised);
    else
        std::fprintf (stderr, "no parameter \"%s\"\n", name.toRawUTF8());
}

struct Range
{
    double median, lowest, highest;
};

Range rangeOf (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return { v[v.size() / 2], v.front(), v.back() };
}

// One prepared plug-in fed the shared noise block by block.
struct Runner
{
    juce::String name;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    int offset = 0;
    double seconds = 0.0;
    std::vector<double> nsPerFrame, ratios; // per pass

    // Processes the next block; only processBlock is timed.
    void step (const juce::AudioBuffer<float>& noise, bool timed)
    {
        buffer.clear();
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, noise, ch, offset, blockSize);
        offset = (offset + blockSize) % (noise.getNumSamples() - blockSize);
        const auto start = std::chrono::steady_clock::now();
        plugin->processBlock (buffer, midi);
        if (timed)
            seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        midi.clear();
    }
};
} // namespace

// What this bench does not time, printed under its table: each point is
// part of what a plug-in costs in a user's host.
constexpr const char* leftOut =
    "Left out here (bench/ardour-cost measures them in Ardour 7.3):\n"
    "- the host's own work around each plug-in call, which a DAW's per-plug-in statistics count:\n"
    "  buffers and port maps, the process context, Ardour's VST3 and LV2 hosting;\n"
    "- automation: the parameters stand still here; an automated lane brings new values every\n"
    "  cycle (a VST3 gets queued points at sample offsets, the LV2 new port values), which moves\n"
    "  the engine's controls and costs the host several microseconds per lane per cycle;\n"
    "- cycle lengths other than 256 frames: the fixed cost per cycle weighs most at small\n"
    "  buffers (64, 128), where guitarists play;\n"
    "- a song position, MIDI input, a guitar signal (noise here), and caches that other plug-ins\n"
    "  of a session have used: here the same few plug-ins take turns.\n";

int main (int argc, char** argv)
{
    int passes = 9;
    double secondsPerPass = 3.0;
    juce::String only, compared;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String option (argv[i]), value (argv[i + 1]);
        if (option == "--passes")
            passes = std::max (1, value.getIntValue());
        else if (option == "--seconds")
            secondsPerPass = std::max (0.1, value.getDoubleValue());
        else if (option == "--only")
            only = value;
        else if (option == "--compare")
            compared = value;
        else
        {
            std::fprintf (stderr, "usage: %s [--passes N] [--seconds S] [--only TEXT] [--compare BUNDLE]\n", argv[0]);
            return 2;
        }
    }
    // A before/after asked for must not quietly become a table without its "before".
    if (compared.isNotEmpty() && ! juce::File::getCurrentWorkingDirectory().getChildFile (compared).isDirectory())
    {
        std::fprintf (stderr, "--compare: no VST3 bundle at %s\n", compared.toRawUTF8());
        return 2;
    }
    const int timedBlocks = (int) (secondsPerPass * rate) / blockSize;

    // The framework's LV2 host always searches ~/.lv2, where an installed copy
    // could stand in for the build: a home of our own links only the build.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("vorn-peer-bench-" + juce::String ((int) ::getpid()));
    home.getChildFile (".lv2").createDirectory();
    juce::File (VORN_LV2_DIR).getChildFile ("VORN XY.lv2").createSymbolicLink (home.getChildFile (".lv2/VORN XY.lv2"), true);
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        juce::AudioPluginFormatManager formats;
        formats.addDefaultFormats();

        juce::AudioBuffer<float> noise (2, (int) rate * 4);
        juce::Random random (2024);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < noise.getNumSamples(); ++i)
                noise.setSample (ch, i, 0.8f * (2.0f * random.nextFloat() - 1.0f));

        std::vector<std::unique_ptr<Runner>> runners;
        auto add = [&] (const juce::String& label, const juce::String& fileOrUri, auto setUp) {
            auto p = load (formats, fileOrUri);
            if (p == nullptr)
            {
                std::fprintf (stderr, "skipped %s (%s)\n", label.toRawUTF8(), fileOrUri.toRawUTF8());
                return;
            }
            p->setPlayConfigDetails (2, 2, rate, blockSize);
            p->prepareToPlay (rate, blockSize);
            setUp (*p);
            auto r = std::make_unique<Runner>();
            r->name = label;
            const int channels = std::max (2, std::max (p->getTotalNumInputChannels(), p->getTotalNumOutputChannels()));
            r->buffer.setSize (channels, blockSize);
            r->plugin = std::move (p);
            runners.push_back (std::move (r));
        };

        add ("Calf Reverse Delay", "http://calf.sourceforge.net/plugins/ReverseDelay", [] (auto&) {});
        add ("Calf Vintage Delay", "http://calf.sourceforge.net/plugins/VintageDelay", [] (auto&) {});

        struct Variant
        {
            const char* format;
            juce::String path;
            bool held;
        };
        std::vector<Variant> variants { { "VST3", VORN_VST3_PATH, true },
                                        { "VST3", VORN_VST3_PATH, false },
                                        { "LV2", "urn:vorn:xy", true },
                                        { "LV2", "urn:vorn:xy", false } };
        if (compared.isNotEmpty())
        {
            variants.push_back ({ "VST3 compared", compared, true });
            variants.push_back ({ "VST3 compared", compared, false });
        }
        for (const auto& v : variants)
            for (int mode = 0; mode < numModes; ++mode)
            {
                const auto label = juce::String ("VORN XY ") + v.format + ", " + modeNames[(size_t) mode] + (v.held ? ", held" : ", released");
                if (only.isNotEmpty() && ! label.contains (only))
                    continue;
                add (label, v.path, [mode, held = v.held] (juce::AudioPluginInstance& p) {
                    const auto name = [] (const char* id) { return findParameter (id)->name; };
                    setNormalised (p, name (ParamId::engage), held ? 1.0f : 0.0f);
                    setNormalised (p, name (ParamId::mode), (float) mode / (float) (numModes - 1));
                    setNormalised (p, name (ParamId::y), 0.8f);
                    setNormalised (p, name (ParamId::x), 0.7f);
                });
            }

        if (runners.empty())
            result = 1;
        else
        {
            // The plug-ins take turns block by block, so that a busy machine
            // slows all of them alike; the ratios are taken within each pass.
            for (int b = 0; b < warmUpBlocks; ++b)
                for (auto& r : runners)
                    r->step (noise, false);

            const bool havePeer = runners.front()->name == "Calf Reverse Delay";
            for (int pass = 0; pass < passes; ++pass)
            {
                for (auto& r : runners)
                    r->seconds = 0.0;
                // Each block starts with the next plug-in, so that none always
                // follows the same one (and finds the caches as it left them).
                for (int b = 0; b < timedBlocks; ++b)
                    for (size_t i = 0; i < runners.size(); ++i)
                        runners[(i + (size_t) b) % runners.size()]->step (noise, true);
                for (auto& r : runners)
                {
                    r->nsPerFrame.push_back (r->seconds / ((double) timedBlocks * blockSize) * 1.0e9);
                    if (havePeer)
                        r->ratios.push_back (r->seconds / runners.front()->seconds);
                }
            }
            for (auto& r : runners)
                r->plugin->releaseResources();

            std::printf ("\n%d passes of %.1f s at 48 kHz in %d-frame blocks; median (lowest .. highest pass)\n", passes,
                         timedBlocks * blockSize / rate, blockSize);
            std::printf ("%-44s %24s %26s\n", "plug-in", "ns per frame", "vs Calf Reverse Delay");
            for (const auto& r : runners)
            {
                const auto ns = rangeOf (r->nsPerFrame);
                std::printf ("%-44s %7.1f (%5.1f .. %5.1f)", r->name.toRawUTF8(), ns.median, ns.lowest, ns.highest);
                if (havePeer)
                {
                    const auto q = rangeOf (r->ratios);
                    std::printf ("      %5.2fx (%4.2f .. %4.2f)", q.median, q.lowest, q.highest);
                }
                std::printf ("\n");
            }
            std::printf ("\n%s", leftOut);
        }
    }
    home.deleteRecursively (false);
    return result;
}
