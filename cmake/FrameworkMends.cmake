# Mends to the framework's plug-in wrappers, applied in the build tree.
#
# Debian's JUCE 7.0.5 files stay as they are on disk: each file a mend changes is
# copied into the build tree, the numbered series patches/NNNN-short-name.patch
# (one concern each; its header says why and which test covers it) is applied to
# the copies in order with no fuzz (cmake/MendSeries.cmake), and the plug-in
# targets compile the copies in place of the originals. A patch that does not fit
# stops the configure. Include this file after juce_add_plugin (it needs the
# wrapper targets).

include("${CMAKE_CURRENT_LIST_DIR}/MendSeries.cmake")

set(VORN_MENDS_DIR "${CMAKE_BINARY_DIR}/framework-mends")
get_target_property(_vorn_juce_modules juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)

# Re-runs whenever a patch, the folder's listing or a mended original changes.
file(GLOB _vorn_mend_patches CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/patches/*.patch")
vorn_apply_mend_series("${_vorn_juce_modules}" "${PROJECT_SOURCE_DIR}/patches" "${VORN_MENDS_DIR}" _vorn_mended)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_vorn_mend_patches})

foreach(_vorn_file IN LISTS _vorn_mended)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_vorn_juce_modules}/${_vorn_file}")
endforeach()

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
    set(stock_pattern ".*/juce_audio_plugin_client/juce_audio_plugin_client_${format}\\.cpp$")
    set(others "${sources}")
    list(FILTER others EXCLUDE REGEX "${stock_pattern}")
    list(LENGTH sources count)
    list(LENGTH others kept)
    math(EXPR swapped "${count} - ${kept}")

    # Exactly one stock unit must be swapped: with none, the stock wrapper would
    # be compiled unmended and nothing would say so.
    if(NOT swapped EQUAL 1)
        message(FATAL_ERROR "Framework mends: juce_audio_plugin_client_${format} lists ${count} sources, "
                            "${kept} of them not its stock wrapper unit; expected one such unit in:\n${sources}")
    endif()

    list(TRANSFORM sources REPLACE "${stock_pattern}" "${unit}")
    set_target_properties(juce_audio_plugin_client_${format} PROPERTIES INTERFACE_SOURCES "${sources}")
endfunction()

vorn_swap_wrapper_unit(VST3 "VST3/juce_VST3_Wrapper.cpp")
vorn_swap_wrapper_unit(LV2 "LV2/juce_LV2_Client.cpp")

# A delay-type class fits a tape-warp effect best among the LV2 classes.
target_compile_definitions(VornXY_LV2 PRIVATE
    VORN_LV2_PLUGIN_CLASS="lv2:DelayPlugin"
    VORN_LV2_PLUGIN_CLASS_LABEL="Delay"
    VORN_LV2_FACTORY_PRESETS=1
    VORN_LV2_LICENSE="http://spdx.org/licenses/GPL-3.0-or-later")
# The product's presets, and the comments and units of its control ports.
target_sources(VornXY_LV2 PRIVATE "${PROJECT_SOURCE_DIR}/source/Lv2Presets.cpp" "${PROJECT_SOURCE_DIR}/source/Lv2Ports.cpp")
set_source_files_properties("${PROJECT_SOURCE_DIR}/source/Lv2Presets.cpp" PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra")
