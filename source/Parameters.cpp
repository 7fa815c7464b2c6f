// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#include "Parameters.h"

BoundParameter::BoundParameter (juce::AudioProcessorValueTreeState& tree, const char* id)
    : parameter (tree.getParameter (id)), raw (tree.getRawParameterValue (id))
{
    // Both lookups give null for an ID missing from the tree's layout.
    jassert (parameter != nullptr && raw != nullptr);
}

void BoundParameter::write (float plainValue) const
{
    // Hosts take normalised values: 5 in a linear 0 to 10 range goes out as 0.5.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}
