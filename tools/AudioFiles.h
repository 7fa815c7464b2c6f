// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Audio files for the renderer, through libsndfile: only the samples are read
// (no metadata reaches a parser of ours or the framework's), block by block, so
// memory does not grow with the length of a take.
#pragma once

#include "RenderFailure.h"

#include <memory>
#include <vector>

struct sf_private_tag;

namespace vorn::render
{
/** What the renderer writes: a container and a sample encoding. */
struct OutputFormat
{
    juce::String container; // wav aiff flac ogg opus mp3
    juce::String encoding;  // f32 s32 s24 s16, or the codec's name for the lossy ones
    int sndfileFormat = 0;
    int bits = 0; // integer PCM width; 0 for float and lossy encodings
    bool lossy = false;
    int bytesPerSample = 0;          // of the lossless encodings
    juce::int64 audioBytesLimit = 0; // what the container's size fields can hold; 0: no limit

    /** Whether frames of this many channels fit the container. */
    bool holds (juce::int64 frames, int channels) const
    {
        return audioBytesLimit == 0 || frames <= audioBytesLimit / ((juce::int64) bytesPerSample * channels);
    }

    /** The failure for audio past the container's limit, naming it. */
    [[noreturn]] void refuseSize (const juce::String& fileName, juce::int64 frames, int channels) const;

    juce::String name() const { return encoding == container ? container : container + " " + encoding; }
};

/** Checks a --format value ("flac", "s24", "aiff,s16"); throws a usage failure. */
void checkFormatOption (const juce::String& option);

/** The format for an output file: the containers --format names win over the
    file's extension; a name without an extension gives WAV. */
OutputFormat chooseOutputFormat (const juce::String& option, const juce::String& fileName);

/** The extension a batch gives the output of one input: --format's container,
    else the input's own when it is lossless, else wav. */
juce::String batchExtension (const juce::String& option, const juce::String& inputName);

/** Whether a folder entry looks like an audio file the batch should take. */
bool hasAudioExtension (const juce::String& fileName);

class AudioReader
{
public:
    /** Takes ownership of fd. maxFrames bounds a single read(). Throws a file failure. */
    static std::unique_ptr<AudioReader> fromFile (int fd, const juce::String& name, int maxFrames);
    /** Reads from bytes that outlive the reader (the fuzz target's way in). */
    static std::unique_ptr<AudioReader> fromMemory (const void* data, size_t size, const juce::String& name, int maxFrames);
    ~AudioReader();

    int channels() const { return numChannels; }
    double sampleRate() const { return rate; }
    /** Frames the file holds by its header, or -1 when that is unknown (a pipe). */
    juce::int64 declaredLength() const { return declared; }
    juce::String formatName() const { return format; }
    /** Set when the header promises more audio than the file holds. */
    juce::String warning() const { return headerWarning; }

    /** Reads up to frames (<= maxFrames) into one pointer per channel; fewer at the end. */
    int read (float* const* dest, int frames);

private:
    AudioReader() = default;
    void start (sf_private_tag*, const juce::String& name, int maxFrames, bool seekable);

    struct Memory
    {
        const unsigned char* data;
        juce::int64 size, position;
    };

    sf_private_tag* file = nullptr;
    Memory memory {};
    int fd = -1;
    int numChannels = 0;
    double rate = 0.0;
    juce::int64 declared = -1;
    int maxFrames = 0;
    juce::String fileName, format, headerWarning;
    std::vector<float> interleaved;
};

class AudioWriter
{
public:
    /** Writes into fd, which must be a regular file opened for reading and
        writing; fd stays the caller's. Every write the encoder makes goes
        through this class, so none can fail unseen. Throws a file failure. */
    AudioWriter (int fd, const OutputFormat&, double sampleRate, int channels, int maxFrames, const juce::String& name);
    ~AudioWriter();

    void write (const float* const* channels, int frames);

    /** Completes the file and reads it back; throws unless every write
        reached the file and it holds the frames written (a lossy file is
        decoded whole, and must give them within its codec's padding). */
    void finish();

    juce::int64 clippedSamples() const { return clipped; }

    /** What the encoder's writes met: 0, or the errno of the first that failed. */
    struct Sink
    {
        int fd;
        int error = 0;
    };

private:
    void proveWhole();

    sf_private_tag* file = nullptr;
    Sink sink;
    int fd;
    OutputFormat format;
    int numChannels;
    int maxFrames;
    juce::String fileName;
    juce::int64 written = 0, clipped = 0;
    std::vector<float> floats;
    std::vector<int> ints;
};
} // namespace vorn::render
