// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later

// The renderer's file readers with arbitrary bytes: the first byte picks the
// audio reader (libsndfile under the renderer's own checks) or the MIDI file
// reader. Either may refuse the file with a Failure; neither may crash, hang,
// read past the bytes or hand on what it promised not to.

#include "AudioFiles.h"
#include "FuzzCommon.h"
#include "MidiFileReader.h"

namespace
{
// Enough to pass any event time or block the checks care about, little
// enough that a file claiming hours of audio stays fast.
constexpr juce::int64 frameLimit = 1 << 20;
constexpr size_t eventLimit = 1 << 20;

void readAudio (const std::uint8_t* data, size_t size)
{
    constexpr int block = 1024;
    auto reader = vorn::render::AudioReader::fromMemory (data, size, "fuzz", block);
    fuzz::check (reader->channels() == 1 || reader->channels() == 2, "the reader passed on a channel count it refuses");
    fuzz::check (reader->sampleRate() >= 1000.0 && reader->sampleRate() <= 768000.0, "the reader passed on a rate it refuses");

    std::vector<float> left (block), right (block);
    float* pointers[] { left.data(), right.data() };
    for (juce::int64 total = 0; total < frameLimit;)
    {
        const int n = reader->read (pointers, block);
        fuzz::check (n >= 0 && n <= block, "a read returned more than was asked");
        if (n == 0)
            break;
        total += n;
    }
}

void readMidi (const std::uint8_t* data, size_t size)
{
    vorn::render::MidiFileReader reader (std::vector<std::uint8_t> (data, data + size), 48000.0, "fuzz");
    vorn::render::TimedMidi event {};
    juce::int64 last = 0;
    for (size_t k = 0; k < eventLimit && reader.next (event); ++k)
    {
        fuzz::check (event.sample >= last, "MIDI events out of time order");
        const auto status = event.bytes[0];
        const bool channel = event.size >= 2 && event.size <= 3 && status >= 0x80 && status < 0xf0;
        const bool clock = event.size == 1 && (status == 0xf8 || status == 0xfa || status == 0xfb || status == 0xfc);
        const bool songPosition = event.size == 3 && status == 0xf2;
        fuzz::check (channel || clock || songPosition, "a MIDI event that is neither a channel nor a clock message");
        for (int i = 1; i < event.size; ++i)
            fuzz::check (event.bytes[i] < 0x80, "a status byte among a message's data");
        last = event.sample;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    try
    {
        if ((data[0] & 1) != 0)
            readAudio (data + 1, size - 1);
        else
            readMidi (data + 1, size - 1);
    }
    catch (const vorn::render::Failure&)
    {
    }
    return 0;
}
