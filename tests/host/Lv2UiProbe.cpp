// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later

// Helper of lv2-ui.sh (which gives it an X display): the built LV2 in the
// framework's LV2 host, as a host with generic controls sees it. A MIDI
// controller moves X inside the plug-in (ccX = 20); the host's control keeps
// what the host last set until the plug-in's window is open, whose port writes
// then bring it to the plug-in's value; the plug-in keeps that value when its
// port comes back with it, and takes the host's next change. Exits 0 when all
// of that holds.
//   vorn_lv2_ui_probe <directory holding VORN XY.lv2>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

void pump (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

void process (juce::AudioPluginInstance& p, int blocks, juce::MidiBuffer midi = {})
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        p.processBlock (buffer, midi);
        midi.clear();
    }
}

juce::AudioProcessorParameter* find (juce::AudioPluginInstance& p, const juce::String& name)
{
    for (auto* param : p.getParameters())
        if (param->getName (100) == name)
            return param;
    return nullptr;
}

/** The plug-in's own X, as its state blob holds it. */
float ownX (juce::AudioPluginInstance& p)
{
    juce::MemoryBlock saved, blob;
    p.getStateInformation (saved);
    const auto turtle = saved.toString();
    const auto key = juce::String ("StateString> \"");
    const auto start = turtle.indexOf (key) + key.length();
    if (start < key.length() || ! blob.fromBase64Encoding (turtle.substring (start, turtle.indexOf (start, "\""))))
        return -1.0f;
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize()))
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            if (param->getStringAttribute ("id") == "x")
                return (float) param->getDoubleAttribute ("value");
    return -1.0f;
}

int run (const juce::String& lv2Dir)
{
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::LV2PluginFormat());
    juce::OwnedArray<juce::PluginDescription> found;
    formats.getFormat (0)->findAllTypesForFile (found, "urn:vorn:xy");
    if (found.isEmpty())
    {
        std::printf ("lv2-ui: the framework's LV2 host finds no urn:vorn:xy under %s\n", lv2Dir.toRawUTF8());
        return 2;
    }

    juce::String error;
    auto p = formats.createPluginInstance (*found[0], rate, blockSize, error);
    if (p == nullptr)
    {
        std::printf ("lv2-ui: no instance: %s\n", error.toRawUTF8());
        return 2;
    }
    p->prepareToPlay (rate, blockSize);

    auto* x = find (*p, "X / Speed");
    auto* ccX = find (*p, "ccX");
    if (x == nullptr || ccX == nullptr)
        return 2;
    ccX->setValueNotifyingHost (21.0f / 128.0f); // controller 20
    process (*p, 4);

    // Controller 20 at 127 moves X to 1 inside the plug-in.
    juce::MidiBuffer cc;
    cc.addEvent (juce::MidiMessage::controllerEvent (1, 20, 127), 0);
    process (*p, 4, cc);
    pump (200);
    process (*p, 4);
    // (The host's control learns it only from the window: it still shows 0.5.)
    std::printf ("lv2-ui: after the controller, window closed: the host's X %.4f\n", x->getValue());
    auto ok = true;

    // The window: its port writes reach the host in the next runs.
    std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditorIfNeeded());
    if (editor == nullptr)
    {
        std::printf ("lv2-ui: no editor\n");
        return 2;
    }
    juce::DocumentWindow window ("VORN XY", juce::Colours::black, 0);
    window.setContentNonOwned (editor.get(), true);
    window.setVisible (true);

    for (int waited = 0; waited < 10000 && std::abs (x->getValue() - 1.0f) > 1.0e-6f; waited += 20)
    {
        pump (20);
        process (*p, 1);
    }
    std::printf ("lv2-ui: window open: the host's X %.4f, the plug-in's %.4f\n", x->getValue(), ownX (*p));
    ok = ok && std::abs (x->getValue() - 1.0f) < 1.0e-6f && std::abs (ownX (*p) - 1.0f) < 1.0e-6f;

    // The host's control moved on: the plug-in takes it (the port changed).
    x->setValueNotifyingHost (0.25f);
    for (int i = 0; i < 20; ++i)
    {
        process (*p, 1);
        pump (20);
    }
    std::printf ("lv2-ui: the host sets X 0.25: the host's X %.4f, the plug-in's %.4f\n", x->getValue(), ownX (*p));
    ok = ok && std::abs (x->getValue() - 0.25f) < 1.0e-6f && std::abs (ownX (*p) - 0.25f) < 1.0e-6f;

    window.clearContentComponent();
    editor.reset();
    p->releaseResources();
    return ok ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
        return 2;

    // A bare Xvfb has no window manager, so none of the window manager's atoms,
    // which the framework's windows look up without creating them (and fail on
    // atom 0).
    // The connection stays open: the server forgets its atoms when its last
    // client leaves.
    auto* display = XOpenDisplay (nullptr);
    if (display != nullptr)
        for (const auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                                  "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                                  "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO", "_MOTIF_WM_HINTS",
                                  "_NET_WM_ALLOWED_ACTIONS", "_NET_FRAME_EXTENTS", "_NET_WORKAREA" })
            XInternAtom (display, name, False);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI framework;

        // As in HostTests.cpp: the framework's LV2 host searches ~/.lv2, so a home
        // folder of our own links only the built bundle there.
        const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getChildFile ("vorn-lv2-ui-" + juce::String ((int) ::getpid()));
        home.getChildFile (".lv2").createDirectory();
        juce::File (argv[1]).getChildFile ("VORN XY.lv2").createSymbolicLink (home.getChildFile (".lv2/VORN XY.lv2"), true);
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        result = run (argv[1]);
        home.deleteRecursively (false);
    }
    if (display != nullptr)
        XCloseDisplay (display);
    return result;
}
