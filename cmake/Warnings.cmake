# Warnings for the project's own sources only, never the framework's modules:
# the plug-in target compiles those too, so its own files carry the warnings
# as source properties, and every other target of ours as compile options.

set(VORN_WARNINGS -Wall -Wextra)
if(VORN_WARNINGS_AS_ERRORS)
    list(APPEND VORN_WARNINGS -Werror)
endif()

# Adds the project's own sources to a target that also compiles framework code.
function(vorn_add_own_sources target)
    target_sources(${target} PRIVATE ${ARGN})
    vorn_warn_sources(${ARGN})
endfunction()

# Gives sources of the current directory the warnings, whichever target compiles them.
function(vorn_warn_sources)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${VORN_WARNINGS}")
endfunction()

# Fails the configure if a C or C++ file of the project compiles without the
# warnings, by its own properties or its target's. Call it once every target
# exists.
function(vorn_check_warnings)
    set(directories "${PROJECT_SOURCE_DIR}")
    set(unwarned)
    while(directories)
        list(POP_FRONT directories directory)
        get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
        list(APPEND directories ${subdirectories})
        get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_target_property(type ${target} TYPE)
            if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
                continue()
            endif()
            get_target_property(sources ${target} SOURCES)
            get_target_property(target_options ${target} COMPILE_OPTIONS)
            foreach(source IN LISTS sources)
                get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${directory}")
                string(FIND "${path}" "${PROJECT_SOURCE_DIR}/" in_project)
                string(FIND "${path}" "${PROJECT_BINARY_DIR}/" in_build)
                if(NOT path MATCHES "\\.(c|cc|cpp|cxx)$" OR NOT in_project EQUAL 0 OR in_build EQUAL 0)
                    continue()
                endif()
                get_source_file_property(options "${path}" TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
                foreach(flag IN LISTS VORN_WARNINGS)
                    if(NOT flag IN_LIST options AND NOT flag IN_LIST target_options)
                        file(RELATIVE_PATH shown "${PROJECT_SOURCE_DIR}" "${path}")
                        list(APPEND unwarned "${shown} (${target})")
                        break()
                    endif()
                endforeach()
            endforeach()
        endforeach()
    endwhile()
    if(unwarned)
        list(REMOVE_DUPLICATES unwarned)
        list(JOIN unwarned "\n  " shown)
        message(FATAL_ERROR "Compiled without the project's warnings (add them with vorn_add_own_sources or "
                            "target_compile_options):\n  ${shown}")
    endif()
endfunction()
