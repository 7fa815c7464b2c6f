// The five starting points, offered to LV2 hosts as presets: the LV2 wrapper's
// description writer asks for them (see cmake/FrameworkMends.cmake).
#include "PluginProcessor.h"

int vornLv2FactoryPresetCount()
{
    return (int) VornProcessor::presets.size();
}

// Numbered: hosts list presets by label (Ardour) or by URI (factory1 to
// factory5), and the number keeps both in the editor's order.
juce::String vornLv2FactoryPresetName (int index)
{
    const auto i = juce::jlimit (0, (int) VornProcessor::presets.size() - 1, index);
    return juce::String (i + 1) + ". " + VornProcessor::presets[(size_t) i].name;
}

void vornLv2ApplyFactoryPreset (juce::AudioProcessor& processor, int index)
{
    if (auto* vorn = dynamic_cast<VornProcessor*> (&processor))
        vorn->preset (index);
}
