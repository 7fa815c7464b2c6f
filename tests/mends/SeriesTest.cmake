# The framework mends stop the configure on a patch that does not fit, rather
# than applying it somewhere: each case runs the series (cmake/MendSeries.cmake)
# on a scratch copy of the framework files or of the series, changed one way.
#   cmake -DSOURCE=<repo> -DMODULES=<juce modules> -DWORK=<scratch folder> -P SeriesTest.cmake

cmake_minimum_required(VERSION 3.22)

set(lv2_client "juce_audio_plugin_client/LV2/juce_LV2_Client.cpp")
set(mended_files
    juce_audio_processors/format_types/juce_VST3Common.h
    juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp
    ${lv2_client})
set(failures 0)

# Copies the framework files and the series into <case_dir>.
function(prepare case_dir)
    file(REMOVE_RECURSE "${case_dir}")

    foreach(f IN LISTS mended_files)
        get_filename_component(dir "${case_dir}/modules/${f}" DIRECTORY)
        file(MAKE_DIRECTORY "${dir}")
        file(COPY_FILE "${MODULES}/${f}" "${case_dir}/modules/${f}")
    endforeach()

    file(GLOB series "${SOURCE}/patches/*.patch")
    file(COPY ${series} DESTINATION "${case_dir}/patches")
endfunction()

# Replaces <from> (which must occur) by <to> in <file>.
function(change file from to)
    file(READ "${file}" text)
    string(FIND "${text}" "${from}" at)

    if(at LESS 0)
        message(FATAL_ERROR "test setup: \"${from}\" not in ${file}")
    endif()

    string(REPLACE "${from}" "${to}" text "${text}")
    file(WRITE "${file}" "${text}")
endfunction()

# Runs the series on <case_dir>; <expect> is "fits" or the text its failure must show.
function(run name case_dir expect)
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -DMODULES=${case_dir}/modules -DPATCHES=${case_dir}/patches
                -DOUT=${case_dir}/out -P "${SOURCE}/cmake/MendSeries.cmake"
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    string(REGEX REPLACE "[ \n]+" " " flat "${output}")

    if(expect STREQUAL "fits")
        set(ok FALSE)
        if(result EQUAL 0)
            set(ok TRUE)
        endif()
    else()
        set(ok FALSE)
        if(NOT result EQUAL 0 AND flat MATCHES "${expect}")
            set(ok TRUE)
        endif()
    endif()

    if(ok)
        message(STATUS "ok: ${name}")
    else()
        message(STATUS "FAULT: ${name} (exit ${result}, expected ${expect}):\n${output}")
        math(EXPR count "${failures} + 1")
        set(failures ${count} PARENT_SCOPE)
    endif()
endfunction()

# Debian's files as they are: the series fits.
prepare("${WORK}/stock")
run("the series on the stock files" "${WORK}/stock" fits)

# The outermost context line of a hunk changed: patch's default fuzz applied it
# all the same; the series must not.
prepare("${WORK}/context")
change("${WORK}/context/modules/${lv2_client}"
       "const auto value = (float) i / (float) maxIndex;"
       "const auto value = (float) i / (float) (maxIndex);")
run("a changed context line" "${WORK}/context" "0004-lv2-enumeration-scale-points.patch does not fit")

# A patch outside the numbering would be left out without a word.
prepare("${WORK}/unnumbered")
file(RENAME "${WORK}/unnumbered/patches/0007-lv2-nameless-programs.patch"
     "${WORK}/unnumbered/patches/lv2-nameless-programs.patch")
run("an unnumbered patch" "${WORK}/unnumbered" "is not named NNNN-short-name.patch")

# A patch without its header (why, and the test that covers it).
prepare("${WORK}/headerless")
file(READ "${WORK}/headerless/patches/0006-lv2-maintainer-iris.patch" text)
string(FIND "${text}" "--- a/" at)
string(SUBSTRING "${text}" ${at} -1 text)
file(WRITE "${WORK}/headerless/patches/0006-lv2-maintainer-iris.patch" "${text}")
run("a patch without a header" "${WORK}/headerless" "needs a header")

# One patch of the series already in the files: patch would skip it as reversed.
# (Numbered last, past any the series will reach.)
prepare("${WORK}/applied")
file(READ "${WORK}/applied/patches/0007-lv2-nameless-programs.patch" text)
file(WRITE "${WORK}/applied/patches/9999-lv2-nameless-programs-again.patch" "${text}")
run("a patch applied twice" "${WORK}/applied" "9999-lv2-nameless-programs-again.patch does not fit")

file(REMOVE_RECURSE "${WORK}")

if(failures GREATER 0)
    message(FATAL_ERROR "${failures} case(s) failed")
endif()
