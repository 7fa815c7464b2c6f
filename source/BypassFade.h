// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cmath>

/** The share of the effect in the output while the host switches bypass:
    1 engaged, 0 bypassed, moving linearly between them over about 10 ms so
    that the switch is a short crossfade between the effect and the dry input
    rather than a jump. Audio thread only. */
class BypassFade
{
public:
    void prepare (double sampleRate) noexcept
    {
        step = 1.0f / std::max (1.0f, std::round ((float) sampleRate * 0.010f));
    }

    /** Where the fade rests at `engaged`: no crossfade needed this block. */
    bool settled (bool engaged) const noexcept { return share == (engaged ? 1.0f : 0.0f); }

    /** The share for the next sample, moving towards `engaged`. */
    float next (bool engaged) noexcept
    {
        share = engaged ? std::min (1.0f, share + step) : std::max (0.0f, share - step);
        return share;
    }

private:
    float share = 1.0f, step = 1.0f / 480.0f;
};
