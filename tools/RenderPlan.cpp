// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later

#include "RenderPlan.h"

#include "AudioFiles.h"

#include <climits>
#include <cstdio>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn::render
{
namespace
{
// Decides where rendered audio will go and refuses targets that would overwrite what is being
// read. planOutput resolves and checks one output name, and refuseInputs then compares the result
// with the files a render reads. planBatch expands folders, derives an output for each input and
// records a refusal in the target concerned, so one clash does not stop the others. Existing files
// are compared by device and inode, so links and different spellings of a path count as one file;
// a file that does not exist yet has no identity and can only be compared by name.
struct Identity
{
    dev_t device;
    ino_t inode;
    bool operator<(const Identity& o) const { return std::tie (device, inode) < std::tie (o.device, o.inode); }
};

// Uses stat, which follows links, so a link and its target have the same identity. An empty name,
// such as a state file that was not given, yields nothing.
std::optional<Identity> identityOf (const juce::String& name)
{
    struct stat st
    {};
    if (name.isEmpty() || ::stat (name.toRawUTF8(), &st) != 0)
        return std::nullopt;
    return Identity { st.st_dev, st.st_ino };
}

/** The file a chain of symbolic links ends at, existing or not; a chain
    through /proc (standard output's own links) is the stream it names. */
juce::String followLinks (const juce::String& name, bool& throughProc)
{
    auto path = name;
    // The limit ends a loop of links, which would otherwise be followed forever.
    for (int hop = 0; hop < 40; ++hop)
    {
        struct stat st
        {};
        // lstat looks at the link itself, not at its target. A path that does not exist also ends
        // the chain, so a dangling link yields the place where its target would be created.
        if (::lstat (path.toRawUTF8(), &st) != 0 || ! S_ISLNK (st.st_mode))
            return path;
        char target[PATH_MAX];
        // readlink adds no terminating zero, so the text below must be built from the returned
        // length.
        const auto n = ::readlink (path.toRawUTF8(), target, sizeof (target) - 1);
        if (n < 0)
            return path;
        const auto link = juce::String::fromUTF8 (target, (int) n);
        if (path.startsWith ("/proc/") || link.startsWith ("/proc/"))
            throughProc = true;
        // A relative target counts from the link's own folder: "out/a.wav" pointing to "b.wav"
        // becomes "out/b.wav".
        path = link.startsWithChar ('/') ? link : directoryOf (path) + "/" + link;
    }
    fail (fileError, "cannot write " + quoted (name) + ": too many levels of symbolic links");
}

void checkWritable (const Destination& d, const struct stat& st)
{
    if (S_ISDIR (st.st_mode))
        fail (fileError, "cannot write '" + d.name + "': it is a directory");
    // Other special files, such as a pipe or /dev/null, pass these checks, and planOutput marks
    // them as streams.
    if (S_ISBLK (st.st_mode))
        fail (fileError, "refusing to write onto the block device '" + d.name + "'");
    // Checked by the mode bits too: a process with the power to write anyway
    // (root) must not replace a file its owner protected.
    if (S_ISREG (st.st_mode) && ((st.st_mode & 0222) == 0 || ::access (d.path.toRawUTF8(), W_OK) != 0))
        fail (fileError, "refusing to replace the write-protected file '" + d.name + "'");
}
} // namespace

// "a.wav" gives ".", "/a.wav" gives "/" and "x/y/a.wav" gives "x/y". The result is never empty, so
// it can be passed to stat or joined with a name.
juce::String directoryOf (const juce::String& path)
{
    if (! path.containsChar ('/'))
        return ".";
    const auto d = path.upToLastOccurrenceOf ("/", false, false);
    return d.isEmpty() ? juce::String ("/") : d;
}

Destination planOutput (const juce::String& output)
{
    if (output.endsWithChar ('/'))
        fail (usageError, "cannot write '" + output + "': an output file name cannot end in '/'");

    Destination d;
    d.name = output;
    bool throughProc = false;
    d.path = followLinks (output, throughProc);

    struct stat st
    {};
    d.exists = ::stat (output.toRawUTF8(), &st) == 0;
    if (! d.exists)
    {
        // For a new file only the folder matters. It is taken from the resolved path, so a
        // dangling link is judged by where it points.
        struct stat parent
        {};
        if (::stat (directoryOf (d.path).toRawUTF8(), &parent) != 0 || ! S_ISDIR (parent.st_mode))
            fail (fileError, "cannot write '" + output + "': no such directory");
        return d;
    }

    checkWritable (d, st);
    d.mode = st.st_mode & 0777;
    // Standard output redirected into a file looks like a regular file to stat; having come
    // through /proc is what marks it as a stream.
    d.stream = ! S_ISREG (st.st_mode) || throughProc;
    struct stat out
    {};
    d.toStdout = d.stream && ::fstat (STDOUT_FILENO, &out) == 0 && out.st_dev == st.st_dev && out.st_ino == st.st_ino;
    return d;
}

void refuseInputs (const Destination& d, const std::vector<RunInput>& inputs)
{
    // Without an identity the output does not exist yet, so it cannot be one of the inputs.
    const auto target = identityOf (d.name);
    if (! target)
        return;
    for (const auto& in : inputs)
        if (const auto id = identityOf (in.name); id && ! (*id < *target) && ! (*target < *id))
            fail (fileError, "refusing to overwrite the " + juce::String (in.what) + " " + quoted (in.name));
}

//==============================================================================
namespace
{
std::vector<juce::String> expandInputs (const Options& o)
{
    std::vector<juce::String> files;
    for (const auto& in : o.inputs)
    {
        struct stat st
        {};
        // Anything but a folder, including a name that does not exist, is passed on unchanged. The
        // filters for hidden files and extensions apply only to a folder's contents.
        if (::stat (in.toRawUTF8(), &st) != 0 || ! S_ISDIR (st.st_mode))
        {
            files.push_back (in);
            continue;
        }
        juce::StringArray found;
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File::getCurrentWorkingDirectory().getChildFile (in), false, "*", juce::File::findFiles))
            if (const auto name = entry.getFile().getFileName(); ! name.startsWithChar ('.') && hasAudioExtension (name))
                found.add (name);
        // Directory order is not defined. Sorting keeps the batch order repeatable, and with it
        // which of two clashing inputs planBatch accepts.
        found.sort (false);
        for (const auto& name : found)
            files.push_back (in.trimCharactersAtEnd ("/") + "/" + name);
        if (found.isEmpty())
            std::fprintf (stderr, "vorn-xy-render: warning: no audio files in '%s'\n", in.toRawUTF8());
    }
    return files;
}

juce::String outputFor (const Options& o, const juce::String& dir, const juce::String& input)
{
    const auto base = input.fromLastOccurrenceOf ("/", false, false);
    // Only the last extension is dropped: "take.1.flac" has the stem "take.1".
    const auto stem = base.containsChar ('.') ? base.upToLastOccurrenceOf (".", false, false) : base;
    return dir + "/" + stem + "." + batchExtension (o.format, base);
}
} // namespace

std::vector<BatchTarget> planBatch (const Options& o, const juce::String& dir)
{
    std::vector<BatchTarget> targets;
    for (const auto& in : expandInputs (o))
        targets.push_back ({ in, outputFor (o, dir, in), {} });

    // Every file the batch reads, by identity: no render may write any of them.
    std::map<Identity, juce::String> read;
    for (const auto& t : targets)
        if (const auto id = identityOf (t.input))
            read.emplace (*id, t.input);
    for (const auto& [name, what] : { std::pair { o.stateFile, "state file" }, std::pair { o.midiFile, "MIDI file" } })
        if (const auto id = identityOf (name))
            read.emplace (*id, name);

    // Two maps are needed: names catch two inputs aiming at one file that does not exist yet,
    // identities catch different names for one existing file.
    std::map<juce::String, size_t> byName;
    std::map<Identity, size_t> byIdentity;
    for (size_t i = 0; i < targets.size(); ++i)
    {
        auto& t = targets[i];
        const auto id = identityOf (t.output);
        if (const auto in = id ? read.find (*id) : read.end(); in != read.end())
            t.refusal = "vorn-xy-render: refusing to write '" + t.output + "' for '" + t.input + "': it is '" + in->second + "', an input of this batch";
        else if (const auto other = byName.find (t.output); other != byName.end())
            t.refusal = "vorn-xy-render: '" + t.input + "' would write '" + t.output + "' as '" + targets[other->second].input + "' does";
        else if (const auto same = id ? byIdentity.find (*id) : byIdentity.end(); same != byIdentity.end())
            t.refusal = "vorn-xy-render: '" + t.input + "' would write '" + t.output + "', the same file as '" + targets[same->second].output + "'";
        // A refused target claims nothing. With a/x.wav and b/x.wav the first claims DIR/x.wav,
        // and the second is refused with a message naming the first.
        if (! t.refusal.isEmpty())
            continue;
        byName[t.output] = i;
        if (id)
            byIdentity[*id] = i;
    }
    return targets;
}
} // namespace vorn::render
