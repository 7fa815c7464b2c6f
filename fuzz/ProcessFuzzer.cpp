// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later

// processBlock with arbitrary MIDI streams, parameter changes (any float a
// host might send, NaN included), learn arming, presets, mapping clears,
// odd block sizes and channel counts and hostile samples. Every block's output
// must stay finite and limited, and afterwards the processor must recover.
//
// Input format, read front to back (see Reader), so seeds can be written by hand:
//   u8 sample-rate choice, then commands until the input ends:
//   u8 op:
//     0 parameter   u8 index, u32 float bits   (setValueNotifyingHost, as a host does)
//     1 learn       u8 target                  (what the editor's learn buttons store)
//     2 block       u16 samples, u8 channels, u8 signal, u8 events,
//                   per event: u16 position, u8 length, bytes
//     3 preset      u8 index
//     4 clear       clearMappings
//     5 state       save and reload into the same processor
//     6 prepare     u8 sample-rate choice (a host re-preparing mid-stream)

#include "FuzzCommon.h"

namespace
{
constexpr double sampleRates[] { 8000.0, 11025.0, 44100.0, 48000.0 };

double pickRate (std::uint8_t v) { return sampleRates[v % std::size (sampleRates)]; }

void fillSignal (juce::AudioBuffer<float>& buffer, std::uint8_t kind, fuzz::Reader& in, double rate, int& phase)
{
    const int n = buffer.getNumSamples();
    switch (kind % 6)
    {
        case 0: buffer.clear(); break;
        case 1: fuzz::fillSine (buffer, rate, phase); break;
        case 2: // full-scale square, the loudest ordinary signal
            for (int i = 0; i < n; ++i, ++phase)
                for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                    buffer.setSample (ch, i, (phase / 40) % 2 == 0 ? 1.0f : -1.0f);
            break;
        case 3: // non-finite and huge values sprinkled into a sine
        {
            fuzz::fillSine (buffer, rate, phase);
            const float nasty[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(), 1.0e30f, -3.0e38f, 1.0e-42f };
            for (int k = 0; k < 8 && n > 0 && buffer.getNumChannels() > 0; ++k)
                buffer.setSample (in.u8() % buffer.getNumChannels(), in.u16() % n, nasty[in.u8() % std::size (nasty)]);
            break;
        }
        default: // raw bytes from the input, as floats
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int i = 0; i < n; ++i)
                    buffer.setSample (ch, i, in.empty() ? 0.0f : in.anyFloat());
            break;
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz::initialiseFramework();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    fuzz::Reader in { data, size };

    VornProcessor processor;
    double rate = pickRate (in.u8());
    processor.prepareToPlay (rate, 512);

    const auto& params = processor.getParameters();
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    int phase = 0;

    for (int command = 0; ! in.empty() && command < 64; ++command)
    {
        switch (in.u8() % 7)
        {
            case 0:
            {
                auto* p = params[in.u8() % params.size()];
                p->setValueNotifyingHost (in.anyFloat());
                break;
            }
            case 1: processor.learnTarget.store (in.u8() % 7); break; // X, Y, Touch, TAP, next, previous
            case 2:
            {
                const int samples = in.u16() % 2049;
                const int channels = in.u8() % 3;
                buffer.setSize (channels, samples, false, false, true);
                fillSignal (buffer, in.u8(), in, rate, phase);

                midi.clear();
                const int events = in.u8() % 32;
                for (int e = 0; e < events; ++e)
                {
                    // Positions past the block end happen; a host must not, but
                    // the processor drops them rather than trusting it.
                    const int position = in.u16() % (samples + 8);
                    std::size_t got = 0;
                    const auto* bytes = in.take (in.u8() % 8, got);
                    if (got > 0)
                        midi.addEvent (bytes, (int) got, position);
                }

                processor.processBlock (buffer, midi);
                fuzz::checkOutput (buffer);
                fuzz::check (midi.isEmpty(), "MIDI left in the buffer after the block");
                fuzz::check (std::isfinite (processor.inputLevel.load()) && std::isfinite (processor.outputLevel.load()),
                             "meter not finite");
                break;
            }
            case 3: processor.preset ((int) (std::int8_t) in.u8()); break;
            case 4: processor.clearMappings(); break;
            case 5:
            {
                juce::MemoryBlock state;
                processor.getStateInformation (state);
                processor.setStateInformation (state.getData(), (int) state.getSize());
                break;
            }
            case 6:
                rate = pickRate (in.u8());
                processor.prepareToPlay (rate, 512);
                break;
        }
    }

    fuzz::checkRecovers (processor, rate);
    return 0;
}
