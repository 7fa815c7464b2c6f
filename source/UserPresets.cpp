// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#include "UserPresets.h"

#include "PluginProcessor.h"
#include "StateBlob.h"
#include "TempoGrid.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace UserPresets
{
namespace
{
// The code stores presets as small text files and hands their sounds to the audio thread. On the
// way out, save checks the name, has format build the text and has writeAtomically put it in
// place. On the way in, scan filters the folder's files by name, size and encoding, then parse
// turns each text into a Sound or a reason for skipping it. File operations report failure as a
// non-empty string. Table is separate from the files: publish and read share a sequence count, odd
// while a refill is under way, and this relies on a single publishing thread.
constexpr const char* formatKey = "vorn-xy-preset";
constexpr int maxFileBytes = 4096; // a preset is a few hundred bytes
constexpr int maxNameLength = 64;

juce::String errorText() { return std::strerror (errno); }

juce::File fileOf (const juce::File& folder, const juce::String& name) { return folder.getChildFile (name + extension); }

/** The shortest text that reads back as the same float, whatever the locale. */
juce::String number (float v)
{
    // The shortest form of a float takes about 15 characters at most, such as -1.1754944e-38, so
    // 32 leave room and the result's error code needs no test.
    char text[32];
    const auto result = std::to_chars (text, text + sizeof (text), v);
    // to_chars writes no terminating zero, so the length has to come from the end pointer.
    return juce::String (text, (size_t) (result.ptr - text));
}

/** Writes the text to a new file beside the target and renames it into
    place, so that a reader sees the old file or the new one, never half. */
juce::String writeAtomically (const juce::File& target, const juce::String& text)
{
    // The temporary file must sit in the target's folder, because rename cannot cross file
    // systems. Its name does not end in ".preset", so scan's wildcard passes over one left behind
    // by a crash.
    auto pattern = target.getParentDirectory().getChildFile (".vorn-xy-preset-XXXXXX").getFullPathName().toStdString();
    // mkostemp replaces the X's inside pattern itself, so from here on pattern holds the real file
    // name that chmod, rename and unlink need.
    const int fd = ::mkostemp (pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return "cannot write in " + target.getParentDirectory().getFullPathName() + ": " + errorText();

    const auto* bytes = text.toRawUTF8();
    size_t left = text.getNumBytesAsUTF8();
    bool ok = true;
    while (ok && left > 0)
    {
        // write may take only part of the bytes: of 300 it may accept 200, and the next turn
        // offers the remaining 100.
        const auto n = ::write (fd, bytes, left);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as failure too, or the loop could turn forever without progress.
        ok = n > 0;
        if (ok)
        {
            bytes += n;
            left -= (size_t) n;
        }
    }
    juce::String problem;
    // The data must reach the disk before the rename, or a power cut could leave the final name on
    // an incomplete file.
    if (! ok || ::fsync (fd) != 0)
        problem = errorText();
    // close runs whatever happened before, so the descriptor is not leaked, but its error is kept
    // only when no earlier one explains the failure.
    if (::close (fd) != 0 && problem.isEmpty())
        problem = errorText();
    // mkostemp makes the file private; a preset is an ordinary file.
    const mode_t mask = ::umask (0);
    ::umask (mask);
    ::chmod (pattern.c_str(), 0666 & ~mask);
    if (problem.isEmpty() && ::rename (pattern.c_str(), target.getFullPathName().toRawUTF8()) != 0)
        problem = errorText();
    // On failure only the temporary file goes; a preset already stored under the target name stays
    // as it was.
    if (problem.isNotEmpty())
    {
        ::unlink (pattern.c_str());
        return "cannot write " + target.getFullPathName() + ": " + problem;
    }
    return {};
}
} // namespace

// Only builds the path. The folder may not exist yet: scan takes that as no presets, and save
// creates it.
juce::File directory()
{
    // The XDG base directory rules: a relative XDG_DATA_HOME is to be ignored.
    const juce::String xdg (std::getenv ("XDG_DATA_HOME"));
    const auto data = xdg.startsWithChar ('/') ? juce::File (xdg)
                                               : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share");
    return data.getChildFile ("VORN XY").getChildFile ("Presets");
}

// Returns the first rule broken. save and rename apply it to the name they are about to create and
// scan to the names it finds, so a file put there by hand meets the same rules.
juce::String nameProblem (const juce::String& name)
{
    if (name.trim().isEmpty())
        return "a preset needs a name";
    if (name != name.trim())
        return "a preset's name cannot begin or end with a space";
    if (name.length() > maxNameLength)
        return "a preset's name has at most " + juce::String (maxNameLength) + " characters";
    // A separator would lead the path into another folder, and scan passes over names that begin
    // with a dot.
    if (name.containsAnyOf ("/\\") || name.startsWithChar ('.'))
        return "a preset's name cannot hold '/' or '\\' or begin with '.'";
    for (auto c : name)
        if (c < 0x20 || c == 0x7f)
            return "a preset's name cannot hold control characters";
    for (const auto& factory : VornProcessor::presets)
        if (name.equalsIgnoreCase (factory.name))
            return "'" + name + "' is a factory preset";
    return {};
}

// Lines follow the order of soundIds, so equal sounds give equal text. The format line has to come
// first, because parse rejects a text that opens with another key.
juce::String format (const Sound& sound)
{
    juce::String text;
    text << formatKey << " = " << formatVersion << "\n";
    for (size_t i = 0; i < soundIds.size(); ++i)
    {
        text << soundIds[i] << " = " << number (sound[i]);
        // The mode's name beside its number, for a reader of the file.
        if (juce::String (soundIds[i]) == ParamId::mode)
            text << "  # " << modeNames[(size_t) juce::jlimit (0, numModes - 1, juce::roundToInt (sound[i]))];
        // The value is rounded and clamped before it serves as an index, so one out of range still
        // finds a name. parse drops everything from '#', so the name is never read back.
        if (juce::String (soundIds[i]) == ParamId::division)
            text << "  # " << TempoGrid::divisions[(size_t) juce::jlimit (0, TempoGrid::numDivisions - 1, juce::roundToInt (sound[i]))].name;
        text << "\n";
    }
    return text;
}

std::optional<Sound> parse (const juce::String& text, juce::String& why)
{
    Sound sound {};
    // Marks the keys the text has given, since a 0 in sound could be either a given value or the
    // initial one.
    std::array<bool, soundIds.size()> seen {};
    bool first = true;

    for (const auto& rawLine : juce::StringArray::fromLines (text))
    {
        // The comment is cut before anything else is looked at, so an '=' inside it does not
        // count: "mode = 0  # Tape Warp" becomes "mode = 0".
        const auto line = rawLine.upToFirstOccurrenceOf ("#", false, false).trim();
        if (line.isEmpty())
            continue;
        // Comes before the test for '=', so that a foreign file is reported as foreign and not as
        // a preset with a bad line.
        if (first && ! line.upToFirstOccurrenceOf ("=", false, false).trim().equalsIgnoreCase (formatKey))
        {
            why = "not a VORN XY preset";
            return {};
        }
        if (! line.containsChar ('='))
        {
            why = "a line without '=': \"" + line.substring (0, 40) + "\"";
            return {};
        }
        const auto key = line.upToFirstOccurrenceOf ("=", false, false).trim();
        const auto value = line.fromFirstOccurrenceOf ("=", false, false).trim();

        if (first)
        {
            first = false;
            // The version must be a whole number from 1 up: 0 and 1.5 are unreadable, while 2 is
            // well formed but newer than formatVersion.
            const auto version = StateBlob::finiteNumber (value);
            if (! version || *version != std::floor (*version) || *version < 1)
            {
                why = "an unreadable format version \"" + value.substring (0, 20) + "\"";
                return {};
            }
            if (*version > formatVersion)
            {
                why = "written by a newer VORN XY (format " + value + ")";
                return {};
            }
            continue;
        }

        // Parameter keys must match in exact case, unlike the format key. The value of an unknown
        // key is not looked at.
        for (size_t i = 0; i < soundIds.size(); ++i)
        {
            if (key != soundIds[i])
                continue;
            const auto v = StateBlob::finiteNumber (value);
            if (! v)
            {
                why = juce::String (soundIds[i]) + " is not a number: \"" + value.substring (0, 20) + "\"";
                return {};
            }
            if (seen[i])
            {
                why = juce::String (soundIds[i]) + " is given twice";
                return {};
            }
            seen[i] = true;
            sound[i] = (float) *v;
        }
        // Other keys are left for later versions of the same format.
    }

    // Still true only when the text held nothing but blank lines and comments.
    if (first)
    {
        why = "empty";
        return {};
    }
    // Without sync and division a file still loads, with sync 0 and division NaN, which leaves
    // that parameter alone. Any other missing key, such as x, rejects the file.
    for (size_t i = 0; i < soundIds.size(); ++i)
    {
        if (seen[i])
            continue;
        const auto later = std::find_if (laterKeys.begin(), laterKeys.end(), [&] (const auto& k) { return juce::String (k.first) == soundIds[i]; });
        if (later == laterKeys.end())
        {
            why = juce::String ("no value for ") + soundIds[i];
            return {};
        }
        sound[i] = later->second;
    }
    return sound;
}

// A folder's time moves when an entry is added, removed or renamed. An editor that rewrites a
// preset in place therefore goes unnoticed, while save shows up because it renames.
std::int64_t changeTime (const juce::File& folder)
{
    // The framework's modification times are whole seconds: two changes in
    // one second would look like one.
    struct stat info
    {};
    if (::stat (folder.getFullPathName().toRawUTF8(), &info) != 0)
        return -1;
    // The cast comes first so that the product is formed in 64 bits: 5 s and 20 ns give
    // 5000000020.
    return (std::int64_t) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec;
}

Scan scan (const juce::File& folder)
{
    Scan result;
    if (! folder.isDirectory())
        return result;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, juce::String ("*") + extension, juce::File::findFiles))
    {
        const auto file = entry.getFile();
        const auto name = file.getFileNameWithoutExtension();
        if (name.startsWithChar ('.'))
            continue; // a write under way, or hidden on purpose

        auto skip = [&] (const juce::String& why) { result.notices.add ("skipped preset file " + file.getFullPathName() + ": " + why); };

        if (const auto problem = nameProblem (name); problem.isNotEmpty())
        {
            skip (problem);
            continue;
        }
        // Judged from the directory entry, so a huge file is never loaded. The size is tested
        // again after loading, as the file may have grown in between.
        if (entry.getFileSize() > maxFileBytes)
        {
            skip ("larger than " + juce::String (maxFileBytes) + " bytes");
            continue;
        }
        juce::MemoryBlock data;
        if (! file.loadFileAsData (data))
        {
            skip ("cannot be read");
            continue;
        }
        // A zero byte is valid UTF-8 but would end the string early and hide what follows. An
        // empty file passes here and parse reports it.
        if (data.getSize() > (size_t) maxFileBytes || ! juce::CharPointer_UTF8::isValidString (static_cast<const char*> (data.getData()), (int) data.getSize())
            || (data.getSize() > 0 && std::memchr (data.getData(), 0, data.getSize()) != nullptr))
        {
            skip ("not text");
            continue;
        }
        juce::String why;
        if (const auto sound = parse (juce::String::fromUTF8 (static_cast<const char*> (data.getData()), (int) data.getSize()), why))
            result.presets.push_back ({ name, *sound });
        else
            skip (why);
    }

    // Natural order without regard to case puts "Take 2" before "Take 10".
    std::sort (result.presets.begin(), result.presets.end(),
               [] (const Preset& a, const Preset& b) { return a.name.compareNatural (b.name, false) < 0; });
    // Directory order is arbitrary; sorting gives the same list for the same skipped files.
    result.notices.sort (false);
    return result;
}

juce::String save (const juce::File& folder, const juce::String& name, const Sound& sound)
{
    if (const auto problem = nameProblem (name); problem.isNotEmpty())
        return problem;
    if (! folder.isDirectory())
        if (const auto made = folder.createDirectory(); made.failed())
            return "cannot make the folder " + folder.getFullPathName() + ": " + made.getErrorMessage();
    return writeAtomically (fileOf (folder, name), format (sound));
}

juce::String rename (const juce::File& folder, const juce::String& from, const juce::String& to)
{
    if (const auto problem = nameProblem (to); problem.isNotEmpty())
        return problem;
    const auto source = fileOf (folder, from), target = fileOf (folder, to);
    // Must come before link, which would find the name taken by the preset itself and report a
    // clash.
    if (from == to)
        return {};
    // link then unlink: refuses to replace another preset, atomically.
    if (::link (source.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        return errno == EEXIST ? "a preset named '" + to + "' exists already" : "cannot rename '" + from + "': " + errorText();
    // If this fails, the preset stays reachable under both names; nothing is lost.
    if (::unlink (source.getFullPathName().toRawUTF8()) != 0)
        return "cannot remove the old name '" + from + "': " + errorText();
    return {};
}

juce::String remove (const juce::File& folder, const juce::String& name)
{
    if (::unlink (fileOf (folder, name).getFullPathName().toRawUTF8()) != 0)
        return "cannot delete '" + name + "': " + errorText();
    return {};
}

//==============================================================================
void Table::publish (const std::vector<Preset>& presets) noexcept
{
    // Presets beyond the capacity are left out: of 130, the first 123 are published.
    const int n = std::min ((int) presets.size(), capacity);
    const auto s = sequence.load (std::memory_order_relaxed);
    // Makes the count odd, 0 to 1 on the first call, and the fence after it keeps the new values
    // from becoming visible ahead of that mark.
    sequence.store (s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    for (int i = 0; i < n; ++i)
        for (size_t k = 0; k < soundIds.size(); ++k)
            values[(size_t) i][k].store (presets[(size_t) i].sound[k], std::memory_order_relaxed);
    count.store (n, std::memory_order_relaxed);
    // Even again, 1 to 2. The release makes the values and count visible to a reader that acquires
    // this number.
    sequence.store (s + 2, std::memory_order_release);
}

bool Table::read (int index, Sound& out) const noexcept
{
    // The number of tries is bounded so that the audio thread never waits on a refill. After a
    // false result, out may hold a mixture of old and new values and must not be used.
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        const auto before = sequence.load (std::memory_order_acquire);
        if ((before & 1u) != 0)
            continue;
        if (index < 0 || index >= count.load (std::memory_order_relaxed))
            return false;
        for (size_t k = 0; k < soundIds.size(); ++k)
            out[k] = values[(size_t) index][k].load (std::memory_order_relaxed);
        // Keeps the value loads ahead of the second look at the count. An unchanged number then
        // proves that no refill overlapped them.
        std::atomic_thread_fence (std::memory_order_acquire);
        if (sequence.load (std::memory_order_relaxed) == before)
            return true;
    }
    return false;
}
} // namespace UserPresets
