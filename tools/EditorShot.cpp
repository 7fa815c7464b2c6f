// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Renders the editor, headless, into a PNG for one of a few fixed states:
//   vorn_screenshot default|chaos|hot OUT.png
#include <juce_gui_basics/juce_gui_basics.h>

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <cstdlib>
#include <iostream>
#include <memory>

#include "ToolArguments.h"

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
    const char* usage = "usage: vorn_screenshot default|chaos|hot OUT.png\n"
                        "Renders the editor, with no display, into OUT.png in one of these states:\n"
                        "  default  a new instance\n"
                        "  chaos    playing in Chaos, X and Touch assigned, the Y learn listening\n"
                        "  hot      hot input and output meters\n";
    std::vector<const char*> args;
    if (const int status = readToolArguments (argc, argv, "vorn_screenshot", usage, 2, args); status >= 0)
        return status;

    // Painting needs no display. With DISPLAY unset the framework would open
    // :0, which on a test machine may be another job's Xvfb that can vanish
    // mid-run; a display name that cannot be parsed opens none.
    if (const char* display = std::getenv ("DISPLAY"); display == nullptr || *display == '\0')
        setenv ("DISPLAY", ":none", 1);

    juce::ScopedJuceInitialiser_GUI gui;

    VornProcessor processor;
    if (! applyState (processor, args[0]))
    {
        std::cerr << "vorn_screenshot: unknown state '" << args[0] << "'\n"
                  << usage;
        return 2;
    }

    // The editor's first refresh runs in its constructor, so the state set
    // above is already on screen.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    editor.reset();

    const juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile (args[1]);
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
