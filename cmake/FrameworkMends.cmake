# Mends to the framework's plug-in wrappers, applied in the build tree.
#
# Debian's JUCE 7.0.5 files stay as they are on disk: each mended file is copied
# into the build tree, a patch from patches/ is applied to the copy, and the
# plug-in targets compile the copy in place of the original. Include this file
# after juce_add_plugin (it needs the wrapper targets).
#
#   juce-vst3-buffer-mapping.patch (juce_VST3Common.h, VST3 wrapper)
#     - takes the channel mapping by reference: the copy allocated on every block
#       on the audio thread;
#     - accepts a host bus with more channels than the agreed arrangement (Ardour
#       7.3 passes two on a mono track; the stock check outputs silence) and
#       fills the surplus output channels.
#   juce-vst3-midi-controllers.patch (juce_VST3_Wrapper.cpp, VST3 wrapper)
#     - one set of MIDI-controller parameters (130, channel 1's IDs) in place of
#       sixteen (2080): the plug-in matches controllers on every channel, so a
#       controller on any channel maps to its number's parameter and reaches
#       the processor on channel 1. Hosts list the set, and the framework's
#       own VST3 host scans all of them on every block;
#     - answers no mapping for a controller number beyond the set (the stock
#       wrapper read past its table).
#   juce-lv2-client.patch (juce_LV2_Client.cpp, LV2 wrapper and its .ttl writer)
#     - sends every parameter value at activation, after a state restore and on a
#       patch:Get, so hosts that show patch properties see the values;
#     - writes enumeration scale points in the declared range (0..3, not 0..1);
#     - a plug-in class of our choosing (described in the manifest, so that hosts
#       name it without Debian's lv2-dev), no empty author IRIs, no nameless
#       program as a preset, and the factory presets (source/Lv2Presets.cpp) as
#       LV2 presets holding the values they set; such presets load through the
#       state interface, one key per parameter;
#     - takes the song position also from time:bar and time:barBeat (Ardour and
#       jalv send no time:beat), in quarter notes, and keeps the last position
#       moving between runs (they send one only when the transport or the tempo
#       changes).

find_program(VORN_PATCH_EXECUTABLE patch REQUIRED)

set(VORN_MENDS_DIR "${CMAKE_BINARY_DIR}/framework-mends")
get_target_property(_vorn_juce_modules juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)

# Copies <module-relative file> into the mends folder with LF line endings (the
# patches are LF) and applies the patch; re-runs whenever the patch changes.
function(vorn_mend_framework_file relative_path patch_file)
    set(original "${_vorn_juce_modules}/${relative_path}")
    set(mended "${VORN_MENDS_DIR}/${relative_path}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${patch_file}" "${original}")

    file(READ "${original}" text)
    string(REPLACE "\r\n" "\n" text "${text}")
    get_filename_component(mended_dir "${mended}" DIRECTORY)
    file(MAKE_DIRECTORY "${mended_dir}")
    file(WRITE "${mended}.orig-lf" "${text}")
    file(COPY_FILE "${mended}.orig-lf" "${mended}.new")

    execute_process(
        COMMAND "${VORN_PATCH_EXECUTABLE}" --quiet --forward --no-backup-if-mismatch
                -p1 -d "${VORN_MENDS_DIR}" -i "${patch_file}" "${mended}.new"
        RESULT_VARIABLE result
        OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "Framework mend ${patch_file} does not apply to ${original}:\n${output}")
    endif()

    # Leave an unchanged file alone so that nothing recompiles needlessly.
    file(COPY_FILE "${mended}.new" "${mended}" ONLY_IF_DIFFERENT)
    file(REMOVE "${mended}.new" "${mended}.orig-lf")
endfunction()

vorn_mend_framework_file(juce_audio_processors/format_types/juce_VST3Common.h
    "${PROJECT_SOURCE_DIR}/patches/juce-vst3-buffer-mapping.patch")
vorn_mend_framework_file(juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp
    "${PROJECT_SOURCE_DIR}/patches/juce-vst3-midi-controllers.patch")
vorn_mend_framework_file(juce_audio_plugin_client/LV2/juce_LV2_Client.cpp
    "${PROJECT_SOURCE_DIR}/patches/juce-lv2-client.patch")

# The VST3 wrapper includes the header through the module path, so a folder that
# holds only the mended header, searched first, replaces it for that target.
file(MAKE_DIRECTORY "${VORN_MENDS_DIR}/vst3-include/juce_audio_processors/format_types")
file(CREATE_LINK "${VORN_MENDS_DIR}/juce_audio_processors/format_types/juce_VST3Common.h"
     "${VORN_MENDS_DIR}/vst3-include/juce_audio_processors/format_types/juce_VST3Common.h"
     COPY_ON_ERROR SYMBOLIC)
target_include_directories(VornXY_VST3 BEFORE PRIVATE "${VORN_MENDS_DIR}/vst3-include")

# A wrapper's source is included by its module's translation unit, so the
# wrapper library's unit is swapped for one that includes the mended copy. The
# VST3 wrapper reaches the module's utility headers by relative paths, which a
# link beside the copy keeps.
file(CREATE_LINK "${_vorn_juce_modules}/juce_audio_plugin_client/utility"
     "${VORN_MENDS_DIR}/juce_audio_plugin_client/utility" COPY_ON_ERROR SYMBOLIC)

function(vorn_swap_wrapper_unit format wrapper_source)
    set(unit "${VORN_MENDS_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_${format}.cpp")
    file(WRITE "${unit}.new" "#include \"${wrapper_source}\"\n")
    file(COPY_FILE "${unit}.new" "${unit}" ONLY_IF_DIFFERENT)
    file(REMOVE "${unit}.new")

    get_target_property(sources juce_audio_plugin_client_${format} INTERFACE_SOURCES)
    list(TRANSFORM sources REPLACE ".*/juce_audio_plugin_client/juce_audio_plugin_client_${format}\\.cpp$" "${unit}")
    set_target_properties(juce_audio_plugin_client_${format} PROPERTIES INTERFACE_SOURCES "${sources}")
endfunction()

vorn_swap_wrapper_unit(VST3 "VST3/juce_VST3_Wrapper.cpp")
vorn_swap_wrapper_unit(LV2 "LV2/juce_LV2_Client.cpp")

# A delay-type class fits a tape-warp effect best among the LV2 classes.
target_compile_definitions(VornXY_LV2 PRIVATE
    VORN_LV2_PLUGIN_CLASS="lv2:DelayPlugin"
    VORN_LV2_PLUGIN_CLASS_LABEL="Delay"
    VORN_LV2_FACTORY_PRESETS=1)
target_sources(VornXY_LV2 PRIVATE "${PROJECT_SOURCE_DIR}/source/Lv2Presets.cpp")
set_source_files_properties("${PROJECT_SOURCE_DIR}/source/Lv2Presets.cpp" PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra")
