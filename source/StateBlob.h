// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The saved state as bytes: what a host stores and hands back, a ".state" file.
// The layout is the framework's copyXmlToBinary (a magic number, the text's
// length, the XML text, a terminating zero) around one root element holding a
// PARAM element with "id" and "value" per parameter. Everything here is a pure
// function of its arguments, so that the reading can be tested with no
// processor and every refusal happens before the parameters are touched.

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

namespace StateBlob
{
/** The root element's tag, which is the parameter tree's type. */
constexpr const char* rootTag = "VORN_XY";

/** The blob's XML, or nothing when the bytes are not a blob as saving writes
    it: wrong magic, a length outside the bytes or beyond 64 KB, text that is
    not UTF-8, or XML other than the plain shape a state has (deeper, larger,
    cut short, with a document type or processing instructions). */
std::unique_ptr<juce::XmlElement> readXml (const void* data, int sizeInBytes);

/** The number a stored value spells, if the whole text is one (surrounding
    spaces and a leading '+' allowed) and it fits a float. Decimal only, read
    without regard to the locale and without overflow on any exponent. */
std::optional<double> finiteNumber (const juce::String& text);

/** What the parameter tree may take from a state read from a blob: one PARAM
    entry for the first entry of each known parameter id, in order, holding its id and
    its value as a number when the stored text is a finite one (else no value,
    which the tree loads as the parameter's default). Anything else is
    dropped. Invalid when the root is another element. */
juce::ValueTree sanitised (const juce::XmlElement& xml, const juce::StringArray& knownIds);

/** readXml and sanitised in one: invalid when the blob is refused. */
juce::ValueTree read (const void* data, int sizeInBytes, const juce::StringArray& knownIds);

/** A copy of the state without the values that are not finite numbers: the
    framework cannot write those as text (it converts them to int), and an
    entry without a value loads as the parameter's default. */
juce::ValueTree withoutNonFinite (const juce::ValueTree& state);

/** Replaces destData with the blob for a state, non-finite values left out. */
void write (const juce::ValueTree& state, juce::MemoryBlock& destData);
} // namespace StateBlob
