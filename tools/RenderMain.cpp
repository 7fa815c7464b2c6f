// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// vorn-xy-render: runs the plug-in's own processor over audio files, with a
// scripted performance of the pad (holds, pad moves), parameter automation
// and MIDI, and writes the result. The processor is driven exactly as a host
// drives it: created by the plug-in factory, prepared, then called block by
// block. A batch (-o DIR) runs one render process per file, so a file that
// fails, however it fails, fails alone.

#include "AudioFiles.h"
#include "PluginProcessor.h"
#include "RenderJob.h"
#include "RenderPlan.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace vorn::render;

namespace
{
// Runs in one of two roles, chosen in main() by whether an output folder was given. renderOne()
// renders in this process and shows its progress on the terminal or, when the environment names a
// descriptor, writes it there as text lines. Batch starts this same executable once per input, and
// those children take the renderOne() path. Each child is tied to its Job by two pipes, stderr and
// reports, and a single-threaded loop starts children, drains pipes, reaps and redraws. The report
// lines are a private protocol, so the writer in renderOne() and the readers in Batch must change
// together.
constexpr const char* toolName = "vorn-xy-render";
// A render started by a batch reports to it through this descriptor.
constexpr const char* reportVariable = "VORN_XY_RENDER_REPORT_FD";

/** One line on the terminal, redrawn at most ten times a second; only for
    runs that take longer than a second. */
class ProgressLine
{
public:
    // Off when stderr is not a terminal, so logs and pipes get no control sequences.
    ProgressLine() : enabled (::isatty (STDERR_FILENO) == 1) {}
    ~ProgressLine() { clear(); }

    // A negative fraction means the total is unknown: the bar stays empty and the percentage is a
    // question mark. A fraction of 0.5 draws 15 hashes, 15 dots and " 50%".
    void show (double fraction, const juce::String& text)
    {
        if (! enabled)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (now - started < std::chrono::seconds (1) || now - lastDrawn < std::chrono::milliseconds (100))
            return;
        lastDrawn = now;

        const int width = 30;
        // Capped at 1.0 so that width - filled, cast to an unsigned size below, cannot go
        // negative.
        const int filled = fraction >= 0.0 ? (int) (std::min (fraction, 1.0) * width) : 0;
        std::string bar ((size_t) filled, '#');
        bar.append ((size_t) (width - filled), '.');
        const auto percent = fraction >= 0.0 ? juce::String ((int) (fraction * 100.0)).paddedLeft (' ', 3) + "%" : juce::String ("   ?");
        // Set before the bytes go out, and reset in clear() only after the line is erased, so the
        // flag is never false while a bar is on the screen.
        setProgressLineDrawn (true);
        // The carriage return redraws over the old line and the escape erases what a longer text
        // left behind. With no newline to end it, the line needs the flush.
        std::fprintf (stderr, "\r[%s] %s  %s\033[K", bar.c_str(), percent.toRawUTF8(), text.toRawUTF8());
        std::fflush (stderr);
        drawn = true;
    }

    void clear()
    {
        if (drawn)
        {
            std::fprintf (stderr, "\r\033[K");
            std::fflush (stderr);
        }
        drawn = false;
        setProgressLineDrawn (false);
    }

private:
    bool enabled;
    bool drawn = false;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now(), lastDrawn {};
};

void listPresets()
{
    for (size_t i = 0; i < VornProcessor::presets.size(); ++i)
    {
        const auto& p = VornProcessor::presets[i];
        std::printf ("%d  %-20s (%s)\n", (int) i, p.name, nameOf (p.mode));
    }

    // The player's own, numbered on after the factory ones as program changes reach them.
    const auto folder = UserPresets::directory();
    const auto user = UserPresets::scan (folder);
    for (size_t i = 0; i < user.presets.size(); ++i)
    {
        // The mode is stored as the last value of the sound, a number among the other parameters.
        // It is rounded and held to the valid range because it indexes modeNames.
        const int mode = juce::jlimit (0, numModes - 1, juce::roundToInt (user.presets[i].sound.back()));
        std::printf ("%d  %-20s (%s, yours)\n", (int) (VornProcessor::presets.size() + i), user.presets[i].name.toRawUTF8(),
                     modeNames[(size_t) mode]);
    }
    // Notices go to stderr, so stdout carries nothing but the list.
    for (const auto& notice : user.notices)
        std::fprintf (stderr, "vorn-xy-render: %s\n", notice.toRawUTF8());
}

// Linear levels become decibels here: a peak of 0.5 reads "-6.02 dBFS". The engaged RMS is left
// out when no block was engaged, since there is nothing to average.
juce::String levels (const RenderResult& r)
{
    auto s = "peak " + decibels (r.peak) + ", RMS " + decibels (r.rms);
    if (r.engagedSeconds > 0.0)
        s << ", engaged RMS " << decibels (r.engagedRms) << " over " << juce::String (r.engagedSeconds, 3) << " s";
    else
        s << ", never engaged";
    return s;
}

//==============================================================================
int renderOne (const Options& o)
{
    // Set by spawn() in the children of a batch. Without it report is -1, and this run talks to
    // the terminal itself.
    const char* reportFd = std::getenv (reportVariable);
    const int report = reportFd != nullptr ? std::atoi (reportFd) : -1;
    setReportDescriptor (report);

    ProgressLine line;
    auto lastReport = std::chrono::steady_clock::now();
    const auto progress = [&] (juce::int64 done, juce::int64 total, double rate) {
        const auto now = std::chrono::steady_clock::now();
        if (report >= 0)
        {
            // At most ten lines a second, which bounds the text the batch gathers and splits again
            // on each pass.
            if (now - lastReport >= std::chrono::milliseconds (100))
            {
                lastReport = now;
                const auto text = "progress " + juce::String (done) + " " + juce::String (total) + "\n";
                // A failed write is ignored: losing a progress line costs the batch only a stale
                // bar.
                [[maybe_unused]] const auto n = ::write (report, text.toRawUTF8(), (size_t) text.getNumBytesAsUTF8());
            }
            return;
        }
        // With 96000 of 480000 frames done at 48000 Hz this shows a fraction of 0.2 and "2.0 /
        // 10.0 s". With an unknown total it passes -1 and shows only the time done.
        line.show (total > 0 ? (double) done / (double) total : -1.0,
                   juce::String ((double) done / rate, 1) + (total > 0 ? " / " + juce::String ((double) total / rate, 1) : juce::String()) + " s");
    };

    const auto r = renderFile (o, o.inputs[0], o.output, progress);
    line.clear();

    for (const auto& w : r.warnings)
        std::fprintf (stderr, "%s: warning: %s\n", toolName, w.toRawUTF8());

    if (report >= 0)
    {
        // Seven tab-separated fields counting the leading word. Tabs, because the decibel values
        // contain spaces. Batch::reap() requires exactly seven and summary() picks them by index,
        // so a field added or moved here must be matched there.
        const auto text = "result\t" + juce::String (r.seconds, 3) + "\t" + decibels (r.peak) + "\t" + decibels (r.rms) + "\t"
                          + (r.engagedSeconds > 0.0 ? decibels (r.engagedRms) : juce::String ("-")) + "\t"
                          + juce::String (r.engagedSeconds, 3) + "\t" + r.format + "\n";
        [[maybe_unused]] const auto n = ::write (report, text.toRawUTF8(), (size_t) text.getNumBytesAsUTF8());
        return 0;
    }

    // Onto /dev/stdout the audio is the output: the summary goes to stderr.
    std::fprintf (r.outputIsStdout ? stderr : stdout, "%s: wrote %s (%.3f s, %g Hz, %s, %s), %s, %.1fx real time\n", toolName,
                  o.output.toRawUTF8(), r.seconds, r.sampleRate, r.channels == 1 ? "mono" : "stereo", r.format.toRawUTF8(),
                  levels (r).toRawUTF8(), r.seconds / std::max (r.wallSeconds, 1.0e-9));
    return 0;
}

//==============================================================================
// A batch: one child process per input, at most `jobs` at a time.
struct Job
{
    juce::String input, output;
    // Above zero only while a child is running or waiting to be reaped.
    pid_t pid = -1;
    int slot = -1;
    // The read ends of the child's pipes, owned by the job; -1 before the start and again once
    // readPipes() has closed them.
    int errFd = -1, reportFd = -1;
    std::string errText, reportText;
    double fraction = 0.0;
    bool done = false, failed = false;
    juce::String failure, temporary;
    juce::StringArray result; // seconds, peak, rms, engaged rms, engaged seconds, format

    // Both pipes at their end means the child has closed them, normally by exiting. The pid test
    // keeps out jobs not yet started and jobs already reaped, whose descriptors are -1 as well.
    bool finishedOutput() const { return pid > 0 && errFd < 0 && reportFd < 0; }
};

/** The arguments every render of the batch shares: all but the inputs, -o and -j. */
juce::StringArray sharedArguments (const juce::StringArray& args)
{
    juce::StringArray shared;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        if (a == "--")
            break;
        // Drops the input names; a lone "-" counts as a name, not an option.
        if (! a.startsWith ("-") || a == "-")
            continue;
        const auto name = a.startsWith ("--") ? a.upToFirstOccurrenceOf ("=", false, false) : a;
        const bool batchOnly = name == "-o" || name == "--output-dir" || name == "-j" || name == "--jobs";
        // True when the value is the next argument, as opposed to "--name=value". If -o, --set and
        // -j all take values, "-o out --set a=1 in.wav -j 4" leaves just "--set a=1".
        const bool separateValue = optionTakesValue (name) && ! a.containsChar ('=');
        if (! batchOnly)
        {
            shared.add (a);
            if (separateValue && i + 1 < args.size())
                shared.add (args[i + 1]);
        }
        // Steps over the value even when the option was dropped; otherwise a value such as "-1"
        // would be taken for an option on the next turn.
        if (separateValue)
            ++i;
    }
    return shared;
}

// What startJob() answers. startMore() treats "later" as a reason to wait only while another
// render is running.
enum class Start
{
    started,
    later, // out of descriptors or processes: retried when a render ends
    failed
};

/** Runs a render of one file in a child process, its stderr into err and its reports into rep. */
pid_t spawn (const Job& job, const juce::StringArray& shared, const int err[2], const int rep[2])
{
    // This is only the name the child sees as argv[0]; execv() runs the path held in self.
    std::vector<std::string> strings { "/proc/self/exe" };
    for (const auto& a : shared)
        strings.push_back (a.toStdString());
    // The "--" keeps a file name that begins with a dash from being read as an option. As -o is
    // not among the shared arguments, the child renders this one pair instead of starting a batch.
    for (const auto& a : { juce::String ("--"), job.input, job.output })
        strings.push_back (a.toStdString());
    std::vector<char*> argv;
    // These pointers reach into strings, which must not change or go away before execv().
    for (auto& s : strings)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    // Found before the fork, so that the child has its path and arguments ready and builds no
    // strings between fork() and execv().
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    // The pipe ends are close-on-exec but their dup2() copies are not, so the new program keeps
    // the copies on 2 and 3 and loses the originals. Exit code 127 means execv() failed, and the
    // batch counts it as a failed render.
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        const int devNull = ::open ("/dev/null", O_RDWR);
        ::dup2 (devNull, STDIN_FILENO);
        ::dup2 (devNull, STDOUT_FILENO);
        ::dup2 (err[1], STDERR_FILENO);
        ::dup2 (rep[1], 3);
        ::setenv (reportVariable, "3", 1);
        ::execv (self.c_str(), argv.data());
        ::_exit (127);
    }
    return pid;
}

Start startJob (Job& job, const juce::StringArray& shared)
{
    const auto outcome = [] (bool retry) { return retry ? Start::later : Start::failed; };
    int err[2], rep[2];
    // Close-on-exec from the moment of creation, so children started later do not keep this job's
    // read ends open.
    if (::pipe2 (err, O_CLOEXEC) != 0)
        return outcome (errno == EMFILE || errno == ENFILE);
    if (::pipe2 (rep, O_CLOEXEC) != 0)
    {
        // close() may overwrite errno, which the caller still reads for its message.
        const int error = errno;
        ::close (err[0]);
        ::close (err[1]);
        errno = error;
        return outcome (error == EMFILE || error == ENFILE);
    }

    const pid_t pid = spawn (job, shared, err, rep);
    // Taken before the closes below can change it. The parent must give up its copies of the write
    // ends: while it held one, read() would never report the end of the pipe and the job would
    // never count as finished.
    const int error = errno;
    ::close (err[1]);
    ::close (rep[1]);
    if (pid < 0)
    {
        ::close (err[0]);
        ::close (rep[0]);
        errno = error;
        // Too many processes or too little memory can pass once another render ends, so these two
        // are worth a retry.
        return outcome (error == EAGAIN || error == ENOMEM);
    }
    job.pid = pid;
    job.errFd = err[0];
    job.reportFd = rep[0];
    return Start::started;
}

/** The last value of a "NAME ..." line a render reported, split at tabs or spaces. */
juce::StringArray reported (const Job& j, const char* name, const char* separator)
{
    const auto lines = juce::StringArray::fromLines (juce::String (j.reportText));
    // Searched from the end, so the newest progress line wins. "progress 48000 480000" comes back
    // as three tokens with the name at index 0; no match gives an empty array.
    for (int l = lines.size() - 1; l >= 0; --l)
        if (lines[l].startsWith (juce::String (name) + separator))
            return juce::StringArray::fromTokens (lines[l], separator, "");
    return {};
}

class Batch
{
public:
    // Plans the whole batch before any child starts. A refused input becomes a job that is already
    // done and failed, so it still appears in the summary. The list does not grow afterwards,
    // which keeps the Job pointers in readPipes() valid.
    Batch (const Options& o, const juce::StringArray& args) : shared (sharedArguments (args))
    {
        for (const auto& t : planBatch (o, outputFolder (o)))
        {
            Job job;
            job.input = t.input;
            job.output = t.output;
            job.done = job.failed = t.refusal.isNotEmpty();
            job.failure = t.refusal;
            jobs.push_back (job);
        }
        if (jobs.empty())
            fail (fileError, "-o: no input files to render");
        // hardware_concurrency() may answer 0 when it does not know, hence the floor of 1. Without
        // a positive -j, a machine with 8 threads gets 8 renders, unless maxChildren is lower.
        parallel = std::min (maxChildren, o.jobs > 0 ? o.jobs : (int) std::max (1u, std::thread::hardware_concurrency()));
        slots.assign ((size_t) parallel, false);
    }

    int run()
    {
        const auto started = std::chrono::steady_clock::now();
        // Prints the refusals from planning up front; report() passes over jobs that have not
        // failed.
        for (const auto& j : jobs)
            report (j);
        // Goes on until no child runs. After an interrupt startMore() starts nothing new but still
        // counts the running children, so they are drained and reaped before the summary.
        while (startMore() > 0)
        {
            readPipes();
            reapFinished();
            showProgress();
        }
        line.clear();
        return summary (std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count());
    }

private:
    static juce::String outputFolder (const Options& o)
    {
        // Trailing slashes go, so "out//" becomes "out"; a name made of slashes alone would end up
        // empty and stands for the root.
        const auto dir = o.outputDir.trimCharactersAtEnd ("/").isEmpty() ? juce::String ("/") : o.outputDir.trimCharactersAtEnd ("/");
        struct stat st
        {};
        // Makes only the last folder of the path; a missing parent is an error.
        if (::stat (dir.toRawUTF8(), &st) != 0 && ::mkdir (dir.toRawUTF8(), 0777) != 0)
            fail (fileError, "cannot make the output folder '" + o.outputDir + "': " + systemError());
        // Looks again, which covers both a folder just made and a name that exists but is
        // something else.
        if (::stat (dir.toRawUTF8(), &st) != 0 || ! S_ISDIR (st.st_mode))
            fail (fileError, "-o: '" + o.outputDir + "' is not a folder");
        return dir;
    }

    void report (const Job& j)
    {
        if (! j.failed)
            return;
        // Takes the progress bar away first so that the message starts on an empty row; the next
        // showProgress() may draw it again.
        line.clear();
        auto text = juce::String (j.failure).trimEnd();
        // A child can fail without a word on stderr, for example when execv() did not succeed.
        if (text.isEmpty())
            text = "vorn-xy-render: '" + j.input + "' failed";
        std::fprintf (stderr, "%s\n", text.toRawUTF8());
    }

    /** Starts renders while there is room; answers how many run. */
    int startMore()
    {
        while (! interruptRequested() && running < parallel && next < jobs.size())
        {
            auto& j = jobs[next];
            if (j.done)
            {
                ++next;
                continue;
            }
            const auto outcome = startJob (j, shared);
            // next stays where it is, so the same job is tried again on a later pass. With nothing
            // running there is no render to wait for, and the job falls through and is marked
            // failed.
            if (outcome == Start::later && running > 0)
                break; // a render that ends frees what this one needs
            ++next;
            if (outcome != Start::started)
            {
                j.done = j.failed = true;
                j.failure = "vorn-xy-render: cannot start a render for '" + j.input + "': " + systemError();
                report (j);
                continue;
            }
            // A free slot is certain to exist: there are as many slots as parallel, each running
            // child holds one, and running is below parallel here.
            j.slot = (int) (std::find (slots.begin(), slots.end(), false) - slots.begin());
            slots[(size_t) j.slot] = true;
            watchChild (j.slot, j.pid);
            ++running;
        }
        return running;
    }

    void readPipes()
    {
        // Rebuilt on each pass from the descriptors still open; owners has the same order, so
        // index k names the same pipe in both. The 200 ms limit on poll() lets the loop redraw and
        // notice an interrupt while the children are silent.
        std::vector<pollfd> fds;
        std::vector<std::pair<Job*, bool>> owners; // job, is the report pipe
        for (auto& j : jobs)
            for (const bool isReport : { false, true })
                if (const int fd = isReport ? j.reportFd : j.errFd; fd >= 0)
                {
                    fds.push_back ({ fd, POLLIN, 0 });
                    owners.emplace_back (&j, isReport);
                }
        ::poll (fds.data(), fds.size(), 200);

        for (size_t k = 0; k < fds.size(); ++k)
        {
            // revents also carries hang-ups and errors, which are not asked for but must lead to a
            // read, as that is how the end of a pipe is found. If poll() itself fails, the zeros
            // set above remain and nothing is read.
            if (fds[k].revents == 0)
                continue;
            auto& [j, isReport] = owners[k];
            char buffer[4096];
            // One read per ready pipe and pass, so it does not block and one chatty child cannot
            // hold up the rest. Anything left over makes the pipe ready again.
            const auto n = ::read (fds[k].fd, buffer, sizeof (buffer));
            if (n > 0)
                (isReport ? j->reportText : j->errText).append (buffer, (size_t) n);
            else if (! (n < 0 && errno == EINTR))
            {
                ::close (fds[k].fd);
                (isReport ? j->reportFd : j->errFd) = -1;
            }
        }
    }

    void reapFinished()
    {
        for (auto& j : jobs)
        {
            // Indexing past the end of a StringArray gives an empty string, which reads as 0. No
            // report yet and an unknown total of -1 therefore both leave the fraction alone, and
            // the division never meets a zero.
            if (const auto progress = reported (j, "progress", " "); progress[2].getLargeIntValue() > 0)
                j.fraction = (double) progress[1].getLargeIntValue() / (double) progress[2].getLargeIntValue();
            if (! j.finishedOutput())
                continue;
            int status = 0;
            // Retried when a signal interrupts it, because status is not filled in until the wait
            // succeeds.
            while (::waitpid (j.pid, &status, 0) < 0 && errno == EINTR) {}
            reap (j, status);
        }
    }

    void reap (Job& j, int status)
    {
        // The child has been waited for, so the system may give its pid to another process; the
        // slot must stop naming it before it is reused.
        watchChild (j.slot, 0);
        slots[(size_t) j.slot] = false;
        // Makes finishedOutput() false, so the job is not reaped twice.
        j.pid = -1;
        j.done = true;
        --running;
        j.result = reported (j, "result", "\t");
        // Exit code 0 alone is not enough: without a complete result line summary() would have no
        // figures to print.
        j.failed = ! (WIFEXITED (status) && WEXITSTATUS (status) == 0) || j.result.size() != 7;
        j.failure = juce::String (j.errText);

        // A render killed outright could not remove its temporary: the batch does.
        if (const auto temporary = reported (j, "temporary", "\t"); j.failed && temporary.size() == 2)
            ::unlink (temporary[1].toRawUTF8());
        // Added after whatever the child wrote itself, since a process ended by a signal may not
        // have explained why.
        if (j.failed && ! WIFEXITED (status))
            j.failure << "vorn-xy-render: the render of '" << j.input << "' died (signal " << WTERMSIG (status) << ")";
        else if (! j.failed && ! j.errText.empty())
        {
            line.clear();
            std::fputs (j.errText.c_str(), stderr); // its warnings
        }
        report (j);
    }

    void showProgress()
    {
        double fraction = 0.0;
        int finished = 0;
        for (const auto& j : jobs)
        {
            // A finished job counts as a whole one, failed or not. Of four files, one done and one
            // halfway give 1.5 / 4, shown as 37% with "1 of 4 files".
            fraction += j.done ? 1.0 : j.fraction;
            finished += j.done ? 1 : 0;
        }
        line.show (fraction / (double) jobs.size(), juce::String (finished) + " of " + juce::String ((int) jobs.size()) + " files");
    }

    int summary (double wall) const
    {
        int failures = 0;
        std::printf ("%-40s %10s %12s %12s %24s  %s\n", "output", "length", "peak", "RMS", "engaged RMS", "format");
        for (const auto& j : jobs)
        {
            // A job that is not done was never started, which happens when an interrupt stops
            // startMore() before its turn.
            if (j.failed || ! j.done)
            {
                ++failures;
                std::printf ("%-40s %s\n", j.output.toRawUTF8(), ! j.done ? "not rendered" : interruptRequested() ? "interrupted"
                                                                                                                  : "FAILED");
                continue;
            }
            // Index 0 holds the word "result", so the figures start at 1; "-" is what renderOne()
            // sends when the effect was never engaged.
            const auto engaged = j.result[4] == "-" ? juce::String ("never engaged") : j.result[4] + " (" + j.result[5] + " s)";
            std::printf ("%-40s %8s s %12s %12s %24s  %s\n", j.output.toRawUTF8(), j.result[1].toRawUTF8(), j.result[2].toRawUTF8(),
                         j.result[3].toRawUTF8(), engaged.toRawUTF8(), j.result[6].toRawUTF8());
        }
        std::printf ("%s: %d of %d files rendered in %.1f s, %d failed\n", toolName, (int) jobs.size() - failures, (int) jobs.size(), wall, failures);

        // Checked before the failures, so an interrupted batch exits with 130 even when some files
        // also failed.
        if (interruptRequested())
        {
            std::fprintf (stderr, "%s: interrupted\n", toolName);
            return interruptedExit;
        }
        return failures > 0 ? fileError : 0;
    }

    juce::StringArray shared;
    std::vector<Job> jobs;
    std::vector<bool> slots; // in use
    int parallel = 1, running = 0;
    // The first job not yet dealt with; it only moves forward, and stays put while a start is
    // being retried.
    size_t next = 0;
    ProgressLine line;
};

int renderBatch (const Options& o, const juce::StringArray& args)
{
    // Settings are checked once, before anything starts.
    if (o.hasPreset)
        presetIndex (o.preset);
    resolveParameters (o.sets);
    resolveParameters (o.automation);

    // Each render holds two pipes; the batch may use all the descriptors it is allowed.
    rlimit files {};
    // Raises the soft limit to the hard one, which needs no privilege. The result is not checked:
    // with the lower limit, startJob() runs out of descriptors sooner and answers "later".
    if (::getrlimit (RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max)
    {
        files.rlim_cur = files.rlim_max;
        ::setrlimit (RLIMIT_NOFILE, &files);
    }
    return Batch (o, args).run();
}
} // namespace

int main (int argc, char* argv[])
{
    installSignalHandlers();

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    try
    {
        const auto options = parseArguments (args);
        // Help wins when both are asked for. The list is printed before the JUCE framework is
        // started below.
        if (options.listPresets && ! options.help)
        {
            listPresets();
            return 0;
        }

        // The parameter tree runs a timer, which needs a message manager; no
        // display is opened.
        juce::ScopedJuceInitialiser_GUI framework;
        if (options.help)
        {
            std::fputs (usageText().toRawUTF8(), stdout);
            return 0;
        }
        return options.outputDir.isNotEmpty() ? renderBatch (options, args) : renderOne (options);
    }
    catch (const Failure& f)
    {
        // Any ProgressLine has been destroyed on the way here and has erased its bar, so the
        // message gets a row of its own. In a child of a batch it goes into the stderr pipe and
        // becomes the job's failure text.
        setProgressLineDrawn (false);
        std::fprintf (stderr, "%s: %s\n", toolName, f.message.toRawUTF8());
        return f.exitCode;
    }
}
