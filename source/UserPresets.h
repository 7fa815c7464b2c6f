// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "Parameters.h"

/** The player's own presets: one small text file each, NAME.preset, in
    "VORN XY/Presets" under the per-user data folder ($XDG_DATA_HOME, else
    ~/.local/share), shared by every format and the renderer. A preset holds
    what a factory preset holds: the sound, not the gate, the output level or
    the MIDI assignments, and beside it whether the slice follows the tempo.

        vorn-xy-preset = 1
        x = 0.35
        ...
        mode = 0  # Tape Warp
        sync = 1
        division = 4  # 1/8

    The first line names the format and its version; then one "key = value"
    a line, in any order, '#' starting a comment. A file that is damaged,
    foreign or from a newer version is skipped with a notice and never takes
    the others with it. Files are read and written on the message thread only;
    writes go to a temporary file first and are renamed into place. */
namespace UserPresets
{
/** The parameters a preset sets, in the order it sets them. A value that is
    not a number (NaN) is left as it is: a factory preset, or a file written
    before sync was kept, turns sync off and leaves the division alone. */
inline constexpr std::array<const char*, 10> soundIds { ParamId::x, ParamId::y, ParamId::window, ParamId::feedback,
                                                        ParamId::dirt, ParamId::tone, ParamId::mix, ParamId::mode,
                                                        ParamId::sync, ParamId::division };
using Sound = std::array<float, soundIds.size()>;
/** Keys an older file may lack, and what a missing one reads as. */
inline constexpr std::array<std::pair<const char*, float>, 2> laterKeys { { { ParamId::sync, 0.0f },
                                                                            { ParamId::division, std::numeric_limits<float>::quiet_NaN() } } };

inline constexpr int formatVersion = 1;
inline constexpr const char* extension = ".preset";

struct Preset
{
    juce::String name;
    Sound sound {};
};

/** "VORN XY/Presets" in the per-user data folder. */
juce::File directory();

/** Why a name cannot be a preset's, or empty when it can: empty, longer than
    64 characters, a path, hidden, with control characters, or a factory
    preset's name (any case). */
juce::String nameProblem (const juce::String& name);

/** The file's text for a sound. */
juce::String format (const Sound&);

/** The sound a file's text holds, or nothing with the reason in `why`. */
std::optional<Sound> parse (const juce::String& text, juce::String& why);

struct Scan
{
    std::vector<Preset> presets; // in name order
    juce::StringArray notices;   // one per skipped file
};

/** When the folder's list of files last changed, in nanoseconds (saving,
    renaming and deleting all change it), or -1 when there is no folder. */
std::int64_t changeTime (const juce::File& folder);

/** Every readable preset of a folder, in name order. */
Scan scan (const juce::File& folder);

/** Each returns an empty string on success, else what went wrong. */
juce::String save (const juce::File& folder, const juce::String& name, const Sound&);             // creates or replaces
juce::String rename (const juce::File& folder, const juce::String& from, const juce::String& to); // never replaces
juce::String remove (const juce::File& folder, const juce::String& name);

/** The user presets' sounds as the audio thread reads them: filled on the
    message thread, read without a lock or an allocation (a sequence count
    around the values tells a reader that met a refill to try again). */
class Table
{
public:
    static constexpr int capacity = 123; // program changes 5 to 127

    void publish (const std::vector<Preset>&) noexcept;
    int size() const noexcept { return count.load (std::memory_order_acquire); }

    /** The sound at an index, false when there is none (or a refill kept it busy). */
    bool read (int index, Sound& out) const noexcept;

private:
    std::atomic<std::uint32_t> sequence { 0 };
    std::atomic<int> count { 0 };
    std::array<std::array<std::atomic<float>, soundIds.size()>, capacity> values {};
};
} // namespace UserPresets
