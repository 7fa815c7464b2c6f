# System-wide installation (`cmake --install`, and the Debian package built from
# it by scripts/package): the layout of Debian's own plug-ins and programs under
# the prefix. Include this after the plug-in and the tools exist.
include(GNUInstallDirs)

set(VORN_PACKAGE_NAME vorn-xy)
set(VORN_MAINTAINER "VORN XY developers <vorn-xy@users.noreply.github.com>"
    CACHE STRING "Maintainer named in the Debian package and its changelog")

# The release date: the last commit's, so that the same tree packs the same
# files; the configure time only outside a git checkout.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(_vorn_epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
    execute_process(COMMAND git -C "${PROJECT_SOURCE_DIR}" log -1 --format=%ct
                    OUTPUT_VARIABLE _vorn_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(_vorn_epoch)
    set(_vorn_saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
    set(ENV{SOURCE_DATE_EPOCH} "${_vorn_epoch}")
endif()
string(TIMESTAMP VORN_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP VORN_RELEASE_DATE_RFC2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)
if(_vorn_epoch)
    set(ENV{SOURCE_DATE_EPOCH} "${_vorn_saved_epoch}")
endif()

set(_vorn_artefacts "${CMAKE_BINARY_DIR}/VornXY_artefacts/$<CONFIG>")
set(_vorn_packaging "${PROJECT_SOURCE_DIR}/packaging")
set(_vorn_generated "${CMAKE_BINARY_DIR}/packaging")
set(_vorn_doc "${CMAKE_INSTALL_DATADIR}/doc/${VORN_PACKAGE_NAME}")

# Plug-ins where Debian's hosts look (not multiarch: /usr/lib/lv2, /usr/lib/vst3).
install(DIRECTORY "${_vorn_artefacts}/LV2/VORN XY.lv2" DESTINATION lib/lv2 USE_SOURCE_PERMISSIONS)
install(DIRECTORY "${_vorn_artefacts}/VST3/VORN XY.vst3" DESTINATION lib/vst3 USE_SOURCE_PERMISSIONS)

# Programs under names a shell can type.
install(PROGRAMS "${_vorn_artefacts}/Standalone/VORN XY" DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME vorn-xy)
install(TARGETS vorn-xy-render RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The framework's wrappers build these outside install(TARGETS), so --strip
# (and cpack, which asks for it) reaches them only through this.
install(CODE [[
    if(CMAKE_INSTALL_DO_STRIP)
        set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
        file(GLOB binaries "${root}/bin/vorn-xy" "${root}/bin/vorn-xy-render" "${root}/lib/lv2/VORN XY.lv2/*.so"
                           "${root}/lib/vst3/VORN XY.vst3/Contents/*/*.so")
        foreach(binary IN LISTS binaries)
            execute_process(COMMAND strip --strip-unneeded --remove-section=.comment --remove-section=.note
                                    "${binary}" COMMAND_ERROR_IS_FATAL ANY)
        endforeach()
    endif()
]])

# The desktop: menu entry, icons, AppStream description.
install(FILES "${_vorn_packaging}/audio.vorn.xy.desktop" DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 48 128 256)
    install(FILES "${PROJECT_SOURCE_DIR}/resources/icons/vorn-xy-${size}.png"
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME vorn-xy.png)
endforeach()
configure_file("${_vorn_packaging}/audio.vorn.xy.metainfo.xml.in" "${_vorn_generated}/audio.vorn.xy.metainfo.xml" @ONLY)
install(FILES "${_vorn_generated}/audio.vorn.xy.metainfo.xml" DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Manual pages, compressed as Debian ships them. The renderer's is written from
# its own --help and --list-presets, so the two cannot drift.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(VORN_GZIP gzip REQUIRED)
configure_file("${_vorn_packaging}/vorn-xy.1.in" "${_vorn_generated}/vorn-xy.1" @ONLY)
add_custom_command(
    OUTPUT "${_vorn_generated}/vorn-xy-render.1.gz" "${_vorn_generated}/vorn-xy.1.gz"
    COMMAND "${Python3_EXECUTABLE}" "${_vorn_packaging}/make-man-page.py" $<TARGET_FILE:vorn-xy-render>
            "${PROJECT_VERSION}" "${_vorn_generated}/vorn-xy-render.1"
    COMMAND "${VORN_GZIP}" -9nf "${_vorn_generated}/vorn-xy-render.1"
    COMMAND "${VORN_GZIP}" -9nkf "${_vorn_generated}/vorn-xy.1"
    DEPENDS vorn-xy-render "${_vorn_packaging}/make-man-page.py" "${_vorn_generated}/vorn-xy.1"
    COMMENT "Writing the manual pages")
add_custom_target(vorn_man_pages ALL DEPENDS "${_vorn_generated}/vorn-xy-render.1.gz" "${_vorn_generated}/vorn-xy.1.gz")
install(FILES "${_vorn_generated}/vorn-xy-render.1.gz" "${_vorn_generated}/vorn-xy.1.gz"
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES "${_vorn_packaging}/vorn-xy-render.bash"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME vorn-xy-render)

# Licence (in Debian's copyright form, which points to the GPL's full text),
# changelog and README.
configure_file("${_vorn_packaging}/changelog.in" "${_vorn_generated}/changelog" @ONLY)
add_custom_command(
    OUTPUT "${_vorn_generated}/changelog.gz"
    COMMAND "${VORN_GZIP}" -9nkf "${_vorn_generated}/changelog"
    DEPENDS "${_vorn_generated}/changelog")
add_custom_target(vorn_changelog ALL DEPENDS "${_vorn_generated}/changelog.gz")
install(FILES "${_vorn_packaging}/copyright" "${_vorn_generated}/changelog.gz" "${PROJECT_SOURCE_DIR}/README.md"
        DESTINATION ${_vorn_doc})

# The Debian package (scripts/package): cpack with the DEB generator.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VORN_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VORN_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "real-time guitar warp effect (LV2, VST3, standalone)")
# cpack indents these lines and marks the blank one as Debian wants.
set(CPACK_PACKAGE_DESCRIPTION "Hold the XY pad, or a MIDI control, and VORN XY warps the last five seconds
of your guitar: tape warp, reverse, stutter or chaos, saturated, filtered,
fed back and mixed with the dry signal.

This package holds the desktop application (JACK or ALSA), the LV2 and VST3
plug-ins and vorn-xy-render, which renders audio files through the same
processor from the command line.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The framework opens these at run time (dlopen), so dpkg-shlibdeps cannot see
# them: X11 for every window, JACK for the application's preferred audio.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxcursor1, libxinerama1, libxrender1, libxrandr2, fontconfig-config")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libjack-jackd2-0 | libjack0, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Everything is built by then; cpack installs what the build made.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
