// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// A stand-in for the ALSA sequencer, preloaded into the standalone where the
// kernel has no sound support (no /dev/snd/seq, no snd-seq-dummy to load).
// It offers one MIDI keyboard, client 20 port 0 ("Vorn Test Keyboard"), and
// appends every port the application creates or connects to the file named
// by VORN_FAKE_SEQ_LOG, one line each:
//   loaded PID | open | create NAME | connect_from CLIENT:PORT | connect_to CLIENT:PORT | delete PORT
// Only the calls the framework's Linux MIDI code makes are provided; the
// MIDI byte coders (snd_midi_event_*) stay the real library's.

#include <alsa/asoundlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

struct _snd_seq
{
    bool opened;
    int pipe[2];
    std::atomic<int> nextPort;
};
struct _snd_seq_system_info
{
    int clients;
};
struct _snd_seq_client_info
{
    int client;
    int ports;
};
struct _snd_seq_port_info
{
    int client;
    int port;
    unsigned int caps;
    char name[64];
};

namespace
{
constexpr int keyboardClient = 20;
constexpr const char* keyboardName = "Vorn Test Keyboard";

_snd_seq sequencer;

void logLine (const char* format, ...) __attribute__ ((format (printf, 1, 2)));

void logLine (const char* format, ...)
{
    const char* path = std::getenv ("VORN_FAKE_SEQ_LOG");
    if (path == nullptr)
        return;

    char line[256];
    va_list args;
    va_start (args, format);
    const int n = std::vsnprintf (line, sizeof (line) - 1, format, args);
    va_end (args);
    if (n <= 0)
        return;

    const size_t length = std::strlen (line);
    line[length] = '\n';

    // One write per line with O_APPEND: lines from several threads never mix.
    const int fd = ::open (path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0)
    {
        [[maybe_unused]] const auto written = ::write (fd, line, length + 1);
        ::close (fd);
    }
}

__attribute__ ((constructor)) void announce() { logLine ("loaded %d", (int) getpid()); }
} // namespace

extern "C"
{
int snd_seq_open (snd_seq_t** handle, const char*, int, int)
{
    if (! sequencer.opened)
    {
        if (::pipe (sequencer.pipe) != 0)
            return -errno;
        sequencer.opened = true;
    }

    *handle = &sequencer;
    logLine ("open");
    return 0;
}

int snd_seq_close (snd_seq_t*) { return 0; }
int snd_seq_nonblock (snd_seq_t*, int) { return 0; }
int snd_seq_set_client_name (snd_seq_t*, const char*) { return 0; }
int snd_seq_client_id (snd_seq_t*) { return 128; }

size_t snd_seq_system_info_sizeof() { return sizeof (_snd_seq_system_info); }
size_t snd_seq_client_info_sizeof() { return sizeof (_snd_seq_client_info); }
size_t snd_seq_port_info_sizeof() { return sizeof (_snd_seq_port_info); }

int snd_seq_system_info (snd_seq_t*, snd_seq_system_info_t* info)
{
    info->clients = 1;
    return 0;
}

int snd_seq_system_info_get_cur_clients (const snd_seq_system_info_t* info) { return info->clients; }

int snd_seq_query_next_client (snd_seq_t*, snd_seq_client_info_t* info)
{
    if (info->client >= keyboardClient)
        return -ENOENT;

    info->client = keyboardClient;
    info->ports = 1;
    return 0;
}

int snd_seq_client_info_get_client (const snd_seq_client_info_t* info) { return info->client; }
int snd_seq_client_info_get_num_ports (const snd_seq_client_info_t* info) { return info->ports; }

void snd_seq_port_info_set_client (snd_seq_port_info_t* info, int client) { info->client = client; }
void snd_seq_port_info_set_port (snd_seq_port_info_t* info, int port) { info->port = port; }

int snd_seq_query_next_port (snd_seq_t*, snd_seq_port_info_t* info)
{
    if (info->client != keyboardClient || info->port >= 0)
        return -ENOENT;

    info->port = 0;
    info->caps = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
    std::snprintf (info->name, sizeof (info->name), "%s", keyboardName);
    return 0;
}

unsigned int snd_seq_port_info_get_capability (const snd_seq_port_info_t* info) { return info->caps; }
const char* snd_seq_port_info_get_name (const snd_seq_port_info_t* info) { return info->name; }
int snd_seq_port_info_get_port (const snd_seq_port_info_t* info) { return info->port; }

int snd_seq_create_simple_port (snd_seq_t* seq, const char* name, unsigned int, unsigned int)
{
    logLine ("create %s", name);
    return seq->nextPort++;
}

int snd_seq_delete_simple_port (snd_seq_t*, int port)
{
    logLine ("delete %d", port);
    return 0;
}

int snd_seq_connect_from (snd_seq_t*, int, int client, int port)
{
    logLine ("connect_from %d:%d", client, port);
    return 0;
}

int snd_seq_connect_to (snd_seq_t*, int, int client, int port)
{
    logLine ("connect_to %d:%d", client, port);
    return 0;
}

// The input thread polls a pipe nobody writes to: the keyboard stays silent.
int snd_seq_poll_descriptors_count (snd_seq_t*, short) { return 1; }

int snd_seq_poll_descriptors (snd_seq_t* seq, struct pollfd* pfds, unsigned int space, short events)
{
    if (space < 1)
        return 0;

    pfds[0].fd = seq->pipe[0];
    pfds[0].events = events;
    pfds[0].revents = 0;
    return 1;
}

int snd_seq_event_input (snd_seq_t*, snd_seq_event_t**) { return -EAGAIN; }
int snd_seq_event_input_pending (snd_seq_t*, int) { return 0; }
int snd_seq_free_event (snd_seq_event_t*) { return 0; }
int snd_seq_event_output_direct (snd_seq_t*, snd_seq_event_t*) { return 0; }
}
