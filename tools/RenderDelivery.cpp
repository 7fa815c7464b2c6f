// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later

#include "RenderDelivery.h"

#include "RenderSignals.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn::render
{
namespace
{
bool isTemporaryName (const char* name)
{
    const auto prefix = std::strlen (temporaryPrefix);
    if (std::strncmp (name, temporaryPrefix, prefix) != 0 || std::strlen (name) != prefix + 6)
        return false;
    for (const char* c = name + prefix; *c != 0; ++c)
        if (! std::isalnum ((unsigned char) *c))
            return false;
    return true;
}

void removeIfStale (const juce::String& path)
{
    const int f = ::open (path.toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (f < 0)
        return;
    struct stat held
    {
    }, named {};
    const bool ours = ::fstat (f, &held) == 0 && S_ISREG (held.st_mode) && held.st_uid == ::geteuid()
                      && std::time (nullptr) - held.st_mtime >= 60;
    // The lock is free only when no render holds the file open; the name must
    // still be the file locked.
    if (ours && ::flock (f, LOCK_EX | LOCK_NB) == 0 && ::lstat (path.toRawUTF8(), &named) == 0 && named.st_dev == held.st_dev
        && named.st_ino == held.st_ino)
        ::unlink (path.toRawUTF8());
    ::close (f);
}

void writeWhole (int out, const char* data, size_t size, const juce::String& name)
{
    for (size_t done = 0; done < size;)
    {
        const auto w = ::write (out, data + done, size - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            fail (fileError, "cannot write '" + name + "': " + systemError());
        done += (size_t) w;
    }
}
} // namespace

void removeStaleTemporaries (const juce::String& folder)
{
    DIR* d = ::opendir (folder.toRawUTF8());
    if (d == nullptr)
        return;
    std::vector<juce::String> candidates;
    while (const auto* entry = ::readdir (d))
        if (isTemporaryName (entry->d_name))
            candidates.push_back (folder + "/" + entry->d_name);
    ::closedir (d);
    for (const auto& c : candidates)
        removeIfStale (c);
}

namespace
{
juce::String temporaryFolder (const Destination& d)
{
    // Beside the file it replaces, so that the rename cannot cross file
    // systems; for a stream, in the temporary folder.
    const char* tmp = std::getenv ("TMPDIR");
    return d.stream ? juce::String (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") : directoryOf (d.path);
}

mode_t temporaryMode (const Destination& d)
{
    // A render is an ordinary file; a replacement keeps the mode of the file it replaces.
    const mode_t mask = ::umask (0);
    ::umask (mask);
    return d.exists && ! d.stream ? d.mode : 0666 & ~mask;
}

const Destination& checkedSize (const Destination& d, const OutputFormat& format, int channels, juce::int64 frames)
{
    if (frames >= 0 && ! format.holds (frames, channels))
        format.refuseSize (d.name, frames, channels);
    return d;
}
} // namespace

Delivery::Temporary::Temporary (const juce::String& folder, mode_t mode)
{
    removeStaleTemporaries (folder);
    const auto pattern = folder + "/" + temporaryPrefix + "XXXXXX";
    if ((size_t) pattern.getNumBytesAsUTF8() >= PATH_MAX)
        fail (fileError, "cannot write into '" + folder + "': the path is too long");
    std::vector<char> name (pattern.toRawUTF8(), pattern.toRawUTF8() + pattern.getNumBytesAsUTF8() + 1);

    // Armed before the file exists: a signal in between removes a name not
    // yet made, which is harmless.
    armTemporary (name.data());
    fd = ::mkostemp (name.data(), O_CLOEXEC);
    if (fd < 0)
    {
        disarmTemporary();
        fail (fileError, "cannot write into '" + folder + "': " + systemError());
    }
    armTemporary (name.data());
    path = name.data();
    ::flock (fd, LOCK_EX); // held while the render lives: removeStaleTemporaries leaves it alone
    reportTemporary (name.data());
    ::fchmod (fd, mode);
}

Delivery::Temporary::~Temporary()
{
    if (fd >= 0)
        ::close (fd);
    if (! placed && path.isNotEmpty())
        ::unlink (path.toRawUTF8());
    disarmTemporary();
}

void Delivery::Temporary::close (const juce::String& name)
{
    const int f = fd;
    fd = -1;
    if (::close (f) != 0)
        fail (fileError, "cannot complete " + quoted (name) + ": " + systemError());
}

Delivery::Delivery (const Destination& d, const OutputFormat& format, double rate, int channels, int maxFrames, juce::int64 frames)
    : destination (checkedSize (d, format, channels, frames)),
      temporary (temporaryFolder (d), temporaryMode (d)),
      writer (std::make_unique<AudioWriter> (temporary.fd, format, rate, channels, maxFrames, d.name))
{
}

Delivery::~Delivery() { writer.reset(); }

void Delivery::write (const float* const* channels, int frames) { writer->write (channels, frames); }

void Delivery::complete()
{
    writer->finish();
    if (destination.stream)
    {
        copyIntoStream();
        temporary.close (destination.name);
        return;
    }
    temporary.close (destination.name);
    if (::rename (temporary.path.toRawUTF8(), destination.path.toRawUTF8()) != 0)
        fail (fileError, "cannot move the finished render to '" + destination.name + "': " + systemError());
    temporary.placed = true;
    disarmTemporary();
}

void Delivery::copyIntoStream()
{
    // Standard output is written on the descriptor this process was given;
    // anything else is opened through its name (and its links).
    const int out = destination.toStdout ? STDOUT_FILENO : ::open (destination.name.toRawUTF8(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (out < 0)
        fail (fileError, "cannot write '" + destination.name + "': " + systemError());
    ::lseek (temporary.fd, 0, SEEK_SET);
    std::vector<char> chunk (1 << 16);
    for (;;)
    {
        const auto n = ::read (temporary.fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail (fileError, "cannot read back the render for '" + destination.name + "': " + systemError());
        if (n == 0)
            break;
        writeWhole (out, chunk.data(), (size_t) n, destination.name);
    }
    if (out != STDOUT_FILENO && ::close (out) != 0)
        fail (fileError, "cannot write '" + destination.name + "': " + systemError());
}
} // namespace vorn::render
