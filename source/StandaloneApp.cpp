// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The desktop application: the framework's standalone wrapper (window, device
// handling, settings file) with this product's identity. Our own application
// class exists for two reasons the stock one cannot cover: a SIGTERM or SIGINT
// must quit exactly like closing the window, so the state is saved, and an
// unreadable "filterState" must not crash the start.

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <atomic>
#include <csignal>
#include <cstdint>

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
    struct sigaction action {};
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

        auto* settings = appProperties.getUserSettings();

        // Blanked rather than removed: a removed key would still be read from the
        // fallback settings, which on Linux are loaded from this very file.
        if (settings->containsKey (stateKey) && ! isPlausibleBase64Block (settings->getValue (stateKey)))
            settings->setValue (stateKey, juce::String());

        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            settings,
            false,                                            // appProperties owns the settings
            juce::String(),
            nullptr,
            juce::Array<juce::StandalonePluginHolder::PluginInOuts>(), // channels from the buses
            false);                                           // MIDI inputs only when the user enables them

        mainWindow->setVisible (true);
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
            juce::Timer::callAfterDelay (100, []
            {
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
    void timerCallback() override
    {
        if (pendingQuitSignal.exchange (0) != 0)
            systemRequestedQuit();
    }

    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};

START_JUCE_APPLICATION (VornStandaloneApp)
