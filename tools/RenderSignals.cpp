// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later

#include "RenderSignals.h"

#include "RenderFailure.h"

#include <climits>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace vorn::render
{
namespace
{
// What the signal handler may touch: plain memory and async-signal-safe calls.
char temporaryPath[PATH_MAX + 64];
volatile sig_atomic_t temporaryArmed = 0;
volatile sig_atomic_t lineDrawn = 0;
volatile sig_atomic_t interrupted = 0;
volatile pid_t children[maxChildren] {};
volatile sig_atomic_t isBatch = 0;
int reportFd = -1;

void writeAll (int fd, const char* text)
{
    for (size_t left = std::strlen (text); left > 0;)
    {
        const auto n = ::write (fd, text, left);
        if (n <= 0)
            return;
        text += n;
        left -= (size_t) n;
    }
}

extern "C" void onSignal (int)
{
    interrupted = 1;
    if (isBatch != 0)
    {
        // The renders clean up after themselves; the batch waits for them.
        for (int i = 0; i < maxChildren; ++i)
            if (children[i] > 0)
                ::kill (children[i], SIGTERM);
        return;
    }

    if (temporaryArmed != 0)
        ::unlink (temporaryPath);
    if (lineDrawn != 0)
        writeAll (STDERR_FILENO, "\r\033[K");
    writeAll (STDERR_FILENO, "vorn-xy-render: interrupted; nothing written\n");
    ::_exit (interruptedExit);
}
} // namespace

void installSignalHandlers()
{
    struct sigaction action
    {};
    action.sa_handler = onSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = 0; // no restart: a blocked call returns to the batch loop
    // Every signal whose default is to end the process quietly.
    for (int s : { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR })
        ::sigaction (s, &action, nullptr);
    // A full pipe or a file size limit is an error to report, not a death.
    std::signal (SIGPIPE, SIG_IGN);
    std::signal (SIGXFSZ, SIG_IGN);
}

void setProgressLineDrawn (bool drawn) { lineDrawn = drawn ? 1 : 0; }

bool interruptRequested() { return interrupted != 0; }

void watchChild (int slot, int pid)
{
    isBatch = 1;
    if (slot >= 0 && slot < maxChildren)
        children[slot] = (pid_t) pid;
}

void armTemporary (const char* path)
{
    temporaryArmed = 0;
    std::strncpy (temporaryPath, path, sizeof (temporaryPath) - 1);
    temporaryArmed = 1;
}

void disarmTemporary() { temporaryArmed = 0; }

void setReportDescriptor (int fd) { reportFd = fd; }

void reportTemporary (const char* path)
{
    if (reportFd < 0)
        return;
    const auto line = "temporary\t" + juce::String (path) + "\n";
    writeAll (reportFd, line.toRawUTF8());
}
} // namespace vorn::render
