// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#include "PluginEditor.h"

VornEditor::VornEditor (VornProcessor& p) : AudioProcessorEditor (p), processor (p)
{
    setSize (920, 670);
}

VornEditor::~VornEditor() = default;

void VornEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff11151b));
}
