# The plug-in: one shared-code target (VornXY) that the Standalone, VST3 and LV2
# wrappers link, and that tools, tests and benchmarks link as well.

juce_add_plugin(VornXY
    PRODUCT_NAME "VORN XY"
    COMPANY_NAME "VORN"
    BUNDLE_ID audio.vorn.xy
    PLUGIN_MANUFACTURER_CODE Vorn
    PLUGIN_CODE Vrxy
    FORMATS Standalone VST3 LV2
    LV2URI urn:vorn:xy
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE
    VST3_CATEGORIES Fx Delay)

juce_add_binary_data(VornXYData
    HEADER_NAME BinaryData.h
    NAMESPACE BinaryData
    SOURCES ${PROJECT_SOURCE_DIR}/resources/vorn-xy-logo-approved.jpg)
# The plug-in formats are shared objects, so the resource library must be too.
set_target_properties(VornXYData PROPERTIES POSITION_INDEPENDENT_CODE TRUE)

vorn_add_own_sources(VornXY
    source/TempoGrid.cpp
    source/GridRestarts.cpp
    source/LiveTempo.cpp
    source/UserPresets.cpp
    source/Parameters.cpp
    source/PluginProcessor.cpp
    source/ProcessorBypass.cpp
    source/StateBlob.cpp
    source/PluginEditor.cpp
    source/VornLook.cpp
    source/XYPad.cpp)

target_include_directories(VornXY PUBLIC ${PROJECT_SOURCE_DIR}/source)

target_compile_definitions(VornXY
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_JACK=1
        JUCE_ALSA=1
    PRIVATE
        # Debian's JUCE reads the LV2 URI before the LV2URI argument is applied.
        JucePlugin_LV2URI="urn:vorn:xy")

target_link_libraries(VornXY
    PRIVATE
        VornXYData
        vorn_engine
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_audio_devices
        juce::juce_audio_formats
        juce::juce_gui_basics
    PUBLIC
        juce::juce_recommended_config_flags)

# The desktop application: the framework's standalone wrapper, started by our own
# application class so that SIGTERM/SIGINT quit with the state saved.
vorn_add_own_sources(VornXY_Standalone source/StandaloneApp.cpp)
target_compile_definitions(VornXY_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)

# Each plug-in binary exports its entry points and nothing else. By default it
# would also export the resource functions (BinaryData::getNamedResource, ...)
# and the framework's template copies, and a host process holding two framework
# plug-ins could bind one's calls to the other's copies.
foreach(_vorn_format VST3 LV2)
    set(_vorn_map "${PROJECT_SOURCE_DIR}/cmake/exports/${_vorn_format}.map")
    target_link_options(VornXY_${_vorn_format} PRIVATE "LINKER:--version-script=${_vorn_map}")
    set_property(TARGET VornXY_${_vorn_format} APPEND PROPERTY LINK_DEPENDS "${_vorn_map}")
endforeach()
