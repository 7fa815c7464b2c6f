// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TempoGrid.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

/** What the pad does to the buffer; the value is the Mode parameter's index,
    which hosts and saved states hold. */
enum class Mode : std::int32_t
{
    tapeWarp,
    reverse,
    stutter,
    chaos
};

/** The modes' names in their order: the host's choice texts, the renderer's
    words for them, the benchmarks' labels. */
inline constexpr std::array<const char*, 4> modeNames { "Tape Warp", "Reverse", "Stutter", "Chaos" };
inline constexpr int numModes = (int) modeNames.size();

constexpr const char* nameOf (Mode m) { return modeNames[(size_t) m]; }

/** The parameter IDs. They are the product's external names for its controls:
    hosts store automation under them and the state blob its values, so none
    may ever change. */
namespace ParamId
{
inline constexpr const char* x = "x";
inline constexpr const char* y = "y";
inline constexpr const char* window = "window";
inline constexpr const char* feedback = "feedback";
inline constexpr const char* dirt = "dirt";
inline constexpr const char* tone = "tone";
inline constexpr const char* mix = "mix";
inline constexpr const char* output = "output";
inline constexpr const char* mode = "mode";
inline constexpr const char* engage = "engage";
inline constexpr const char* touchInvert = "touchInvert";
inline constexpr const char* ccX = "ccX";
inline constexpr const char* ccY = "ccY";
inline constexpr const char* ccTouch = "ccTouch";
inline constexpr const char* sync = "sync";
inline constexpr const char* division = "division";
} // namespace ParamId

/** Everything known about one parameter. The processor's layout, the state
    code, the renderer's help and option parsing, the benchmarks and the tests
    read these rows; none of them writes a name, range or default of its own. */
struct ParameterInfo
{
    enum class Kind
    {
        continuous, // a float in plain units
        choice,     // an index into choiceName
        toggle,     // off (0) or on (1)
        whole       // an integer: a MIDI assignment, -1 for none
    };

    const char* id;
    const char* name; // as hosts show it
    Kind kind;
    float minimum, maximum, defaultValue;
    // A continuous value as text: this many decimals, where 0 means general
    // notation ("180", "312.5"); other kinds take the framework's texts.
    int decimals;
    // The release that brought the parameter: hosts keep parameters of one
    // hint in their order, and those of a later one after them.
    int versionHint;
    int numChoices;
    const char* (*choiceName) (int index);

    /** Takes only whole values (every kind but continuous). */
    constexpr bool stepped() const { return kind != Kind::continuous; }
};

namespace parameter_rows
{
constexpr const char* modeName (int i) { return modeNames[(size_t) i]; }
constexpr const char* divisionName (int i) { return TempoGrid::divisions[(size_t) i].name; }

constexpr ParameterInfo continuous (const char* id, const char* name, float lo, float hi, float def, int decimals)
{
    return { id, name, ParameterInfo::Kind::continuous, lo, hi, def, decimals, 1, 0, nullptr };
}
constexpr ParameterInfo choice (const char* id, const char* name, int count, const char* (*names) (int), int def, int hint)
{
    return { id, name, ParameterInfo::Kind::choice, 0.0f, (float) (count - 1), (float) def, 0, hint, count, names };
}
constexpr ParameterInfo toggle (const char* id, const char* name, int hint)
{
    return { id, name, ParameterInfo::Kind::toggle, 0.0f, 1.0f, 0.0f, 0, hint, 0, nullptr };
}
constexpr ParameterInfo whole (const char* id, const char* name, int lo, int hi, int def)
{
    return { id, name, ParameterInfo::Kind::whole, (float) lo, (float) hi, (float) def, 0, 1, 0, nullptr };
}
} // namespace parameter_rows

/** Every parameter in the order hosts see. Rows are only ever added at the end,
    with a version hint above all before them. */
// clang-format off
inline constexpr std::array<ParameterInfo, 16> parameterTable { {
    //                            id                     name                     range           default  decimals
    parameter_rows::continuous (ParamId::x,           "X / Speed",              0.0f,   1.0f,   0.5f,   2),
    parameter_rows::continuous (ParamId::y,           "Y / Depth",              0.0f,   1.0f,   0.75f,  2),
    parameter_rows::continuous (ParamId::window,      "Time / Slice (ms)",     25.0f, 750.0f, 180.0f,   0),
    parameter_rows::continuous (ParamId::feedback,    "Feedback",               0.0f,   0.88f,  0.25f,  2),
    parameter_rows::continuous (ParamId::dirt,        "Dirt",                   0.0f,   1.0f,   0.1f,   2),
    parameter_rows::continuous (ParamId::tone,        "Tone",                   0.0f,   1.0f,   0.65f,  2),
    parameter_rows::continuous (ParamId::mix,         "Mix",                    0.0f,   1.0f,   0.75f,  2),
    parameter_rows::continuous (ParamId::output,      "Output (dB)",          -24.0f,   6.0f,   0.0f,   2),
    //                            id                     name                     choices                       default  hint
    parameter_rows::choice     (ParamId::mode,        "Mode",                   numModes, parameter_rows::modeName, 0, 1),
    parameter_rows::toggle     (ParamId::engage,      "Engage / Touch",                                            1),
    parameter_rows::toggle     (ParamId::touchInvert, "Invert Touch",                                              1),
    //                            id                     name                     range     default
    parameter_rows::whole      (ParamId::ccX,         ParamId::ccX,            -1, 127,   -1),
    parameter_rows::whole      (ParamId::ccY,         ParamId::ccY,            -1, 127,   -1),
    parameter_rows::whole      (ParamId::ccTouch,     "Touch MIDI assignment", -1, 255,   -1),
    // Added after the first release.
    parameter_rows::toggle     (ParamId::sync,        "Sync to Tempo",                                             2),
    parameter_rows::choice     (ParamId::division,    "Sync Division",          TempoGrid::numDivisions, parameter_rows::divisionName,
                                                                                TempoGrid::defaultDivision, 2),
} };
// clang-format on

namespace ParamId
{
/** Every ID in the table's order, the index order hosts see. */
inline constexpr auto all = [] {
    std::array<const char*, parameterTable.size()> ids {};
    for (size_t i = 0; i < ids.size(); ++i)
        ids[i] = parameterTable[i].id;
    return ids;
}();
} // namespace ParamId

/** The row of an ID, or nullptr for one that is not a parameter. */
constexpr const ParameterInfo* findParameter (std::string_view id)
{
    for (const auto& row : parameterTable)
        if (id == row.id)
            return &row;
    return nullptr;
}

static_assert (
    [] {
        for (size_t i = 1; i < parameterTable.size(); ++i)
            if (parameterTable[i].versionHint < parameterTable[i - 1].versionHint || findParameter (parameterTable[i].id) != &parameterTable[i])
                return false;
        return true;
    }(),
    "IDs are unique, and a parameter added later comes after all older ones");
