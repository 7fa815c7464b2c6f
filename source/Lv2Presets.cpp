// The five starting points, offered to LV2 hosts as presets: the LV2 wrapper's
// description writer asks for them (see cmake/FrameworkMends.cmake).
#include "PluginProcessor.h"

int vornLv2FactoryPresetCount()
{
    return (int) VornProcessor::presets.size();
}

juce::String vornLv2FactoryPresetName (int index)
{
    return VornProcessor::presets[(size_t) juce::jlimit (0, (int) VornProcessor::presets.size() - 1, index)].name;
}

void vornLv2ApplyFactoryPreset (juce::AudioProcessor& processor, int index)
{
    if (auto* vorn = dynamic_cast<VornProcessor*> (&processor))
        vorn->preset (index);
}
