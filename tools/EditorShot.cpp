// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Renders the editor, headless, into a PNG for one of a few fixed states:
//   vorn_screenshot default|chaos|hot OUT.png
#include <juce_gui_basics/juce_gui_basics.h>

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <iostream>
#include <memory>

namespace
{
bool applyState (VornProcessor& p, const juce::String& state)
{
    if (state == "default")
        return true;

    if (state == "chaos")
    {
        // Playing in Chaos while the Y learn listens, with X and Touch already assigned.
        p.setParameter (ParamId::mode, 3.0f);
        p.setParameter (ParamId::engage, 1.0f);
        p.setParameter (ParamId::x, 0.72f);
        p.setParameter (ParamId::y, 0.4f);
        p.setParameter (ParamId::ccX, 74.0f);
        p.setParameter (ParamId::ccTouch, 128.0f + 60.0f);
        p.learnTarget.store (LearnTarget::y);
        p.lastCcNumber.store (74);
        p.lastCcValue.store (91);
        p.inputLevel.store (0.45f);
        p.outputLevel.store (0.7f);
        return true;
    }

    if (state == "hot")
    {
        p.inputLevel.store (0.62f);
        p.outputLevel.store (1.3f);
        return true;
    }

    return false;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: vorn_screenshot default|chaos|hot OUT.png\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI gui;

    VornProcessor processor;
    if (! applyState (processor, argv[1]))
    {
        std::cerr << "unknown state: " << argv[1] << "\n";
        return 2;
    }

    // The editor's first refresh runs in its constructor, so the state set
    // above is already on screen.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    editor.reset();

    const juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]);
    out.deleteFile();
    juce::FileOutputStream stream (out);
    if (! stream.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, stream))
    {
        std::cerr << "cannot write " << out.getFullPathName() << "\n";
        return 1;
    }

    std::cout << out.getFullPathName() << "\n";
    return 0;
}
