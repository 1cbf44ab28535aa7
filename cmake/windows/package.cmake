# The Windows installation, its installer (CPack's NSIS generator) and the
# same tree as a portable zip (CPack's ZIP generator):
#
#   cmake --install build-windows --prefix DIR   bin\tarvik.exe, bin\tarvik-snap.exe,
#                                                 share\tarvik\ (the window's resources),
#                                                 README.md
#   (cd build-windows && cpack)                   tarvik-<version>-win64.exe and
#                                                 tarvik-<version>-win64.zip (one folder
#                                                 tarvik-<version>-win64\ holding that tree)
#
# The programs are linked static (the C++ runtime and the libraries), so
# the installation is the two programs and the resources: no DLL. The
# zip needs no installing: unpacked anywhere, the window finds its
# resources the same way. The window finds
# the resources from its own folder (..\share\tarvik), as on Linux. Its
# settings and pictures live in the working directory.

target_sources(tarvik PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tarvik.rc)
set_target_properties(tarvik PROPERTIES WIN32_EXECUTABLE ON)

install(TARGETS tarvik tarvik-snap RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resource/ DESTINATION ${TARVIK_INSTALL_RESOURCEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)

set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_PACKAGE_NAME tarvik)
set(CPACK_PACKAGE_VENDOR tarvik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "test tool for a camera module on a serial line")
set(CPACK_PACKAGE_INSTALL_DIRECTORY tarvik)
# (include(CPack) leaves this variable at the source package's name.)
set(TARVIK_INSTALLER tarvik-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_FILE_NAME ${TARVIK_INSTALLER})
set(CPACK_STRIP_FILES ON)
set(CPACK_NSIS_DISPLAY_NAME tarvik)
set(CPACK_NSIS_PACKAGE_NAME tarvik)
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MODIFY_PATH OFF)
# A 64-bit installer, as the programs are: NSIS's default is a 32-bit one,
# which a 64-bit-only Windows (or Wine without its 32-bit half) cannot run.
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
# The Start menu folder "tarvik" with the window's entry. Like the Linux
# menu entry it passes --workdir: the window works in Pictures\tarvik of
# the user's folder, made when missing (the installation folder is not the
# user's to write). The entry's own "Start in" is $OUTDIR, the installation
# folder, which the window leaves before it reads anything. The uninstaller
# deletes the entry by the folder name it finds in the registry; the
# Start menu folder, then empty, goes with it.
# Values reach the NSIS script as written here.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_NSIS_CREATE_ICONS_EXTRA
    "CreateShortCut '$SMPROGRAMS\\$STARTMENU_FOLDER\\tarvik.lnk' '$INSTDIR\\bin\\tarvik.exe' '--workdir'")
set(CPACK_NSIS_DELETE_ICONS_EXTRA "Delete '$SMPROGRAMS\\$MUI_TEMP\\tarvik.lnk'")
include(CPack)

# Where the programs and the installer are, for tools/test-windows.sh.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/windows-programs.sh
     CONTENT "win_snap='$<TARGET_FILE:tarvik-snap>'\nwin_tarvik='$<TARGET_FILE:tarvik>'\nwin_installer='${CMAKE_BINARY_DIR}/${TARVIK_INSTALLER}.exe'\nwin_zip='${CMAKE_BINARY_DIR}/${TARVIK_INSTALLER}.zip'\n")
