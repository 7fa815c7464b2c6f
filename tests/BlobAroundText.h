// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** A state blob laid out as the framework's copyXmlToBinary frames XML (magic,
    length, text, terminating zero) around any text, well-formed or not: how
    tests and fuzzers hand hostile text to the loaders. */
inline juce::MemoryBlock blobAroundText (const std::string& text)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    return block;
}
