// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The desktop application: the framework's standalone wrapper (window, device
// handling, settings file) with this product's identity. Our own application
// class exists for two reasons the stock one cannot cover: a SIGTERM or SIGINT
// must quit exactly like closing the window, so the state is saved; an
// unreadable "filterState" must not crash the start; and a settings file the
// framework could not read safely, or at all, is kept aside instead of being
// read or replaced by one holding only what this session sets; a settings file
// that cannot be written is reported, not lost in silence; a hold of the pad
// ends before anything is saved; and a start without an audio device says so
// and connects to a JACK server that appears later.

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "PluginEditor.h"
#include "SafeXml.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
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

/** True when the settings can be saved where they live: the file, if there, is
    writable, and a file can be written beside it (the framework writes a
    temporary file there and moves it over the old one). */
bool canWriteSettings (const juce::File& file)
{
    if (file.exists() && ! file.hasWriteAccess())
        return false;
    if (! file.getParentDirectory().createDirectory())
        return false;

    const juce::TemporaryFile probe (file);
    juce::FileOutputStream out (probe.getFile());
    return out.openedOk() && out.writeText ("probe", false, false, nullptr) && (out.flush(), out.getStatus().wasOk());
}

juce::String unwritableSettingsText (const juce::File& file)
{
    return "VORN XY cannot write its settings file \"" + file.getFullPathName()
           + "\", so what changes in this session (the sound, the audio device, the window) "
             "will not be kept when it quits. The file on disk is left as it is.";
}

// The editor inside the window, where there is one.
VornEditor* editorOf (juce::StandaloneFilterWindow& window)
{
    auto* processor = window.getAudioProcessor();
    return processor != nullptr ? dynamic_cast<VornEditor*> (processor->getActiveEditor()) : nullptr;
}

void endHold (juce::StandaloneFilterWindow& window)
{
    if (auto* editor = editorOf (window))
        editor->endHold();
}

/** The framework's window, with the pad's hold ended before closing saves. */
struct VornWindow : juce::StandaloneFilterWindow
{
    using StandaloneFilterWindow::StandaloneFilterWindow;

    void closeButtonPressed() override
    {
        endHold (*this);
        StandaloneFilterWindow::closeButtonPressed();
    }
};

// libjack reports to stderr every failed attempt to reach a server, five
// lines a time; looking for one that has appeared is no failure worth those.
std::atomic<bool> probingJack { false };

void jackMessage (const char* text)
{
    if (! probingJack.load())
        std::fprintf (stderr, "%s\n", text);
}

void quietenJackProbes()
{
    static bool done = false;
    if (done)
        return;
    if (auto* jack = dlopen ("libjack.so.0", RTLD_LAZY | RTLD_NOLOAD))
    {
        using SetFunction = void (*) (void (*) (const char*));
        if (auto set = reinterpret_cast<SetFunction> (dlsym (jack, "jack_set_error_function")))
            set (jackMessage);
        if (auto set = reinterpret_cast<SetFunction> (dlsym (jack, "jack_set_info_function")))
            set (jackMessage);
        done = true;
        dlclose (jack);
    }
}

const char* const noDeviceNotice = "NO AUDIO DEVICE  /  Choose one in Options > Audio/MIDI Settings... "
                                   "(a JACK server started later is connected by itself)";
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
        options.millisecondsBeforeSaving = -1; // saved by saveSettings, which sees a failure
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

        mainWindow = std::make_unique<VornWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            settings,
            false, // appProperties owns the settings
            juce::String(),
            nullptr,
            juce::Array<juce::StandalonePluginHolder::PluginInOuts>(), // channels from the buses
            false);                                                    // MIDI inputs only when the user enables them

        fitOnScreen (settings->containsKey ("windowX"));
        mainWindow->setVisible (true);

        if (settingsProblem.isNotEmpty())
            tell ("Settings not read", settingsProblem);

        if (! appProperties.getStorageParameters().doNotSave && ! canWriteSettings (settings->getFile()))
            reportUnsaved();

        watchAudioDevice();
    }

    void shutdown() override
    {
        stopTimer();
        mainWindow = nullptr; // stores the device setup, muting and window position
        saveSettings (true);
    }

    // Same path as the window's close button: save the state, then quit.
    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
        {
            endHold (*mainWindow);
            mainWindow->pluginHolder->savePluginState();
        }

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
        {
            systemRequestedQuit();
            return;
        }

        // Every 3 s, as the framework's own delayed save would: the device
        // setup and other settings changed during the session.
        if (++ticks % 60 == 0)
            saveSettings (false);
        if (ticks % 20 == 0)
            watchAudioDevice();
    }

    /** A default size (GDK_SCALE, or the desktop's own scale) that would make
        the window larger than the screen steps down until it fits. */
    void fitOnScreen (bool placedByUser)
    {
        auto* editor = editorOf (*mainWindow);
        const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
        if (editor == nullptr || display == nullptr)
            return;

        const auto shown = editor->getBoundsInParent();
        const int chromeWidth = mainWindow->getWidth() - shown.getWidth(), chromeHeight = mainWindow->getHeight() - shown.getHeight();
        if (! editor->limitDefaultScale ({ display->userArea.getWidth() - chromeWidth, display->userArea.getHeight() - chromeHeight }))
            return;

        if (placedByUser)
            mainWindow->setBounds (mainWindow->getBounds().constrainedWithin (display->userArea));
        else
            mainWindow->centreWithSize (mainWindow->getWidth(), mainWindow->getHeight());
    }

    static void tell (const juce::String& title, const juce::String& text)
    {
        std::fprintf (stderr, "%s\n", text.replaceCharacter ('\n', ' ').toRawUTF8());
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, text);
    }

    /** Saves the settings if anything changed. A file that cannot be written is
        left as it is and the user told, once a session with a box (on the way
        out only on stderr, as no box can be read then). */
    void saveSettings (bool quitting)
    {
        if (appProperties.getStorageParameters().doNotSave)
            return; // the user was told at the start

        auto* settings = appProperties.getUserSettings();
        if (! settings->needsToBeSaved())
            return;

        // The framework would move its new file over a read-only one.
        const auto file = settings->getFile();
        if ((! file.exists() || file.hasWriteAccess()) && settings->save())
        {
            unsavedReported = false;
            return;
        }

        // Not tried again until something else changes, nor by the file's destructor.
        settings->setNeedsToBeSaved (false);
        if (quitting)
            std::fprintf (stderr, "VORN XY could not save its settings to \"%s\"; the file on disk was left as it is.\n",
                          file.getFullPathName().toRawUTF8());
        else
            reportUnsaved();
    }

    void reportUnsaved()
    {
        if (unsavedReported)
            return;
        unsavedReported = true;
        tell ("Settings not saved", unwritableSettingsText (appProperties.getUserSettings()->getFile()));
    }

    /** With no audio device open the status line says so; until a device has
        been open once, a JACK server that appears is opened with its system
        ports, as a user starting the server after the application expects. */
    void watchAudioDevice()
    {
        if (mainWindow == nullptr)
            return;

        auto& devices = mainWindow->getDeviceManager();
        if (devices.getCurrentAudioDevice() != nullptr)
            deviceSeen = true;
        else if (! deviceSeen)
            openAppearedJack (devices);

        if (auto* editor = editorOf (*mainWindow))
            editor->setStatusNotice (devices.getCurrentAudioDevice() != nullptr ? juce::String() : juce::String (noDeviceNotice));
    }

    static void openAppearedJack (juce::AudioDeviceManager& devices)
    {
        for (auto* type : devices.getAvailableDeviceTypes())
        {
            if (type->getTypeName() != "JACK")
                continue;

            quietenJackProbes();
            probingJack.store (true);
            type->scanForDevices();
            probingJack.store (false);

            const auto outputs = type->getDeviceNames (false), inputs = type->getDeviceNames (true);
            if (outputs.isEmpty())
                return;

            devices.setCurrentAudioDeviceType ("JACK", true);
            auto setup = devices.getAudioDeviceSetup();
            setup.outputDeviceName = outputs.contains ("system") ? juce::String ("system") : outputs[0];
            setup.inputDeviceName = inputs.contains ("system") ? juce::String ("system") : inputs[0];
            setup.useDefaultInputChannels = setup.useDefaultOutputChannels = true;
            devices.setAudioDeviceSetup (setup, true);
            return;
        }
    }

    juce::ApplicationProperties appProperties;
    juce::String settingsProblem;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
    int ticks = 0;
    bool unsavedReported = false;
    bool deviceSeen = false;
};

START_JUCE_APPLICATION (VornStandaloneApp)
