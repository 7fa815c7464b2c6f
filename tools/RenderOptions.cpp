// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later

#include "RenderOptions.h"

#include "AudioFiles.h"
#include "PluginProcessor.h"

#include <cmath>
#include <cstdlib>
#include <optional>

namespace vorn::render
{
namespace
{
std::optional<double> parseNumber (const juce::String& text)
{
    const auto s = text.trim().toStdString();
    if (s.empty())
        return std::nullopt;

    char* end = nullptr;
    const double v = std::strtod (s.c_str(), &end);
    if (end != s.c_str() + s.size() || ! std::isfinite (v))
        return std::nullopt;
    return v;
}

double number (const juce::String& text, const juce::String& what)
{
    if (const auto v = parseNumber (text))
        return *v;
    fail (usageError, what + ": '" + text + "' is not a number");
}

double time (const juce::String& text, const juce::String& what, const juce::String& whole)
{
    const double t = number (text, what);
    if (t < 0.0)
        fail (usageError, what + ": time must not be negative, got '" + whole + "'");
    return t;
}

juce::StringArray splitColons (const juce::String& text) { return juce::StringArray::fromTokens (text, ":", ""); }

Hold parseHold (const juce::String& text)
{
    const auto parts = splitColons (text);
    if (parts.size() != 2)
        fail (usageError, "--hold: expected START:END in seconds, got '" + text + "'");

    const Hold h { time (parts[0], "--hold", text), time (parts[1], "--hold", text) };
    if (h.end <= h.start)
        fail (usageError, "--hold: need 0 <= START < END, got '" + text + "'");
    return h;
}

PadMove parsePad (const juce::String& text)
{
    const auto parts = splitColons (text);
    if (parts.size() != 3)
        fail (usageError, "--pad: expected T:X:Y, got '" + text + "'");

    const double t = time (parts[0], "--pad", text);
    const double x = number (parts[1], "--pad");
    const double y = number (parts[2], "--pad");
    if (x < 0.0 || x > 1.0 || y < 0.0 || y > 1.0)
        fail (usageError, "--pad: X and Y must lie in 0..1, got '" + text + "'");
    return { t, (float) x, (float) y };
}

ParameterText parseSet (const juce::String& text)
{
    if (! text.containsChar ('='))
        fail (usageError, "--set: expected ID=VALUE, got '" + text + "'");
    ParameterText p;
    p.option = "--set";
    p.id = text.upToFirstOccurrenceOf ("=", false, false).trim();
    p.from = p.to = text.fromFirstOccurrenceOf ("=", false, false);
    return p;
}

ParameterText parseAt (const juce::String& text)
{
    const auto where = splitColons (text.upToFirstOccurrenceOf ("=", false, false));
    if (! text.containsChar ('=') || where.size() != 2)
        fail (usageError, "--at: expected T:ID=VALUE, got '" + text + "'");
    ParameterText p;
    p.option = "--at";
    p.start = p.end = time (where[0], "--at", text);
    p.id = where[1].trim();
    p.from = p.to = text.fromFirstOccurrenceOf ("=", false, false);
    return p;
}

ParameterText parseRamp (const juce::String& text)
{
    const auto where = splitColons (text.upToFirstOccurrenceOf ("=", false, false));
    const auto values = splitColons (text.fromFirstOccurrenceOf ("=", false, false));
    if (! text.containsChar ('=') || where.size() != 3 || values.size() != 2)
        fail (usageError, "--ramp: expected T1:T2:ID=A:B, got '" + text + "'");
    ParameterText p;
    p.option = "--ramp";
    p.ramp = true;
    p.start = time (where[0], "--ramp", text);
    p.end = time (where[1], "--ramp", text);
    if (p.end <= p.start)
        fail (usageError, "--ramp: need T1 < T2, got '" + text + "'");
    p.id = where[2].trim();
    p.from = values[0];
    p.to = values[1];
    return p;
}

juce::String notEmpty (const juce::String& value, const juce::String& option, const char* what)
{
    if (value.trim().isEmpty())
        fail (usageError, option + " needs " + what + ", got an empty value");
    return value;
}

struct ValueOption
{
    const char* name;
    const char* alias;
    void (*apply) (Options&, const juce::String& value);
};

// One row per option that takes a value.
// clang-format off
const ValueOption valueOptions[] {
    { "--preset", nullptr, [] (Options& o, const juce::String& v) { o.preset = notEmpty (v, "--preset", "a preset number or name"); o.hasPreset = true; } },
    { "--set", nullptr, [] (Options& o, const juce::String& v) { o.sets.push_back (parseSet (v)); } },
    { "--at", nullptr, [] (Options& o, const juce::String& v) { o.automation.push_back (parseAt (v)); } },
    { "--ramp", nullptr, [] (Options& o, const juce::String& v) { o.automation.push_back (parseRamp (v)); } },
    { "--state", nullptr, [] (Options& o, const juce::String& v) { o.stateFile = notEmpty (v, "--state", "a file name"); } },
    { "--midi", nullptr, [] (Options& o, const juce::String& v) { o.midiFile = notEmpty (v, "--midi", "a file name"); } },
    { "--hold", nullptr, [] (Options& o, const juce::String& v) { o.holds.push_back (parseHold (v)); } },
    { "--pad", nullptr, [] (Options& o, const juce::String& v) { o.pads.push_back (parsePad (v)); } },
    { "--block", nullptr, [] (Options& o, const juce::String& v)
      {
          const double b = number (v, "--block");
          if (b != std::floor (b) || b < 1.0 || b > 65536.0)
              fail (usageError, "--block: expected a whole number from 1 to 65536, got '" + v + "'");
          o.block = (int) b;
      } },
    { "--tail", nullptr, [] (Options& o, const juce::String& v)
      {
          o.tail = number (v, "--tail");
          if (o.tail < 0.0 || o.tail > 3600.0)
              fail (usageError, "--tail: expected 0 to 3600 seconds, got '" + v + "'");
      } },
    { "--tempo", nullptr, [] (Options& o, const juce::String& v)
      {
          o.tempo = number (v, "--tempo");
          if (! TempoGrid::usableTempo (o.tempo))
              fail (usageError, "--tempo: expected 1 to 5000 BPM, got '" + v + "'");
      } },
    { "--format", nullptr, [] (Options& o, const juce::String& v)
      {
          checkFormatOption (notEmpty (v, "--format", "a format"));
          o.format = v;
      } },
    { "--output-dir", "-o", [] (Options& o, const juce::String& v) { o.outputDir = notEmpty (v, "-o", "a folder"); } },
    { "--jobs", "-j", [] (Options& o, const juce::String& v)
      {
          const double j = number (v, "-j");
          if (j != std::floor (j) || j < 1.0 || j > 1024.0)
              fail (usageError, "-j: expected a whole number from 1 to 1024, got '" + v + "'");
          o.jobs = (int) j;
      } },
};
// clang-format on

const ValueOption* findOption (const juce::String& name)
{
    for (const auto& o : valueOptions)
        if (name == o.name || (o.alias != nullptr && name == o.alias))
            return &o;
    return nullptr;
}

/** Checks one value against the parameter's own range and kind and returns it in plain units. */
float plainValue (juce::RangedAudioParameter& p, const juce::String& what, const juce::String& text)
{
    const auto range = p.getNormalisableRange();

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&p))
    {
        const int named = choice->choices.indexOf (text.trim(), true);
        if (named >= 0)
            return (float) named;
    }

    if (dynamic_cast<juce::AudioParameterBool*> (&p) != nullptr)
    {
        const auto t = text.trim().toLowerCase();
        if (t == "on" || t == "true")
            return 1.0f;
        if (t == "off" || t == "false")
            return 0.0f;
    }

    const auto v = parseNumber (text);
    if (! v)
    {
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&p))
            fail (usageError, what + ": '" + text + "' is not a number from 0 to " + juce::String (choice->choices.size() - 1)
                                  + " nor one of " + choice->choices.joinIntoString (", "));
        fail (usageError, what + ": '" + text + "' is not a number");
    }

    // The range is in float: the typed value is taken as the float it becomes
    // (0.88 is the float maximum of feedback, not below the double 0.88).
    const auto outOfRange = [&] {
        fail (usageError, what + ": " + text.trim() + " is out of range (" + juce::String (range.start) + " to "
                              + juce::String (range.end) + ")");
    };
    if (std::abs (*v) > 1.0e30)
        outOfRange();
    const float f = (float) *v;
    if (f < range.start || f > range.end)
        outOfRange();

    const bool whole = dynamic_cast<juce::AudioParameterInt*> (&p) != nullptr
                       || dynamic_cast<juce::AudioParameterChoice*> (&p) != nullptr
                       || dynamic_cast<juce::AudioParameterBool*> (&p) != nullptr;
    if (whole && *v != std::floor (*v))
        fail (usageError, what + ": expected a whole number, got '" + text.trim() + "'");
    return f;
}

juce::String parameterList (VornProcessor& processor)
{
    juce::StringArray ids;
    for (auto* p : processor.getParameters())
        if (auto* r = dynamic_cast<juce::RangedAudioParameter*> (p))
            ids.add (r->getParameterID());
    return ids.joinIntoString (" ");
}
} // namespace

bool optionTakesValue (const juce::String& name) { return findOption (name) != nullptr; }

Options parseArguments (const juce::StringArray& args)
{
    Options o;
    std::vector<juce::String> positional;
    bool optionsEnded = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const juce::String arg = args[i];

        if (optionsEnded || ! arg.startsWith ("-") || arg == "-")
        {
            positional.push_back (arg);
            continue;
        }
        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h")
        {
            o.help = true;
            continue;
        }
        if (arg == "--list-presets")
        {
            o.listPresets = true;
            continue;
        }

        juce::String name = arg, value;
        bool hasValue = false;
        if (arg.startsWith ("--") && arg.containsChar ('='))
        {
            name = arg.upToFirstOccurrenceOf ("=", false, false);
            value = arg.fromFirstOccurrenceOf ("=", false, false);
            hasValue = true;
        }

        const auto* option = findOption (name);
        if (option == nullptr)
            fail (usageError, "unknown option '" + name + "' (see --help)");
        if (! hasValue)
        {
            if (i + 1 >= args.size())
                fail (usageError, name + " needs a value (see --help)");
            value = args[++i];
        }
        option->apply (o, value);
    }

    if (o.help || o.listPresets)
        return o;

    if (o.outputDir.isNotEmpty())
    {
        if (positional.empty())
            fail (usageError, "-o DIR: expected input files or folders to render (see --help)");
        o.inputs = positional;
        return o;
    }

    if (o.jobs != 0)
        fail (usageError, "-j applies to a batch (-o DIR IN...)");
    if (positional.size() != 2)
        fail (usageError, "expected an input and an output file (see --help)");
    if (positional[0].isEmpty() || positional[1].isEmpty())
        fail (usageError, "expected an input and an output file, got an empty name");

    o.inputs = { positional[0] };
    o.output = positional[1];
    if (o.output.endsWithChar ('/'))
        fail (usageError, "cannot write '" + o.output + "': an output file name cannot end in '/' (for a batch into a folder use -o)");
    return o;
}

int presetIndex (const juce::String& text)
{
    // The factory presets, then the player's own in name order: the numbers
    // a program change selects.
    const auto& presets = VornProcessor::presets;
    const auto user = UserPresets::scan (UserPresets::directory()).presets;
    const int total = (int) presets.size() + (int) user.size();

    if (const auto n = parseNumber (text))
    {
        if (*n == std::floor (*n) && *n >= 0.0 && *n < (double) total)
            return (int) *n;
        fail (usageError, "unknown preset '" + text + "': numbers run from 0 to " + juce::String (total - 1)
                              + " (see --list-presets)");
    }

    for (size_t i = 0; i < presets.size(); ++i)
        if (text.trim().equalsIgnoreCase (presets[i].name))
            return (int) i;
    for (size_t i = 0; i < user.size(); ++i)
        if (text == user[i].name)
            return (int) (presets.size() + i);
    for (size_t i = 0; i < user.size(); ++i)
        if (text.trim().equalsIgnoreCase (user[i].name))
            return (int) (presets.size() + i);

    fail (usageError, "unknown preset '" + text + "' (see --list-presets)");
}

std::vector<Automation> resolveParameters (const std::vector<ParameterText>& texts, VornProcessor& processor)
{
    std::vector<Automation> result;
    for (const auto& t : texts)
    {
        auto* p = processor.parameters.getParameter (t.id);
        if (p == nullptr)
            fail (usageError, t.option + ": unknown parameter '" + t.id + "' (" + parameterList (processor) + ")");

        const auto what = t.option + " " + t.id;
        const bool whole = dynamic_cast<juce::AudioParameterFloat*> (p) == nullptr;
        result.push_back ({ t.start, t.end, t.id, plainValue (*p, what, t.from), plainValue (*p, what, t.to), whole, (int) result.size() });
    }
    return result;
}

juce::String usageText (VornProcessor& processor)
{
    juce::String ranges;
    for (auto* p : processor.getParameters())
    {
        auto* r = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (r == nullptr)
            continue;
        const auto range = r->getNormalisableRange();
        juce::String values = juce::String (range.start) + " to " + juce::String (range.end);
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (r))
            values << " or " << choice->choices.joinIntoString (", ");
        else if (dynamic_cast<juce::AudioParameterBool*> (r) != nullptr)
            values << " or off, on";
        ranges << "    " << r->getParameterID().paddedRight (' ', 12) << values << "  (" << r->getName (40) << ")\n";
    }

    return "usage: vorn-xy-render IN OUT [options]\n"
           "       vorn-xy-render -o DIR [-j N] IN... [options]\n"
           "\n"
           "Runs VORN XY over an audio file (mono or stereo, any sample rate; WAV,\n"
           "AIFF, FLAC, Ogg Vorbis, Opus, MP3 and what else libsndfile reads) and\n"
           "writes the result with the same rate and channel count. With -o, renders\n"
           "each input (a folder stands for the audio files in it) into DIR under\n"
           "its own name, N at a time (default: one per core).\n"
           "\n"
           "options:\n"
           "  --preset N|NAME      start from a preset (see --list-presets)\n"
           "  --set ID=VALUE       set a parameter in plain units, repeatable\n"
           "  --at T:ID=VALUE      set a parameter at T seconds, sample-accurate\n"
           "  --ramp T1:T2:ID=A:B  move a parameter from A to B between T1 and T2\n"
           "  --state FILE         load a saved state (as the standalone saves it)\n"
           "  --hold START:END     hold the pad (touch gate open) from START to END\n"
           "                       seconds, repeatable; overlapping holds merge\n"
           "  --pad T:X:Y          move the pad to X, Y (0..1) at T seconds\n"
           "  --midi FILE.mid      play a standard MIDI file into the processor\n"
           "  --block N            block size in samples (default 512)\n"
           "  --tail SECONDS       render this long past the end of the input (default 0)\n"
           "  --tempo BPM          a transport playing from the first sample at BPM, 4/4\n"
           "                       (for sync=on)\n"
           "  --format FORMAT      wav aiff flac ogg opus mp3 and/or f32 s32 s24 s16,\n"
           "                       e.g. flac or aiff,s24 (default: by the output's\n"
           "                       extension; wav f32, aiff f32, flac s24)\n"
           "  -o, --output-dir DIR render a batch into DIR\n"
           "  -j, --jobs N         renders at once in a batch\n"
           "  --list-presets       list the presets and exit\n"
           "  --help               show this text and exit\n"
           "\n"
           "parameters (ID, values):\n"
           + ranges
           + "\n"
             "State, preset and --set apply in that order, before the first sample.\n"
             "Events at the same sample: holds and pad moves, then --at and --ramp in\n"
             "command-line order, then MIDI. Exit status: 0 done, 1 file error (in a\n"
             "batch: any file failed), 2 bad command line, 130 interrupted.\n";
}
} // namespace vorn::render
