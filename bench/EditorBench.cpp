// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// What one frame of the open editor costs the GUI thread, painted headlessly
// the way a window repaints: the areas the timers ask for, redrawn into the
// window's picture. bench/editor-cpu measures the same in the real standalone.
//
//   build/bench/vorn_editor_bench
#include <benchmark/benchmark.h>

#include "EditorRepaints.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "XYPad.h"

#include <cstdlib>
#include <functional>
#include <memory>

namespace
{
struct OpenEditor
{
    OpenEditor()
    {
        editor.reset (dynamic_cast<VornEditor*> (processor.createEditor()));
        editor->setVisible (true);
        log = &RepaintLog::attach (*editor);
        pad = dynamic_cast<XYPad*> (editor->getChildComponent (0));
        picture = editor->createComponentSnapshot (editor->getLocalBounds());
    }

    /** Both timers tick once and the window redraws what they asked for; returns the pixels redrawn. */
    int frame()
    {
        tick (*editor);
        tick (*pad);
        const auto areas = log->take();
        repaintAreas (*editor, picture, areas);

        int pixels = 0;
        for (const auto& r : areas)
            pixels += r.getWidth() * r.getHeight();
        return pixels;
    }

    VornProcessor processor;
    std::unique_ptr<VornEditor> editor;
    RepaintLog* log = nullptr;
    XYPad* pad = nullptr;
    juce::Image picture;
};

void run (benchmark::State& state, OpenEditor& e, const std::function<void (int)>& change)
{
    e.frame();
    int i = 0;
    double pixels = 0.0;
    for (auto _ : state)
    {
        change (i++);
        pixels += e.frame();
    }
    state.counters["pixels/frame"] = pixels / (double) state.iterations();
}
} // namespace

// Nothing changes: both timers find nothing to redraw.
static void EditorIdleFrame (benchmark::State& state)
{
    OpenEditor e;
    run (state, e, [] (int) {});
}
BENCHMARK (EditorIdleFrame);

// The pad being dragged: the puck moves every frame, the X and Y sliders follow.
static void EditorDragFrame (benchmark::State& state)
{
    OpenEditor e;
    e.processor.setParameter (ParamId::engage, 1.0f);
    run (state, e, [&] (int i) {
        e.processor.setParameter (ParamId::x, 0.3f + 0.002f * (float) (i % 100));
        e.processor.setParameter (ParamId::y, 0.6f - 0.002f * (float) (i % 100));
    });
}
BENCHMARK (EditorDragFrame);

// Audio playing: both meters move every frame, nothing else.
static void EditorMetersFrame (benchmark::State& state)
{
    OpenEditor e;
    run (state, e, [&] (int i) {
        e.processor.inputLevel.store (0.2f + 0.005f * (float) (i % 100));
        e.processor.outputLevel.store (0.3f + 0.005f * (float) (i % 100));
    });
}
BENCHMARK (EditorMetersFrame);

// The whole window drawn from scratch, as a refresh that repaints everything would.
static void EditorWholeWindow (benchmark::State& state)
{
    OpenEditor e;
    for (auto _ : state)
        repaintAreas (*e.editor, e.picture, juce::RectangleList<int> (e.editor->getLocalBounds()));
}
BENCHMARK (EditorWholeWindow);

// The pad alone drawn from scratch over the editor beneath it.
static void EditorWholePad (benchmark::State& state)
{
    OpenEditor e;
    for (auto _ : state)
        repaintAreas (*e.editor, e.picture, juce::RectangleList<int> (e.pad->getBounds()));
}
BENCHMARK (EditorWholePad);

int main (int argc, char** argv)
{
    // Headless: the framework would otherwise connect to any X server on ":0.0".
    setenv ("DISPLAY", ":65535", 1);
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
