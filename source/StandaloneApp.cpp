// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The desktop application: the framework's standalone wrapper (window, device
// handling, settings file) with this product's identity. Our own application
// class exists for two reasons the stock one cannot cover: a SIGTERM or SIGINT
// must quit exactly like closing the window, so the state is saved; an
// unreadable "filterState" must not crash the start; and a settings file the
// framework could not read safely, or at all, is kept aside instead of being
// read or replaced by one holding only what this session sets.

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "SafeXml.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The signal handler only records the request; the message thread acts on it.
std::atomic<int> pendingQuitSignal { 0 };
static_assert (std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

void recordQuitSignal (int signalNumber)
{
    pendingQuitSignal.store (signalNumber);
}

void installQuitSignalHandlers()
{
    // clang-format off
    struct sigaction action {};
    // clang-format on
    action.sa_handler = recordQuitSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;

    // Replaces the framework's SIGINT handler, which quits without saving the state.
    sigaction (SIGTERM, &action, nullptr);
    sigaction (SIGINT, &action, nullptr);
}

/** True when the text could be MemoryBlock::toBase64Encoding output. The framework
    allocates as many bytes as the text's length prefix says and writes into them
    unchecked, so a negative or oversized prefix would crash every start. */
bool isPlausibleBase64Block (const juce::String& text)
{
    const auto dot = text.indexOfChar ('.');

    if (dot <= 0 || dot > 10 || ! text.substring (0, dot).containsOnly ("0123456789"))
        return false;

    const auto numBytes = text.substring (0, dot).getLargeIntValue();
    const auto numChars = (juce::int64) (text.length() - dot - 1);
    return numBytes * 8 <= numChars * 6;
}

constexpr auto stateKey = "filterState";

// The framework writes the settings as <PROPERTIES> holding one <VALUE> per key,
// the device setup as an element inside its VALUE, with MIDI inputs one level
// below that: four levels. The state inside is base-64 text of a blob of at
// most 64 KiB. Anything far beyond these bounds is not a settings file.
constexpr juce::int64 maxSettingsBytes = 4 * 1024 * 1024;
constexpr safexml::Limits settingsLimits { "PROPERTIES", 8, 4096, 256, 128 };

/** Reads the file into data if it is a regular file (links followed) of at
    most maxBytes. Anything else is never read: a link to /dev/zero would be
    read without end, and opening a FIFO blocks until someone writes to it,
    before the window opens and beyond a SIGTERM. */
bool readRegularFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& data)
{
    const auto path = file.getFullPathName();
    // clang-format off
    struct stat info {};
    // clang-format on
    if (::stat (path.toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size > maxBytes)
        return false;

    // Not blocking, and checked again once open, in case the path changed in between.
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;

    bool ok = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode);
    data.reset();
    char buffer[65536];
    while (ok)
    {
        const auto got = ::read (fd, buffer, sizeof (buffer));
        if (got == 0)
            break;
        ok = got > 0 && (juce::int64) data.getSize() + got <= maxBytes;
        if (ok)
            data.append (buffer, (size_t) got);
    }
    ::close (fd);
    return ok;
}

/** True when the framework's reader can read the whole file as settings, and
    safely: seen as that reader sees it (its own byte order mark skipped, up to
    the first zero byte), well-formed, plain, bounded XML. The framework also
    reads a binary form, whose strings it never checks for UTF-8 (and a
    compressed one); this application never writes either. */
bool isReadableSettingsFile (const juce::File& file)
{
    juce::MemoryBlock data;
    if (! readRegularFile (file, maxSettingsBytes, data))
        return false;

    const auto* bytes = static_cast<const char*> (data.getData());
    auto size = (int) data.getSize();
    if (size >= 3 && std::memcmp (bytes, "\xef\xbb\xbf", 3) == 0)
    {
        bytes += 3;
        size -= 3;
    }

    return size > 0
           && juce::CharPointer_UTF8::isValidString (bytes, size)
           && safexml::isPlainXml (juce::String::fromUTF8 (bytes, size), settingsLimits);
}

/** Moves the file to the first free name of "<name>.bad", "<name>.bad2", ...
    and returns where it went, or nothing if it could not be moved. */
juce::File keepAside (const juce::File& file)
{
    for (int i = 1; i <= 99; ++i)
    {
        const auto aside = file.getSiblingFile (file.getFileName() + ".bad" + (i > 1 ? juce::String (i) : juce::String()));
        if (aside.exists())
            continue;
        return file.moveFileTo (aside) ? aside : juce::File();
    }
    return {};
}
} // namespace

class VornStandaloneApp final : public juce::JUCEApplication,
                                private juce::Timer
{
public:
    VornStandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        // Where the framework's own wrapper keeps it on Linux: ~/.config/VORN XY.settings
        options.folderName = "~/.config";
#else
        options.folderName = "";
#endif
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return juce::CharPointer_UTF8 (JucePlugin_Name); }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        installQuitSignalHandlers();
        startTimer (50);

        auto* settings = openSettings();

        // Blanked rather than removed: a removed key would still be read from the
        // fallback settings, which on Linux are loaded from this very file.
        if (settings->containsKey (stateKey) && ! isPlausibleBase64Block (settings->getValue (stateKey)))
            settings->setValue (stateKey, juce::String());

        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            settings,
            false, // appProperties owns the settings
            juce::String(),
            nullptr,
            juce::Array<juce::StandalonePluginHolder::PluginInOuts>(), // channels from the buses
            false);                                                    // MIDI inputs only when the user enables them

        mainWindow->setVisible (true);

        if (settingsProblem.isNotEmpty())
        {
            std::fprintf (stderr, "%s\n", settingsProblem.replaceCharacter ('\n', ' ').toRawUTF8());
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Settings not read", settingsProblem);
        }
    }

    void shutdown() override
    {
        stopTimer();
        mainWindow = nullptr; // stores the device setup, muting and window position
        appProperties.saveIfNeeded();
    }

    // Same path as the window's close button: save the state, then quit.
    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            // Let dismissed dialogs and menus finish before asking again.
            juce::Timer::callAfterDelay (100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        }
        else
        {
            quit();
        }
    }

private:
    /** The user settings, from a file that is safe to read and was read whole. A
        file that is not is never read or overwritten: it is moved aside, and
        the user is told where it went. */
    juce::PropertiesFile* openSettings()
    {
        const auto file = appProperties.getStorageParameters().getDefaultFile();

        if (file.exists() && ! isReadableSettingsFile (file))
            setAside (file);

        auto* settings = appProperties.getUserSettings();
        if (settings->isValidFile())
            return settings;

        // Passed the check but the framework still read nothing: nothing has
        // been written yet, so close it and keep it aside all the same.
        appProperties.closeFiles();
        setAside (file);
        return appProperties.getUserSettings();
    }

    void setAside (const juce::File& file)
    {
        const auto aside = keepAside (file);
        if (aside != juce::File())
        {
            settingsProblem = "VORN XY could not read its settings file, so it started with default settings.\n"
                              "The unreadable file was kept as \""
                              + aside.getFullPathName() + "\".";
            return;
        }

        auto options = appProperties.getStorageParameters();
        options.doNotSave = true;
        appProperties.setStorageParameters (options);
        settingsProblem = "VORN XY could not read its settings file \"" + file.getFullPathName()
                          + "\" and could not move it aside, so it started with default settings "
                            "and will not save any this time. The file was left as it is.";
    }

    void timerCallback() override
    {
        if (pendingQuitSignal.exchange (0) != 0)
            systemRequestedQuit();
    }

    juce::ApplicationProperties appProperties;
    juce::String settingsProblem;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};

START_JUCE_APPLICATION (VornStandaloneApp)
