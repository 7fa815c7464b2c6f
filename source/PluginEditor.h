// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "PluginProcessor.h"

class VornEditor : public juce::AudioProcessorEditor
{
public:
    explicit VornEditor (VornProcessor&);
    ~VornEditor() override;

    void paint (juce::Graphics&) override;

private:
    VornProcessor& processor;
};
