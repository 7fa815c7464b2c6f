// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

/** The five colours that the look-and-feel, the XY pad and the editor share.
    One-off shades stay literals where they are used. */
namespace palette
{
inline const juce::Colour background { 0xff11151b };
inline const juce::Colour panel { 0xff191f27 };
inline const juce::Colour text { 0xffe7ede9 };
inline const juce::Colour muted { 0xff899890 };
inline const juce::Colour accent { 0xffc2fb65 };
} // namespace palette
