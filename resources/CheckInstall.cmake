# Installs the build into a scratch prefix and checks that the program, its menu entry and its icon land where
# the desktop looks for them.
# Run by CTest: cmake -DBUILD_DIR=... -DPREFIX=... -DDATADIR=... -DBINDIR=... -DAPP_ID=... -P CheckInstall.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE Result OUTPUT_VARIABLE Output ERROR_VARIABLE Output)
if(NOT Result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed:\n${Output}")
endif()

set(Program ${PREFIX}/${BINDIR}/listar)
set(Entry ${PREFIX}/${DATADIR}/applications/${APP_ID}.desktop)
set(Icon ${PREFIX}/${DATADIR}/icons/hicolor/32x32/apps/${APP_ID}.png)
# The rest of what the package holds, too: the manual page, the metadata for software centres, the scalable icon.
set(Others ${PREFIX}/${DATADIR}/man/man1/listar.1.gz ${PREFIX}/${DATADIR}/metainfo/${APP_ID}.metainfo.xml
           ${PREFIX}/${DATADIR}/icons/hicolor/scalable/apps/${APP_ID}.svg)
foreach(File ${Program} ${Entry} ${Icon} ${Others})
    if(NOT EXISTS ${File})
        message(FATAL_ERROR "not installed: ${File}")
    endif()
endforeach()

# The icon is a 32 x 32 PNG: the signature, then the IHDR chunk with width and height.
file(READ ${Icon} Head LIMIT 24 HEX)
if(NOT Head STREQUAL "89504e470d0a1a0a0000000d494844520000002000000020")
    message(FATAL_ERROR "not a 32 x 32 PNG: ${Icon} (${Head})")
endif()

# The entry starts the installed program with no file arguments (it reads no command line), names the icon and
# files itself under text editors; and it passes the validator.
file(READ ${Entry} Text)
foreach(Wanted "\nName=Листарь\n" "\nExec=listar\n" "\nIcon=${APP_ID}\n" "\nCategories=[^\n]*TextEditor;")
    if(NOT Text MATCHES "${Wanted}")
        message(FATAL_ERROR "${Entry} has no line matching ${Wanted}")
    endif()
endforeach()
execute_process(COMMAND desktop-file-validate ${Entry} RESULT_VARIABLE Result OUTPUT_VARIABLE Output
                ERROR_VARIABLE Output)
if(NOT Result EQUAL 0 OR Output MATCHES "(error|warning):")
    message(FATAL_ERROR "desktop-file-validate ${Entry}:\n${Output}")
endif()
file(REMOVE_RECURSE ${PREFIX})
