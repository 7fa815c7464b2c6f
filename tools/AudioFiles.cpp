// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later

#include "AudioFiles.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn::render
{
namespace
{
// One row per container that can be written. For a lossy row defaultEncoding is the codec's name,
// which makeFormat() passes on as the encoding.
struct Container
{
    const char* name;
    int major;
    const char* defaultEncoding;
    const char* extensions; // space-separated, the first is the one written
};

// The first row is what chooseOutputFormat() falls back on for a name without an extension, so wav
// has to stay on top. ogg and opus share one libsndfile type and are told apart by name.
const Container containers[] {
    { "wav", SF_FORMAT_WAV, "f32", "wav wave bwf" },
    { "aiff", SF_FORMAT_AIFF, "f32", "aiff aif aifc" },
    { "flac", SF_FORMAT_FLAC, "s24", "flac" },
    { "ogg", SF_FORMAT_OGG, "vorbis", "ogg oga" },
    { "opus", SF_FORMAT_OGG, "opus", "opus" }, // libsndfile writes Opus in Ogg
    { "mp3", SF_FORMAT_MPEG, "mp3", "mp3" },
    { "rf64", SF_FORMAT_RF64, "f32", "rf64" }, // WAV past 4 GB
};

// Read as audio in a batch folder, besides the writable containers.
const char* const otherReadable = "w64 caf au snd";

// The container type is enough to decide, since both Ogg rows are lossy. WAVEX is not listed
// because makeFormat() switches to it after asking here.
bool isLossless (int major) { return major == SF_FORMAT_WAV || major == SF_FORMAT_AIFF || major == SF_FORMAT_FLAC || major == SF_FORMAT_RF64; }

const char* const encodings[] { "f32", "s32", "s24", "s16" };

// Compares exactly, so the word must already be in lower case, as parseOption() makes it. This
// matches the container's name and not its extensions: "wav" is found, "wave" is not.
const Container* containerNamed (const juce::String& word)
{
    for (const auto& c : containers)
        if (word == c.name)
            return &c;
    return nullptr;
}

const Container* containerForExtension (const juce::String& fileName)
{
    // The slash in front makes any name an absolute path for juce::File. The extension comes with
    // its dot, which substring drops: "Take.WAV" gives "wav".
    const auto ext = juce::File::createFileWithoutCheckingPath ("/" + fileName).getFileExtension().toLowerCase().substring (1);
    if (ext.isEmpty())
        return nullptr;
    // The list is split into words so that only a whole extension matches; "wa" does not find
    // "wav".
    for (const auto& c : containers)
        if (juce::StringArray::fromTokens (c.extensions, " ", "").contains (ext))
            return &c;
    return nullptr;
}

bool isEncoding (const juce::String& word) { return juce::StringArray (encodings, (int) std::size (encodings)).contains (word); }

// A null container or an empty encoding means the option did not name that part, and the caller
// fills it in.
struct ParsedOption
{
    const Container* container = nullptr;
    juce::String encoding;
};

// Takes the two words in either order, so "s16,aiff" means the same as "aiff,s16". An empty option
// is valid and leaves both parts unset.
ParsedOption parseOption (const juce::String& option)
{
    ParsedOption result;
    if (option.isEmpty())
        return result;

    const auto words = juce::StringArray::fromTokens (option.toLowerCase(), ",", "");
    // Quotes the option as it was typed; the lower-case copy serves for matching alone.
    auto bad = [&option] {
        fail (usageError, "--format: expected a container (wav aiff flac ogg opus mp3 rf64), a sample format (f32 s32 s24 s16) "
                          "or both as CONTAINER,SAMPLES, got '"
                              + option + "'");
    };
    if (words.size() > 2)
        bad();

    for (const auto& w : words)
    {
        // Each kind is taken once. In "wav,flac" the second word finds the container already set,
        // is no encoding either, and so fails.
        if (const auto* c = containerNamed (w.trim()); c != nullptr && result.container == nullptr)
            result.container = c;
        else if (isEncoding (w.trim()) && result.encoding.isEmpty())
            result.encoding = w.trim();
        else
            bad();
    }
    return result;
}

// Turns a table row and an optional sample format into what AudioWriter needs, or fails with a
// usage error when the two do not go together.
OutputFormat makeFormat (const Container& c, const juce::String& requested)
{
    OutputFormat f;
    f.container = c.name;
    f.encoding = requested.isNotEmpty() ? requested : juce::String (c.defaultEncoding);
    if (! isLossless (c.major))
    {
        // A lossy format leaves with bits, bytesPerSample and audioBytesLimit at 0. The zero limit
        // makes holds() accept any length before it would divide by the zero sample size.
        if (requested.isNotEmpty())
            fail (usageError, "--format: " + juce::String (c.name) + " is a lossy format and takes no sample format ('" + requested + "')");
        f.lossy = true;
        f.sndfileFormat = c.major | (juce::String (c.name) == "opus" ? SF_FORMAT_OPUS : juce::String (c.name) == "mp3" ? SF_FORMAT_MPEG_LAYER_III
                                                                                                                       : SF_FORMAT_VORBIS);
        return f;
    }

    // This tests the encoding after the default was filled in, but FLAC's default is s24, so it is
    // the user's own choice that fails here.
    if (c.major == SF_FORMAT_FLAC && (f.encoding == "f32" || f.encoding == "s32"))
        fail (usageError, "--format: flac holds 16 or 24 bits (s16 or s24), not " + f.encoding);

    const int subtype = f.encoding == "f32"   ? SF_FORMAT_FLOAT
                        : f.encoding == "s32" ? SF_FORMAT_PCM_32
                        : f.encoding == "s24" ? SF_FORMAT_PCM_24
                                              : SF_FORMAT_PCM_16;
    // The width is read from the name: "s24" gives 24. For f32 it stays 0, which sends
    // AudioWriter::write() down its float path.
    f.bits = f.encoding == "f32" ? 0 : f.encoding.substring (1).getIntValue();
    // s24 takes 3 bytes, so a stereo frame takes 6. Under the limit set below, 4294901759 bytes,
    // holds() then allows 715816959 frames.
    f.bytesPerSample = f.bits > 0 ? f.bits / 8 : 4;
    // WAV and AIFF count their bytes in 32 bits; room kept for the header.
    if (c.major == SF_FORMAT_WAV || c.major == SF_FORMAT_AIFF)
        f.audioBytesLimit = (juce::int64) 0xffffffff - 65536;

    // Anything wider than 16-bit PCM gets the extensible header other tools
    // expect (a float WAV with the plain 16-byte fmt chunk draws warnings).
    int major = c.major;
    if (major == SF_FORMAT_WAV && f.encoding != "s16")
        major = SF_FORMAT_WAVEX;
    // Only the libsndfile type may have become WAVEX; f.container still says "wav", which is what
    // messages show.
    f.sndfileFormat = major | subtype;
    return f;
}

} // namespace

void OutputFormat::refuseSize (const juce::String& fileName, juce::int64 frames, int channels) const
{
    // The product is a double from its first factor on, so a huge frame count cannot overflow it.
    // A gigabyte is 2^30 bytes here, which makes the 32-bit limit come out as 4.
    const double gigabytes = (double) frames * channels * bytesPerSample / (double) (1 << 30);
    // The suggested option keeps the sample format: s24 becomes "rf64,s24". Float needs no
    // addition because it is the default of rf64.
    fail (fileError, "cannot write " + quoted (fileName) + ": " + juce::String (gigabytes, 2) + " GB of audio is more than the 4 GB a "
                         + container + " file can hold; write RF64 instead (--format rf64" + (bits > 0 ? "," + encoding : juce::String()) + ")");
}

// Builds the format for its failures and drops the result. A sample format alone is tried on wav,
// which takes all four; it can still fail later in chooseOutputFormat(), as "s32" does with a
// .flac name.
void checkFormatOption (const juce::String& option)
{
    const auto parsed = parseOption (option);
    if (parsed.container != nullptr)
        makeFormat (*parsed.container, parsed.encoding);
    else if (parsed.encoding.isNotEmpty())
        for (const auto& c : containers)
            if (juce::String (c.name) == "wav")
                makeFormat (c, parsed.encoding);
}

OutputFormat chooseOutputFormat (const juce::String& option, const juce::String& fileName)
{
    // The two parts are settled separately: "s16" with "take.flac" gives 16-bit FLAC, and "aiff"
    // with "take.wav" gives AIFF in its default encoding.
    const auto parsed = parseOption (option);
    const auto* container = parsed.container != nullptr ? parsed.container : containerForExtension (fileName);

    if (container == nullptr)
    {
        // Looks at the last path component, so a dot in a folder's name does not count as an
        // extension. "take.xyz" is refused, while "take" and a hidden ".take" go on to WAV.
        const auto base = fileName.fromLastOccurrenceOf ("/", false, false);
        if (base.containsChar ('.') && ! base.startsWithChar ('.'))
            fail (usageError, "cannot tell the format of '" + fileName + "' from its extension; name one with --format (wav aiff flac ogg opus mp3 rf64)");
        container = &containers[0];
    }
    return makeFormat (*container, parsed.encoding);
}

juce::String batchExtension (const juce::String& option, const juce::String& inputName)
{
    const auto parsed = parseOption (option);
    // A container has its first extension written, so aiff gives "aiff" and never "aif". A sample
    // format alone leaves the container null and the input's name decides.
    if (parsed.container != nullptr)
        return juce::StringArray::fromTokens (parsed.container->extensions, " ", "")[0];

    // The input's own spelling is kept, so "a.aif" stays "aif". A lossy input, or one that can be
    // read but not written such as "b.au", ends up as wav.
    const auto ext = juce::File::createFileWithoutCheckingPath ("/" + inputName).getFileExtension().toLowerCase().substring (1);
    if (const auto* c = containerForExtension (inputName))
        if (isLossless (c->major))
            return ext;
    return "wav";
}

// Judges by the name without opening the file, so an entry taken here can still fail in
// AudioReader::fromFile().
bool hasAudioExtension (const juce::String& fileName)
{
    const auto ext = juce::File::createFileWithoutCheckingPath ("/" + fileName).getFileExtension().toLowerCase().substring (1);
    return containerForExtension (fileName) != nullptr
           || (ext.isNotEmpty() && juce::StringArray::fromTokens (otherReadable, " ", "").contains (ext));
}

//==============================================================================
std::unique_ptr<AudioReader> AudioReader::fromFile (int fd, const juce::String& name, int maxFrames)
{
    std::unique_ptr<AudioReader> reader (new AudioReader());
    // The reader owns the descriptor before the first check, so each failure below closes it
    // through the destructor.
    reader->fd = fd;

    struct stat st
    {};
    if (::fstat (fd, &st) != 0)
        fail (fileError, "cannot read input " + quoted (name) + ": " + systemError());
    // A directory can be opened for reading like a file, so it is caught here to get a message of
    // its own.
    if (S_ISDIR (st.st_mode))
        fail (fileError, "cannot open input " + quoted (name) + ": it is a directory");

    SF_INFO info {};
    // SF_FALSE keeps libsndfile from closing the descriptor in sf_close; the destructor does that
    // itself, and it must happen once.
    auto* file = sf_open_fd (fd, SFM_READ, &info, SF_FALSE);
    if (file == nullptr)
        fail (fileError, quoted (name) + " is not an audio file that can be read (" + juce::String (sf_strerror (nullptr)).trimCharactersAtEnd (".") + ")");
    // Anything but a regular file, such as a pipe, counts as not seekable, and start() then leaves
    // its length unknown.
    reader->start (file, name, maxFrames, S_ISREG (st.st_mode));
    return reader;
}

// Serves the bytes to libsndfile through callbacks. fd stays -1, so the destructor has no
// descriptor to close.
std::unique_ptr<AudioReader> AudioReader::fromMemory (const void* data, size_t size, const juce::String& name, int maxFrames)
{
    std::unique_ptr<AudioReader> reader (new AudioReader());
    reader->memory = { static_cast<const unsigned char*> (data), (juce::int64) size, 0 };

    // One table can serve all readers because it holds no state: each callback gets its reader's
    // Memory as the user pointer.
    static SF_VIRTUAL_IO io {
        [] (void* user) -> sf_count_t { return static_cast<Memory*> (user)->size; },
        [] (sf_count_t offset, int whence, void* user) -> sf_count_t {
            auto& m = *static_cast<Memory*> (user);
            const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m.position
                                                                                : m.size;
            // The offset is bounded by the size first, so that adding it to the base cannot
            // overflow. A position equal to the size is allowed and means the end of the data.
            if (offset > m.size || offset < -m.size || base + offset < 0 || base + offset > m.size)
                return -1;
            m.position = base + offset;
            return m.position;
        },
        [] (void* ptr, sf_count_t count, void* user) -> sf_count_t {
            auto& m = *static_cast<Memory*> (user);
            // Cut to what is left: at position 90 of 100, a request for 64 bytes gets 10, and the
            // next one gets 0, which is the end of the file.
            const auto n = std::max ((sf_count_t) 0, std::min (count, (sf_count_t) (m.size - m.position)));
            std::memcpy (ptr, m.data + m.position, (size_t) n);
            m.position += n;
            return n;
        },
        [] (const void*, sf_count_t, void*) -> sf_count_t { return 0; },
        [] (void* user) -> sf_count_t { return static_cast<Memory*> (user)->position; },
    };

    SF_INFO info {};
    // libsndfile keeps the address of memory for as long as the file is open. It stays good
    // because the reader lives on the heap and only the pointer to it is handed on.
    auto* file = sf_open_virtual (&io, SFM_READ, &info, &reader->memory);
    if (file == nullptr)
        fail (fileError, quoted (name) + " is not an audio file that can be read (" + juce::String (sf_strerror (nullptr)).trimCharactersAtEnd (".") + ")");
    reader->start (file, name, maxFrames, true);
    return reader;
}

// The common second half of fromFile() and fromMemory(): reads the stream's properties, refuses
// what the renderer cannot take and prepares the buffer for read().
void AudioReader::start (SNDFILE* f, const juce::String& name, int frames, bool seekable)
{
    // Stored before anything can fail, so that the destructor closes the handle when a check below
    // throws.
    file = f;
    fileName = name;
    maxFrames = std::max (1, frames);

    SF_INFO info {};
    sf_command (file, SFC_GET_CURRENT_SF_INFO, &info, sizeof (info));
    numChannels = info.channels;
    rate = (double) info.samplerate;

    SF_FORMAT_INFO major {};
    // The mask drops the sample encoding and keeps the container type, for which libsndfile then
    // gives the usual extension.
    major.format = info.format & SF_FORMAT_TYPEMASK;
    sf_command (file, SFC_GET_FORMAT_INFO, &major, sizeof (major));
    format = major.extension != nullptr ? juce::String (major.extension) : juce::String ("audio");

    if (numChannels < 1 || numChannels > 2)
        fail (fileError, quoted (name) + " has " + juce::String (numChannels) + " channels; only mono and stereo are supported");
    if (! (rate >= 1000.0 && rate <= 768000.0))
        fail (fileError, quoted (name) + " has an unsupported sample rate (" + juce::String (rate) + " Hz)");

    // libsndfile answers a length it cannot tell (a pipe, a cut Ogg stream)
    // with a huge count: that is no length at all.
    declared = seekable && info.frames >= 0 && info.frames < ((sf_count_t) 1 << 40) ? (juce::int64) info.frames : -1;

    // libsndfile renders what the file holds and notes in its log where a
    // chunk size promised more (a header left at its maximum by a pipe, a
    // data size beyond the end).
    if (seekable)
    {
        char log[2048] {};
        // A match only sets the warning; the file is still read. Inputs that cannot seek are left
        // out, as their length is unknown anyway.
        sf_command (file, SFC_GET_LOG_INFO, log, (int) sizeof (log));
        if (std::strstr (log, "(should be") != nullptr)
            headerWarning = "the header of " + quoted (name) + " promises more audio than the file holds; rendering the "
                            + juce::String (declared) + " frames that are there";
    }

    // Integer files come back exactly: n / 2^(bits-1).
    sf_command (file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    // Sized once for the largest read; read() clamps its request to maxFrames so that it cannot
    // run past this buffer.
    interleaved.assign ((size_t) (maxFrames * numChannels), 0.0f);
}

AudioReader::~AudioReader()
{
    // The handle goes before the descriptor it was opened on.
    if (file != nullptr)
        sf_close (file);
    if (fd >= 0)
        ::close (fd);
}

// Returns the frames delivered, which is 0 at the end of the input. A request above maxFrames is
// cut, so a caller must go by the returned count.
int AudioReader::read (float* const* dest, int frames)
{
    frames = std::clamp (frames, 0, maxFrames);
    const auto got = (int) sf_readf_float (file, interleaved.data(), frames);
    if (got < 0)
        fail (fileError, "cannot read input " + quoted (fileName) + ": " + juce::String (sf_strerror (file)));

    for (int c = 0; c < numChannels; ++c)
    {
        // Samples lie as L0 R0 L1 R1, so channel 1 starts at index 1 and its frame 1 is found at 1
        // + 1 * 2 = 3.
        const float* src = interleaved.data() + c;
        for (int i = 0; i < got; ++i)
            dest[c][i] = src[i * numChannels];
    }
    return got;
}

//==============================================================================
namespace
{
// The encoder's I/O onto the writer's file descriptor: a failed write is kept
// in the sink whether or not the encoder looks at the count it gets back.
sf_count_t sinkLength (void* user)
{
    struct stat st
    {};
    return ::fstat (static_cast<AudioWriter::Sink*> (user)->fd, &st) == 0 ? (sf_count_t) st.st_size : -1;
}

sf_count_t sinkSeek (sf_count_t offset, int whence, void* user)
{
    return (sf_count_t)::lseek (static_cast<AudioWriter::Sink*> (user)->fd, (off_t) offset, whence);
}

// Reads on after a short or interrupted read and stops at the end of the file or at an error,
// returning what arrived until then.
sf_count_t sinkRead (void* ptr, sf_count_t count, void* user)
{
    auto& sink = *static_cast<AudioWriter::Sink*> (user);
    sf_count_t done = 0;
    while (done < count)
    {
        const auto n = ::read (sink.fd, static_cast<char*> (ptr) + done, (size_t) (count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

sf_count_t sinkWrite (const void* ptr, sf_count_t count, void* user)
{
    auto& sink = *static_cast<AudioWriter::Sink*> (user);
    sf_count_t done = 0;
    // Once an error is kept, further calls write nothing and return 0, so the first cause is the
    // one reported.
    while (done < count && sink.error == 0)
    {
        const auto n = ::write (sink.fd, static_cast<const char*> (ptr) + done, (size_t) (count - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes no bytes without an error is counted as a full disk; otherwise this
        // loop could go round forever.
        if (n <= 0)
            sink.error = n < 0 ? errno : ENOSPC;
        else
            done += n;
    }
    return done;
}

// A seek by nothing from the current place returns the position.
sf_count_t sinkTell (void* user) { return (sf_count_t)::lseek (static_cast<AudioWriter::Sink*> (user)->fd, 0, SEEK_CUR); }

SF_VIRTUAL_IO sinkIo { sinkLength, sinkSeek, sinkRead, sinkWrite, sinkTell };
} // namespace

// Each failure here comes before a handle exists, so nothing is left open although the destructor
// does not run for an object whose constructor threw.
AudioWriter::AudioWriter (int fileDescriptor, const OutputFormat& f, double sampleRate, int channels, int frames, const juce::String& name)
    : sink { fileDescriptor }, fd (fileDescriptor), format (f), numChannels (channels), maxFrames (frames), fileName (name)
{
    SF_INFO info {};
    info.samplerate = (int) std::lround (sampleRate);
    info.channels = channels;
    info.format = format.sndfileFormat;
    // Asks libsndfile whether container, encoding, channels and rate go together before opening,
    // so that the message can name the format and the rate.
    if (! sf_format_check (&info))
        fail (fileError, "cannot write " + quoted (name) + " as " + format.name() + " at " + juce::String (info.samplerate)
                             + " Hz" + (format.container == "opus" ? " (Opus takes 8, 12, 16, 24 or 48 kHz)" : ""));

    // The address of sink goes to each callback, so this object must stay where it is until the
    // file is closed.
    file = sf_open_virtual (&sinkIo, SFM_WRITE, &info, &sink);
    if (file == nullptr)
        fail (fileError, "cannot write " + quoted (name) + " as " + format.name() + ": " + juce::String (sf_strerror (nullptr)));

    // No PEAK chunk: it carries a time stamp, and the same command must give
    // the same file.
    sf_command (file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // The lossy path hands over floats as they are, and beyond full scale they are to be limited
    // rather than wrapped. These are not counted in clippedSamples().
    if (format.lossy)
        sf_command (file, SFC_SET_CLIPPING, nullptr, SF_TRUE);

    floats.assign ((size_t) (maxFrames * numChannels), 0.0f);
    // An empty ints goes with bits at 0; write() chooses its buffer by the same test.
    if (format.bits > 0)
        ints.assign ((size_t) (maxFrames * numChannels), 0);
}

// Closes what finish() did not, for instance after write() threw. Errors are not reported here,
// and the descriptor stays open for the caller.
AudioWriter::~AudioWriter()
{
    if (file != nullptr)
        sf_close (file);
}

void AudioWriter::write (const float* const* channels, int frames)
{
    jassert (frames <= maxFrames);
    // Counts this block in before any of it is written, so a file past the container's limit is
    // refused and not begun beyond it.
    if (! format.holds (written + frames, numChannels))
        format.refuseSize (fileName, written + frames, numChannels);
    sf_count_t done;

    if (format.bits > 0)
    {
        // Rounded to nearest and clipped here rather than by libsndfile, whose
        // float-to-integer scale (2^(bits-1) - 1) would not give an unchanged
        // 16- or 24-bit sample back bit for bit. Left-justified in 32 bits, as
        // libsndfile's integer calls take them.
        const double scale = std::ldexp (1.0, format.bits - 1);
        // At 16 bits the scale is 32768 and the codes run from -32768 to 32767. So -1.0 fits
        // exactly, while 1.0 gives 32768 and is clipped by one.
        const juce::int64 maxCode = (juce::int64) scale - 1, minCode = -(juce::int64) scale;
        const int shift = 32 - format.bits;
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < frames; ++i)
            {
                // Bounded before rounding: llround answers a value past the
                // int64 range (an infinity, or 1e10 at 32 bits) with the most
                // negative number, which would wrap it to the negative limit.
                // No number (NaN) is silence.
                const double v = (double) channels[c][i] * scale;
                // The bounds lie one code outside the range so that an overload is still seen by
                // the next test: at 16 bits, 1.5 gives 49152, is bounded to 32768 and then counted
                // as clipped.
                auto code = std::isnan (v) ? 0 : (juce::int64) std::llround (std::clamp (v, (double) minCode - 1.0, (double) maxCode + 1.0));
                if (code > maxCode || code < minCode)
                {
                    // Counts samples, not frames: a stereo frame over the limit on both sides adds
                    // 2.
                    ++clipped;
                    code = std::clamp (code, minCode, maxCode);
                }
                // Shifted as unsigned so that a negative code keeps its bits: at 16 bits -1
                // becomes 0xffff0000, which is -65536 as an int.
                ints[(size_t) (i * numChannels + c)] = (int) (std::uint32_t) ((std::uint64_t) code << shift);
            }
        done = sf_writef_int (file, ints.data(), frames);
    }
    else
    {
        // Float files take the samples unchanged, so values beyond full scale are kept and not
        // counted.
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < frames; ++i)
                floats[(size_t) (i * numChannels + c)] = channels[c][i];
        done = sf_writef_float (file, floats.data(), frames);
    }

    // The sink is asked first because it holds the system's own reason; the short count below
    // catches what the encoder itself refused.
    if (sink.error != 0)
        fail (fileError, "cannot write " + quoted (fileName) + ": " + juce::String (std::strerror (sink.error)));
    if (done != frames)
        fail (fileError, "cannot write " + quoted (fileName) + ": " + juce::String (sf_strerror (file)) + " (disk full?)");
    // Counted after both checks, so it holds just the frames that were accepted. proveWhole()
    // measures the file against it.
    written += frames;
}

void AudioWriter::finish()
{
    // The member is cleared before closing, so that the destructor does not close the handle a
    // second time when a check below throws. It also means that write() must not follow.
    auto* f = file;
    file = nullptr;
    // Closing still writes, such as the encoder's last packets or the final header, so sink.error
    // has to be read after it.
    const int error = sf_close (f);
    if (sink.error != 0)
        fail (fileError, "cannot complete " + quoted (fileName) + ": " + juce::String (std::strerror (sink.error)));
    if (error != 0)
        fail (fileError, "cannot complete " + quoted (fileName) + ": " + juce::String (sf_error_number (error)));

    proveWhole();

    // Some descriptors cannot be synced and answer with EINVAL or EROFS; these two are let pass,
    // while an error such as EIO fails the render.
    if (::fsync (fd) != 0 && errno != EINVAL && errno != EROFS)
        fail (fileError, "cannot complete " + quoted (fileName) + ": " + systemError());
}

void AudioWriter::proveWhole()
{
    // libsndfile does not report every failed header update, nor a lossy
    // encoder every lost write: read the file back. A lossless header must
    // tell the length written; a lossy file is decoded to its end.
    if (::lseek (fd, 0, SEEK_SET) != 0)
        fail (fileError, "cannot check " + quoted (fileName) + ": " + systemError());
    SF_INFO info {};
    // Opened on the same descriptor, which SF_FALSE leaves open for the fsync in finish() and for
    // the caller.
    auto* check = sf_open_fd (fd, SFM_READ, &info, SF_FALSE);
    // -1 marks a file that did not open again; the message shows it as 0 frames.
    juce::int64 frames = check != nullptr ? (juce::int64) info.frames : -1;
    if (check != nullptr && format.lossy)
    {
        // Sized by the channel count found in the file, which need not be the one written; that is
        // compared after the decoding.
        std::vector<float> scratch ((size_t) (4096 * std::max (1, info.channels)));
        frames = 0;
        for (sf_count_t n; (n = sf_readf_float (check, scratch.data(), 4096)) > 0;)
            frames += n;
    }
    const bool channelsRight = check != nullptr && info.channels == numChannels;
    if (check != nullptr)
        sf_close (check);

    // Encoders pad to whole packets: up to two MP3 frames either way.
    const juce::int64 slack = format.lossy ? 2 * 1152 : 0;
    // Lossless must match exactly. For a lossy file of 100000 frames, anything from 97696 (2304
    // fewer) to 106400 (2304 + 4096 more) passes.
    if (! channelsRight || frames < written - slack || frames > written + slack + (format.lossy ? 4096 : 0))
        fail (fileError, "cannot complete " + quoted (fileName) + ": the file came back incomplete ("
                             + juce::String (std::max<juce::int64> (frames, 0)) + " of " + juce::String (written) + " frames; disk full?)");
}
} // namespace vorn::render
