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
// Turns the command line into an Options value and its typed parameter texts into checked values.
// parseArguments walks the arguments, sends each option through its row in optionRows, and lets
// takeFiles sort the remaining names into inputs and output. The row's function parses the value
// and writes to Options, so single settings keep the last value given while repeatable ones
// collect in order. Parameter ids and values stay text until resolveParameters checks them against
// the parameter table. Bad input ends in fail with usageError, which callers rely on not to
// return.
std::optional<double> parseNumber (const juce::String& text)
{
    // The whole trimmed text must be one finite number, or the result is empty. Callers that also
    // accept names can then try something else instead of failing.
    const auto s = text.trim().toStdString();
    if (s.empty())
        return std::nullopt;

    char* end = nullptr;
    const double v = std::strtod (s.c_str(), &end);
    // strtod stops at the first character it cannot use, so "12abc" leaves end short of the
    // string's end and is refused. It also accepts "inf" and "nan" and turns "1e999" into
    // infinity; isfinite drops those, so later range checks need not think of NaN.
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

// Parses one time field of a longer value. The message for a negative time quotes the whole value,
// because the field alone would not show which part of START:END or T:X:Y was meant.
double time (const juce::String& text, const juce::String& what, const juce::String& whole)
{
    const double t = number (text, what);
    if (t < 0.0)
        fail (usageError, what + ": time must not be negative, got '" + whole + "'");
    return t;
}

// Empty fields are kept, so "1::2" gives three parts and "1:" gives two. The callers' part counts
// therefore see a missing field, and number then refuses the empty text.
juce::StringArray splitColons (const juce::String& text) { return juce::StringArray::fromTokens (text, ":", ""); }

Hold parseHold (const juce::String& text)
{
    const auto parts = splitColons (text);
    if (parts.size() != 2)
        fail (usageError, "--hold: expected START:END in seconds, got '" + text + "'");

    const Hold h { time (parts[0], "--hold", text), time (parts[1], "--hold", text) };
    // An empty span such as "2:2" is refused along with a reversed one, so each Hold stored has
    // end greater than start.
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
    // Tested as double before the narrowing below; a double within 0..1 still lies within 0..1
    // after rounding to float.
    if (x < 0.0 || x > 1.0 || y < 0.0 || y > 1.0)
        fail (usageError, "--pad: X and Y must lie in 0..1, got '" + text + "'");
    return { t, (float) x, (float) y };
}

// Splits at the first '=' only, so a further '=' stays in the value. Start and end keep their
// default of 0, and from equals to, which makes this a single write at time 0. Whether the id
// exists is left to resolveParameters.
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
    // Only the part before the '=' is split at colons, so a colon in the value does no harm:
    // "1.5:mix=a:b" gives the time 1.5, the id "mix" and the value "a:b".
    const auto where = splitColons (text.upToFirstOccurrenceOf ("=", false, false));
    // The '=' needs its own test: without one, upToFirstOccurrenceOf returns the whole text, and
    // "1.5:mix" would pass as two parts with an empty value.
    if (! text.containsChar ('=') || where.size() != 2)
        fail (usageError, "--at: expected T:ID=VALUE, got '" + text + "'");
    ParameterText p;
    p.option = "--at";
    p.start = p.end = time (where[0], "--at", text);
    p.id = where[1].trim();
    p.from = p.to = text.fromFirstOccurrenceOf ("=", false, false);
    return p;
}

// Both sides of the '=' are split: "1:3:mix=0:0.5" gives the times 1 and 3, the id "mix" and the
// values "0" and "0.5". Unlike with --at, a value here cannot contain a colon.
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
    // The span must have a length, so a ramp's end time is greater than its start, while single
    // writes have the two equal.
    if (p.end <= p.start)
        fail (usageError, "--ramp: need T1 < T2, got '" + text + "'");
    p.id = where[2].trim();
    p.from = values[0];
    p.to = values[1];
    return p;
}

// Text of nothing but spaces counts as empty, but an accepted value is returned untrimmed, since
// spaces can be a real part of a file name.
juce::String notEmpty (const juce::String& value, const juce::String& option, const char* what)
{
    if (value.trim().isEmpty())
        fail (usageError, option + " needs " + what + ", got an empty value");
    return value;
}

// A flag ignores its value, which applyOption passes as an empty string. Either of these two flags
// makes parseArguments skip the check for file names.
void setHelp (Options& o, const juce::String&) { o.help = true; }
void setListPresets (Options& o, const juce::String&) { o.listPresets = true; }

// One row per option: how --help shows it and what it does. A row without a
// value is a flag.
// clang-format off
const std::vector<OptionRow> optionRows {
    { "--preset", nullptr, "N|NAME", "start from a preset (see --list-presets)",
      [] (Options& o, const juce::String& v) { o.preset = notEmpty (v, "--preset", "a preset number or name"); o.hasPreset = true; } },
    { "--set", nullptr, "ID=VALUE", "set a parameter in plain units, repeatable",
      [] (Options& o, const juce::String& v) { o.sets.push_back (parseSet (v)); } },
    { "--at", nullptr, "T:ID=VALUE", "set a parameter at T seconds, sample-accurate",
      [] (Options& o, const juce::String& v) { o.automation.push_back (parseAt (v)); } },
    { "--ramp", nullptr, "T1:T2:ID=A:B", "move a parameter from A to B between T1 and T2",
      [] (Options& o, const juce::String& v) { o.automation.push_back (parseRamp (v)); } },
    { "--state", nullptr, "FILE", "load a saved state (as the standalone saves it)",
      [] (Options& o, const juce::String& v) { o.stateFile = notEmpty (v, "--state", "a file name"); } },
    { "--hold", nullptr, "START:END", "hold the pad (touch gate open) from START to END\nseconds, repeatable; overlapping holds merge",
      [] (Options& o, const juce::String& v) { o.holds.push_back (parseHold (v)); } },
    { "--pad", nullptr, "T:X:Y", "move the pad to X, Y (0..1) at T seconds",
      [] (Options& o, const juce::String& v) { o.pads.push_back (parsePad (v)); } },
    { "--midi", nullptr, "FILE.mid", "play a standard MIDI file into the processor",
      [] (Options& o, const juce::String& v) { o.midiFile = notEmpty (v, "--midi", "a file name"); } },
    { "--block", nullptr, "N", "block size in samples (default 512)", [] (Options& o, const juce::String& v)
      {
          // Read as a double so that a fraction is noticed rather than cut off: "64.5" is refused,
          // while "1e3" counts as 1000. The range test comes before the cast, which keeps the
          // conversion to int within range.
          const double b = number (v, "--block");
          if (b != std::floor (b) || b < 1.0 || b > 65536.0)
              fail (usageError, "--block: expected a whole number from 1 to 65536, got '" + v + "'");
          o.block = (int) b;
      } },
    { "--tail", nullptr, "SECONDS", "render this long past the end of the input (default 0)", [] (Options& o, const juce::String& v)
      {
          o.tail = number (v, "--tail");
          if (o.tail < 0.0 || o.tail > 3600.0)
              fail (usageError, "--tail: expected 0 to 3600 seconds, got '" + v + "'");
      } },
    { "--tempo", nullptr, "BPM", "a transport playing from the first sample at BPM, 4/4\n(for sync=on)", [] (Options& o, const juce::String& v)
      {
          o.tempo = number (v, "--tempo");
          if (! TempoGrid::usableTempo (o.tempo))
              fail (usageError, "--tempo: expected 1 to 5000 BPM, got '" + v + "'");
      } },
    { "--format", nullptr, "FORMAT", "wav aiff flac ogg opus mp3 rf64 and/or f32 s32 s24 s16,\ne.g. flac or aiff,s24 (default: by the output's\nextension; wav f32, aiff f32, flac s24)",
      [] (Options& o, const juce::String& v)
      {
          // The check comes first, and the text is then stored as typed. For a batch, outputFor
          // hands that text to batchExtension to choose the file extension.
          checkFormatOption (notEmpty (v, "--format", "a format"));
          o.format = v;
      } },
    { "--output-dir", "-o", "DIR", "render a batch into DIR",
      [] (Options& o, const juce::String& v) { o.outputDir = notEmpty (v, "-o", "a folder"); } },
    { "--jobs", "-j", "N", "renders at once in a batch", [] (Options& o, const juce::String& v)
      {
          // The lowest accepted value is 1, which leaves 0 in Options::jobs to mean that the
          // option was not given. takeFiles depends on that to refuse -j without -o.
          const double j = number (v, "-j");
          if (j != std::floor (j) || j < 1.0 || j > 1024.0)
              fail (usageError, "-j: expected a whole number from 1 to 1024, got '" + v + "'");
          o.jobs = (int) j;
      } },
    { "--list-presets", nullptr, nullptr, "list the presets and exit", setListPresets },
    { "--help", "-h", nullptr, "show this text and exit", setHelp },
};
// clang-format on

const OptionRow* findOption (const juce::String& name)
{
    // Names must match exactly, including case, and there are no abbreviations. The returned
    // pointer refers to the constant table, so callers may keep it.
    for (const auto& o : optionRows)
        if (name == o.name || (o.alias != nullptr && name == o.alias))
            return &o;
    return nullptr;
}

/** Checks one value against the parameter's own range and kind and returns it in plain units. */
float plainValue (const ParameterInfo& p, const juce::String& what, const juce::String& text)
{
    using Kind = ParameterInfo::Kind;
    // Indices in this list are the parameter's values, so the names must be added in index order.
    // For a parameter without choices the list stays empty and the lookup below finds nothing.
    juce::StringArray choices;
    for (int i = 0; i < p.numChoices; ++i)
        choices.add (p.choiceName (i));

    // Names are tried before numbers and without regard to case. With the choices "A" and "B",
    // typing "b" gives 1. A choice whose name is itself a number is matched by that name, not by
    // its index.
    if (const int named = choices.indexOf (text.trim(), true); named >= 0)
        return (float) named;

    // Other text falls through to the number check, so a toggle also accepts a number within its
    // range.
    if (p.kind == Kind::toggle)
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
        if (p.kind == Kind::choice)
            fail (usageError, what + ": '" + text + "' is not a number from 0 to " + juce::String (p.numChoices - 1) + " nor one of "
                                  + choices.joinIntoString (", "));
        fail (usageError, what + ": '" + text + "' is not a number");
    }

    // The range is in float: the typed value is taken as the float it becomes
    // (0.88 is the float maximum of feedback, not below the double 0.88).
    const auto outOfRange = [&] {
        fail (usageError, what + ": " + text.trim() + " is out of range (" + juce::String (p.minimum) + " to "
                              + juce::String (p.maximum) + ")");
    };
    // This must precede the cast: converting a double too large for a float is undefined
    // behaviour. The bound 1e30 is well inside the float range of about 3.4e38.
    if (std::abs (*v) > 1.0e30)
        outOfRange();
    const float f = (float) *v;
    if (f < p.minimum || f > p.maximum)
        outOfRange();

    // Tested on the double, because rounding to float could hide a small fraction: 2.00000001
    // becomes exactly 2 as a float, but is refused here.
    if (p.stepped() && *v != std::floor (*v))
        fail (usageError, what + ": expected a whole number, got '" + text.trim() + "'");
    return f;
}

// The known ids on one line, for the message resolveParameters gives when an id is not in the
// table.
juce::String parameterList()
{
    juce::StringArray ids;
    for (const auto& p : parameterTable)
        ids.add (p.id);
    return ids.joinIntoString (" ");
}
} // namespace

bool optionTakesValue (const juce::String& name)
{
    // An unknown name gives false, the same answer as a flag, so this cannot tell whether an
    // option exists.
    const auto* row = findOption (name);
    return row != nullptr && row->value != nullptr;
}

const std::vector<OptionRow>& options() { return optionRows; }

namespace
{
/** Applies the option at args[i] (and its value, which may be the next argument); returns the index after them. */
int applyOption (Options& o, const juce::StringArray& args, int i)
{
    const juce::String arg = args[i];
    juce::String name = arg, value;
    // Only the long form can carry its value after '='. For "-o=DIR" the whole text is looked up
    // as a name, and no row matches it.
    const bool valueInline = arg.startsWith ("--") && arg.containsChar ('=');
    if (valueInline)
    {
        // Cut at the first '=', so "--set=mix=0.5" gives the name "--set" and the value "mix=0.5".
        name = arg.upToFirstOccurrenceOf ("=", false, false);
        value = arg.fromFirstOccurrenceOf ("=", false, false);
    }

    const auto* option = findOption (name);
    if (option == nullptr)
        fail (usageError, "unknown option '" + name + "' (see --help)");
    if (option->value == nullptr && valueInline)
        fail (usageError, name + " takes no value (see --help)");
    if (option->value != nullptr && ! valueInline)
    {
        if (i + 1 >= args.size())
            fail (usageError, name + " needs a value (see --help)");
        // The next argument is taken as it is, even if it starts with '-', which is how negative
        // values get through: in "--tail -1" the "-1" reaches the option's own range check.
        value = args[++i];
    }
    option->apply (o, value);
    // When the value was a separate argument, i already stands on it: an option at index 3 returns
    // 5 then, and 4 if its value was inline or it is a flag.
    return i + 1;
}

/** The files named besides the options: a batch's inputs, or one input and its output. */
void takeFiles (Options& o, const std::vector<juce::String>& positional)
{
    // A folder given with -o decides the form of the command line: every positional name is then
    // an input, and o.output stays empty.
    if (o.outputDir.isNotEmpty())
    {
        if (positional.empty())
            fail (usageError, "-o DIR: expected input files or folders to render (see --help)");
        o.inputs = positional;
        return;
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
}
} // namespace

Options parseArguments (const juce::StringArray& args)
{
    Options o;
    std::vector<juce::String> positional;
    // Once "--" has been seen, all that follows is a file name, so a file such as "-take.wav" can
    // be named.
    bool optionsEnded = false;

    // The loop header does not advance i, because an option uses up one or two arguments. Each
    // branch below must move i forward, or the loop would not end.
    for (int i = 0; i < args.size();)
    {
        const auto& arg = args[i];
        // A lone "-" counts as a file name, not as an option.
        if (optionsEnded || ! arg.startsWith ("-") || arg == "-")
            positional.push_back (args[i++]);
        else if (arg == "--")
        {
            optionsEnded = true;
            ++i;
        }
        else
            i = applyOption (o, args, i);
    }

    // Runs after the loop because -o may come after the file names. With --help or --list-presets
    // no files are required, though a bad option has already failed by now.
    if (! o.help && ! o.listPresets)
        takeFiles (o, positional);
    return o;
}

// Gives a preset's position in one numbering of factory and user presets: with 10 factory and 2
// user presets the numbers run from 0 to 11, and the first user preset is 10.
int presetIndex (const juce::String& text)
{
    // The factory presets, then the player's own in name order: the numbers
    // a program change selects.
    const auto& presets = VornProcessor::presets;
    const auto user = UserPresets::scan (UserPresets::directory()).presets;
    const int total = (int) presets.size() + (int) user.size();

    // Text that reads as a number is never tried as a name: "3.5" fails here, and a preset named
    // "7" can only be reached by its position.
    if (const auto n = parseNumber (text))
    {
        if (*n == std::floor (*n) && *n >= 0.0 && *n < (double) total)
            return (int) *n;
        fail (usageError, "unknown preset '" + text + "': numbers run from 0 to " + juce::String (total - 1)
                              + " (see --list-presets)");
    }

    // Factory names come first, so a user preset with the same name, apart from case, can only be
    // selected by number.
    for (size_t i = 0; i < presets.size(); ++i)
        if (text.trim().equalsIgnoreCase (presets[i].name))
            return (int) i;
    // The exact pass comes before the one that ignores case, so user presets "Lead" and "lead" can
    // both be reached; a single relaxed pass would stop at the first of them.
    for (size_t i = 0; i < user.size(); ++i)
        if (text == user[i].name)
            return (int) (presets.size() + i);
    for (size_t i = 0; i < user.size(); ++i)
        if (text.trim().equalsIgnoreCase (user[i].name))
            return (int) (presets.size() + i);

    fail (usageError, "unknown preset '" + text + "' (see --list-presets)");
}

// Gives one Automation per text, in the same order, and stops at the first bad one.
std::vector<Automation> resolveParameters (const std::vector<ParameterText>& texts)
{
    std::vector<Automation> result;
    for (const auto& t : texts)
    {
        const auto* p = findParameter (t.id.toStdString());
        if (p == nullptr)
            fail (usageError, t.option + ": unknown parameter '" + t.id + "' (" + parameterList() + ")");

        const auto what = t.option + " " + t.id;
        // The last field is read before the new entry is added, so it equals the entry's index. It
        // restarts at 0 with each call, so it only orders writes resolved together.
        result.push_back ({ t.start, t.end, p->id, plainValue (*p, what, t.from), plainValue (*p, what, t.to), p->stepped(), (int) result.size() });
    }
    return result;
}

// For a choice this reads like "0 to 2 or A, B, C", since plainValue takes either the index or the
// name.
juce::String parameterValues (const ParameterInfo& p)
{
    juce::String values = juce::String (p.minimum) + " to " + juce::String (p.maximum);
    if (p.kind == ParameterInfo::Kind::choice)
    {
        juce::StringArray names;
        for (int i = 0; i < p.numChoices; ++i)
            names.add (p.choiceName (i));
        values << " or " << names.joinIntoString (", ");
    }
    else if (p.kind == ParameterInfo::Kind::toggle)
        values << " or off, on";
    return values;
}

juce::String usageText()
{
    juce::String optionLines;
    for (const auto& row : optionRows)
    {
        // Builds the left column, for example "-o, --output-dir DIR". That is exactly 20
        // characters, the width padded to below; padding does not shorten, so a longer entry would
        // push its help text out of line.
        juce::String left = juce::String (row.alias != nullptr ? juce::String (row.alias) + ", " : juce::String())
                            + row.name + (row.value != nullptr ? juce::String (" ") + row.value : juce::String());
        const auto lines = juce::StringArray::fromLines (row.help);
        optionLines << "  " << left.paddedRight (' ', 20) << " " << lines[0] << "\n";
        // Further help lines are indented by 23: two leading spaces, the 20 of the left column and
        // one separating space.
        for (int i = 1; i < lines.size(); ++i)
            optionLines << juce::String().paddedRight (' ', 23) << lines[i] << "\n";
    }

    juce::String ranges;
    for (const auto& p : parameterTable)
        ranges << "    " << juce::String (p.id).paddedRight (' ', 12) << parameterValues (p) << "  (" << p.name << ")\n";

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
           + optionLines
           + "\n"
             "parameters (ID, values):\n"
           + ranges
           + "\n"
             "State, preset and --set apply in that order, before the first sample.\n"
             "Events at the same sample: holds and pad moves, then --at and --ramp in\n"
             "command-line order, then MIDI. Exit status: 0 done, 1 file error (in a\n"
             "batch: any file failed), 2 bad command line, 130 interrupted.\n";
}
} // namespace vorn::render
