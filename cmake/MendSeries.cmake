# Applies the numbered series of framework mends (patches/NNNN-short-name.patch)
# to copies of Debian's JUCE files. Used by FrameworkMends.cmake at configure
# time, and as a script by the test that checks a misfit fails:
#
#   cmake -DMODULES=<juce modules> -DPATCHES=<patch folder> -DOUT=<folder> -P MendSeries.cmake
#
# Every patch applies in number order with no fuzz: a context line that differs
# from the file stops the build, where patch's default fuzz would apply the hunk
# somewhere and exit 0. A hunk may land at an offset (an earlier patch of the
# series moved the lines), its context matching exactly. Each patch opens with a
# header of its own, before the diff: "Why:" and "Test:" lines at least.

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    cmake_minimum_required(VERSION 3.22)
endif()

# Sets <out_var> to the series in order; fails on a patch file outside the
# numbering (it would be silently left out) and on a number used twice.
function(vorn_mend_series_files patches_dir out_var)
    file(GLOB all RELATIVE "${patches_dir}" "${patches_dir}/*.patch")
    list(SORT all)
    set(series "")
    set(numbers "")

    foreach(name IN LISTS all)
        if(NOT name MATCHES "^([0-9][0-9][0-9][0-9])-[a-z0-9-]+\\.patch$")
            message(FATAL_ERROR "Framework mend ${patches_dir}/${name} is not named NNNN-short-name.patch; "
                                "it would not be applied")
        endif()

        if(CMAKE_MATCH_1 IN_LIST numbers)
            message(FATAL_ERROR "Framework mends: two patches numbered ${CMAKE_MATCH_1} in ${patches_dir}")
        endif()

        list(APPEND numbers "${CMAKE_MATCH_1}")
        list(APPEND series "${patches_dir}/${name}")
    endforeach()

    set(${out_var} "${series}" PARENT_SCOPE)
endfunction()

# Sets <out_var> to the module-relative files a patch changes (its "+++ b/" lines).
function(vorn_mend_targets patch_file out_var)
    file(STRINGS "${patch_file}" lines REGEX "^\\+\\+\\+ b/")
    set(targets "")

    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^\\+\\+\\+ b/([^\t ]+).*" "\\1" target "${line}")
        list(APPEND targets "${target}")
    endforeach()

    if(targets STREQUAL "")
        message(FATAL_ERROR "Framework mend ${patch_file} changes no file (no \"+++ b/\" line)")
    endif()

    set(${out_var} "${targets}" PARENT_SCOPE)
endfunction()

# Copies every file the series changes from <modules_dir> into <out_dir> (LF line
# endings: the patches are LF), applies the series, and sets <out_var> to the
# mended files (module-relative). A file already in <out_dir> with the same
# content is left untouched, so nothing recompiles needlessly.
function(vorn_apply_mend_series modules_dir patches_dir out_dir out_var)
    find_program(VORN_PATCH_EXECUTABLE patch REQUIRED)
    vorn_mend_series_files("${patches_dir}" series)

    if(series STREQUAL "")
        message(FATAL_ERROR "Framework mends: no patch in ${patches_dir}")
    endif()

    set(staging "${out_dir}/.staging")
    file(REMOVE_RECURSE "${staging}")
    set(targets "")

    foreach(patch_file IN LISTS series)
        file(READ "${patch_file}" text)
        string(FIND "\n${text}" "\n--- a/" diff_start)

        if(diff_start LESS 0)
            message(FATAL_ERROR "Framework mend ${patch_file} holds no diff")
        endif()

        string(SUBSTRING "${text}" 0 ${diff_start} header)

        if(NOT header MATCHES "(^|\n)Why: " OR NOT header MATCHES "\nTest: ")
            message(FATAL_ERROR "Framework mend ${patch_file} needs a header with \"Why:\" and \"Test:\" lines "
                                "before its diff")
        endif()

        vorn_mend_targets("${patch_file}" patch_targets)

        foreach(target IN LISTS patch_targets)
            if(NOT target IN_LIST targets)
                set(original "${modules_dir}/${target}")

                if(NOT EXISTS "${original}")
                    message(FATAL_ERROR "Framework mend ${patch_file} changes ${target}, which ${modules_dir} lacks")
                endif()

                file(READ "${original}" original_text)
                string(REPLACE "\r\n" "\n" original_text "${original_text}")
                file(WRITE "${staging}/${target}" "${original_text}")
                list(APPEND targets "${target}")
            endif()
        endforeach()

        execute_process(
            COMMAND "${VORN_PATCH_EXECUTABLE}" --forward --fuzz=0 --no-backup-if-mismatch --reject-file=-
                    --batch -p1 -d "${staging}" -i "${patch_file}"
            RESULT_VARIABLE result
            OUTPUT_VARIABLE output ERROR_VARIABLE output)

        if(NOT result EQUAL 0 OR output MATCHES "(fuzz|FAILED|[Rr]eversed|[Ii]gnoring|garbage)")
            message(FATAL_ERROR "Framework mend ${patch_file} does not fit the files it changes "
                                "(${modules_dir}, after the patches numbered before it):\n${output}")
        endif()
    endforeach()

    foreach(target IN LISTS targets)
        get_filename_component(target_dir "${out_dir}/${target}" DIRECTORY)
        file(MAKE_DIRECTORY "${target_dir}")
        file(COPY_FILE "${staging}/${target}" "${out_dir}/${target}" ONLY_IF_DIFFERENT)
    endforeach()

    file(REMOVE_RECURSE "${staging}")
    set(${out_var} "${targets}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    foreach(required MODULES PATCHES OUT)
        if(NOT DEFINED ${required})
            message(FATAL_ERROR "usage: cmake -DMODULES=... -DPATCHES=... -DOUT=... -P MendSeries.cmake")
        endif()
    endforeach()

    vorn_apply_mend_series("${MODULES}" "${PATCHES}" "${OUT}" mended)
    message(STATUS "Mended: ${mended}")
endif()
