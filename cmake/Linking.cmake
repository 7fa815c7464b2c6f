# How executables of ours (tools, tests, benchmarks) get at the product: they
# link the plug-in's compiled shared code instead of compiling the framework
# again, or, to load the built bundles like a real host, the framework's hosting.

# Links the shared code; the executable only needs the framework's headers and flags.
function(vorn_use_shared_code target)
    target_link_libraries(${target} PRIVATE VornXY VornXYData)
    target_include_directories(${target} PRIVATE
        $<TARGET_PROPERTY:juce::juce_core,INTERFACE_INCLUDE_DIRECTORIES>
        ${PROJECT_SOURCE_DIR}/source)
    target_compile_definitions(${target} PRIVATE
        $<TARGET_PROPERTY:VornXY,COMPILE_DEFINITIONS>
        JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1)
    target_compile_options(${target} PRIVATE ${VORN_WARNINGS})
endfunction()

# The framework's plug-in hosting (VST3 and LV2), kept out of the shipped plug-in.
if(VORN_BUILD_TESTS OR VORN_BUILD_BENCH)
    add_library(vorn_host STATIC)
    target_link_libraries(vorn_host
        PRIVATE
            juce::juce_audio_utils
            juce::juce_audio_processors
            # juce_add_plugin links these itself; a plain library must ask.
            juce::pkgconfig_JUCE_IMG_LINUX_DEPS
        PUBLIC
            juce::juce_recommended_config_flags)
    target_compile_definitions(vorn_host PUBLIC
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_LV2=1
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_STANDALONE_APPLICATION=1
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1)
    set_target_properties(vorn_host PROPERTIES POSITION_INDEPENDENT_CODE TRUE)
endif()

# Links the hosting instead of the shared code.
function(vorn_use_host target)
    target_link_libraries(${target} PRIVATE vorn_host)
    target_include_directories(${target} PRIVATE
        $<TARGET_PROPERTY:juce::juce_core,INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:vorn_host,COMPILE_DEFINITIONS>)
    target_compile_options(${target} PRIVATE ${VORN_WARNINGS})
endfunction()
