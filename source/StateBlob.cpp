// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#include "StateBlob.h"

#include "SafeXml.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace
{
const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };
const juce::Identifier paramType { "PARAM" };

// What copyXmlToBinary writes: this magic number, the text's length, the text.
constexpr juce::uint32 stateMagic = 0x21324356;

// The state holds one PARAM element per parameter inside the root. The bounds
// leave room for far more parameters than there are and keep what a blob can
// make the reader do small: a blob that needs more is not ours.
constexpr int maxStateTextBytes = 64 * 1024;
constexpr safexml::Limits stateLimits { StateBlob::rootTag, 2, 512, 16, 64 };
} // namespace

namespace StateBlob
{
// The one way from a blob's bytes to its XML, as getXmlFromBinary reads it, but
// only through the gate: text that is not UTF-8 (the reader steps over a
// malformed sequence by its lead byte alone and so can run past the end),
// deeper, larger or other than the plain XML the processor writes, or cut short
// anywhere (the reader takes a blob cut after the root element's name for an
// empty state, which would reset every parameter) gives nothing.
std::unique_ptr<juce::XmlElement> readXml (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != stateMagic)
        return {};

    const int textBytes = juce::jmin (sizeInBytes - 8, (int) juce::ByteOrder::littleEndianInt (bytes + 4));
    if (textBytes <= 0 || textBytes > maxStateTextBytes || ! juce::CharPointer_UTF8::isValidString (bytes + 8, textBytes))
        return {};

    const auto text = juce::String::fromUTF8 (bytes + 8, textBytes);
    if (! safexml::isPlainXml (text, stateLimits))
        return {};

    return juce::parseXML (text);
}

// Read with std::from_chars, which ignores the locale and, unlike the
// framework's reader, does not overflow an int on a long exponent.
std::optional<double> finiteNumber (const juce::String& text)
{
    auto t = text.trim();
    if (t.isEmpty() || ! t.containsOnly ("0123456789+-.eE"))
        return {};
    if (! t.containsAnyOf ("0123456789"))
        return {};
    if (t.startsWithChar ('+'))
        t = t.substring (1);

    const auto s = t.toStdString();
    double v = 0.0;
    const auto [end, error] = std::from_chars (s.data(), s.data() + s.size(), v);
    if (error != std::errc() || end != s.data() + s.size() || ! (std::abs (v) <= std::numeric_limits<float>::max()))
        return {};
    return v;
}

// Only what the parameter tree reads goes on, rebuilt: each PARAM entry of a
// known parameter with its id and, if it is a finite number, its value (the
// first copy of a repeated attribute, as the tree reads it, stored as a number
// so the framework never parses the text). Other elements and attributes would
// be kept and saved again as they came, and could make the next save
// unreadable; a bad value must never reach the audio path. Only the first
// entry of an id counts, as the tree reads it: later copies would be saved
// again beside the entries the tree adds for the ids the state lacks, and
// enough of them make the next save larger than this reader takes.
juce::ValueTree sanitised (const juce::XmlElement& xml, const juce::StringArray& knownIds)
{
    if (! xml.hasTagName (rootTag))
        return {};

    const auto loaded = juce::ValueTree::fromXml (xml);
    if (! loaded.isValid())
        return {};

    juce::ValueTree state (rootTag);
    juce::StringArray seen;
    for (const auto& child : loaded)
    {
        const auto id = child.getProperty (idProperty).toString();
        if (! child.hasType (paramType) || ! knownIds.contains (id) || seen.contains (id))
            continue;
        seen.add (id);

        juce::ValueTree entry (paramType);
        entry.setProperty (idProperty, id, nullptr);
        if (const auto number = finiteNumber (child.getProperty (valueProperty).toString()))
            entry.setProperty (valueProperty, *number, nullptr);
        state.appendChild (entry, nullptr);
    }
    return state;
}

juce::ValueTree read (const void* data, int sizeInBytes, const juce::StringArray& knownIds)
{
    const auto xml = readXml (data, sizeInBytes);
    return xml != nullptr ? sanitised (*xml, knownIds) : juce::ValueTree();
}

juce::ValueTree withoutNonFinite (const juce::ValueTree& state)
{
    auto result = state.createCopy();
    for (auto child : result)
        if (const auto& v = child.getProperty (valueProperty); v.isDouble() && ! std::isfinite ((double) v))
            child.removeProperty (valueProperty, nullptr);
    return result;
}

void write (const juce::ValueTree& state, juce::MemoryBlock& destData)
{
    if (const auto xml = withoutNonFinite (state).createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destData);
}
} // namespace StateBlob
