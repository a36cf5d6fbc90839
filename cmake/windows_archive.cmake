# The Windows release, `cpack -G ZIP` in the Windows build: the archive
# rarevad-VERSION-win32.zip holds one folder of that name with the two
# programs, a README for Windows users, the license and the sample
# dictionary. The programs need no DLL beside them: the toolchain links the
# C++ runtime, libgcc and the threads library into them, and what they
# import is Windows' own.
install(TARGETS rarevad rarevad-check RUNTIME DESTINATION .)
# The two texts get CR LF line ends: Notepad before Windows 10 shows a file
# of bare LF ends as one long line. The sample keeps its bytes, so that its
# index is the one that every other system writes of it.
set(windows_texts ${PROJECT_BINARY_DIR}/windows_texts)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt ${windows_texts}/README.txt
               @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${windows_texts}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${windows_texts}/README.txt ${windows_texts}/LICENSE.txt
        ${PROJECT_SOURCE_DIR}/examples/sample.dict DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win32)
