// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later

// What LV2 hosts show beside each parameter's control port: a one-line comment
// and a unit. The LV2 wrapper's description writer asks for them (see
// cmake/FrameworkMends.cmake).
#include "Parameters.h"

#include <juce_core/juce_core.h>

namespace
{
struct PortText
{
    const char* id;
    const char* unit; // the name of an LV2 unit, or empty
    const char* comment;
};

// In the layout's order.
constexpr PortText portTexts[] {
    { ParamId::x, "", "Pad X: warp speed, and the length of the reverse and stutter slices" },
    { ParamId::y, "", "Pad Y: depth, the wet share together with Mix and Engage" },
    { ParamId::window, "ms", "Slice length the tape heads sweep, the base of the reverse and stutter slices" },
    { ParamId::feedback, "", "Share of the warped sound fed back into the history" },
    { ParamId::dirt, "", "Saturation of the warped sound, 0 clean to 1 full" },
    { ParamId::tone, "", "Low-pass on the warped sound, 0 dark to 1 bright" },
    { ParamId::mix, "", "Wet share of the output" },
    { ParamId::output, "db", "Output level, dry part included" },
    { ParamId::mode, "", "Warp voice: Tape Warp, Reverse, Stutter or Chaos" },
    { ParamId::engage, "", "The touch gate: on mixes the warp in, off fades it out" },
    { ParamId::touchInvert, "", "Inverts the sense of the MIDI touch control" },
    { ParamId::ccX, "", "MIDI controller that drives X, -1 for none" },
    { ParamId::ccY, "", "MIDI controller that drives Y, -1 for none" },
    { ParamId::ccTouch, "", "MIDI source of the touch gate: -1 none, 0 to 127 a controller, 128 + n note n" },
    { ParamId::sync, "", "Stutter and reverse slices on the song's tempo grid" },
    { ParamId::division, "", "Grid step of the tempo sync" },
};

const PortText* find (const juce::String& id)
{
    for (const auto& text : portTexts)
        if (id == text.id)
            return &text;
    return nullptr;
}
} // namespace

juce::String vornLv2PortComment (const juce::String& parameterId)
{
    const auto* text = find (parameterId);
    return text != nullptr ? text->comment : "";
}

juce::String vornLv2PortUnit (const juce::String& parameterId)
{
    const auto* text = find (parameterId);
    return text != nullptr ? text->unit : "";
}
