// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The last stage of a render and the only one that writes: the audio goes to
// a hidden temporary file, which is proved whole and only then renamed over
// the destination (or, for a stream, copied into it).
#pragma once

#include "AudioFiles.h"
#include "RenderPlan.h"

namespace vorn::render
{
/** The prefix of every temporary file; the rest of the name is six random characters. */
inline constexpr const char* temporaryPrefix = ".vorn-xy-render-";

/** Removes the temporaries in a folder that a render which no longer runs
    left behind (killed, or its machine stopped). A live render holds a lock on
    its temporary, which keeps it; so does being younger than a minute. */
void removeStaleTemporaries (const juce::String& folder);

class Delivery
{
public:
    /** Throws a file failure when frames (if known, else -1) cannot fit the
        format, or the temporary cannot be made. */
    Delivery (const Destination&, const OutputFormat&, double sampleRate, int channels, int maxFrames, juce::int64 frames);
    ~Delivery();

    void write (const float* const* channels, int frames);

    /** Proves the file whole, then puts it in place. Throws a file failure,
        leaving the destination as it was. */
    void complete();

    juce::int64 clippedSamples() const { return writer->clippedSamples(); }

private:
    /** The hidden file; removed unless it was moved into place. */
    struct Temporary
    {
        Temporary (const juce::String& folder, mode_t mode);
        ~Temporary();
        void close (const juce::String& name);

        juce::String path;
        int fd = -1;
        bool placed = false;
    };

    void copyIntoStream();

    Destination destination;
    Temporary temporary;
    std::unique_ptr<AudioWriter> writer;
};
} // namespace vorn::render
