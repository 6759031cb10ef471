# The real stub, kestro-sfx.exe: PE32, i386, GUI subsystem, no C run-time library.
#
# The program has its own entry (app/entry.cpp) and its own few run-time routines
# (platform/win32/), so it links against the system DLLs and libgcc alone: nothing of the
# C or C++ run-time is loaded at run time, and the import table names system DLLs only.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${KESTRO_BIN_DIR}")
enable_language(RC)

# CMake's default Windows libraries (winspool, ole32, shell32, ...) would put DLLs into the
# import table that the stub never calls; Shell32 is looked up at run time instead.
set(CMAKE_C_STANDARD_LIBRARIES "")
set(CMAKE_CXX_STANDARD_LIBRARIES "")

file(GLOB KESTRO_WIN32_SOURCES CONFIGURE_DEPENDS platform/win32/*.cpp)
set(KESTRO_STUB_ALL ${KESTRO_STUB_SOURCES} ${KESTRO_WIN32_SOURCES} resources/kestro.rc)
if(EXISTS "${CMAKE_SOURCE_DIR}/resources/make_catalogue.py")
    list(APPEND KESTRO_STUB_ALL "${KESTRO_GENERATED}")
endif()

add_executable(kestro-sfx WIN32 ${KESTRO_STUB_ALL})
set_target_properties(kestro-sfx PROPERTIES OUTPUT_NAME kestro-sfx SUFFIX ".exe")
target_include_directories(kestro-sfx PRIVATE "${CMAKE_SOURCE_DIR}")
include(cmake/stub-flags.cmake)
target_compile_options(kestro-sfx PRIVATE
    "$<$<COMPILE_LANGUAGE:C,CXX>:${KESTRO_STUB_C_FLAGS};${KESTRO_STUB_LTO_FLAGS};-Wall;-Wextra;-Wno-unused-parameter>"
    "$<$<COMPILE_LANGUAGE:CXX>:${KESTRO_STUB_CXX_FLAGS}>")
kestro_stub_fast_sources()
# The compiler's own block routines must not be "recognised" as calls to themselves. They are
# also kept out of link-time optimisation: seen there, memset and memcpy count as functions
# of this program alone, and the i386 code generator then passes their arguments in
# registers, while the calls it emits by itself (a builtin memset left as a call, block
# copies and clears) push them on the stack as the C convention has it. The Inflater's
# run fill, memset(to, from[0], length), then wrote garbage and the catalogue decoded wrong.
set_source_files_properties(${KESTRO_WIN32_SOURCES} PROPERTIES
    COMPILE_OPTIONS "-fno-tree-loop-distribute-patterns;-fno-builtin;-fno-lto")
target_link_options(kestro-sfx PRIVATE
    -nostartfiles -nostdlib -s
    # The code of the link-time optimised files is generated here, for size as well: in one
    # section, since the COFF section of each function is aligned to 4 bytes (about 300 bytes
    # of padding in all); link-time optimisation has already dropped what nothing calls.
    ${KESTRO_STUB_C_FLAGS} ${KESTRO_STUB_CXX_FLAGS} ${KESTRO_STUB_LTO_FLAGS} -fno-function-sections
    # The stack probe of functions with large frames (libgcc) is asked for by name before the
    # link: the need for it only shows in the code made at link time, and the linker of
    # binutils 2.40 crashes when it has to take it from libgcc that late.
    -Wl,-u,___chkstk_ms
    -Wl,-e,_KestroEntry
    -Wl,--subsystem,windows
    -Wl,--gc-sections
    # ASLR needs the relocations kept in the image; DEP; no terminal-server compatibility
    # shims; a reproducible header (no link time stamp).
    -Wl,--dynamicbase -Wl,--enable-reloc-section -Wl,--nxcompat -Wl,--tsaware
    -Wl,--no-insert-timestamp)
# libgcc last: 64-bit division helpers and the stack probe.
target_link_libraries(kestro-sfx PRIVATE kernel32 user32 gdi32 advapi32 gcc)

# The Wine test driver (tests/wine): a console program that starts the stub, reads and
# answers its windows. It is an ordinary mingw program with the usual run-time.
if(EXISTS "${CMAKE_SOURCE_DIR}/tests/wine/uidrv.c")
    add_executable(uidrv tests/wine/uidrv.c)
    set_target_properties(uidrv PROPERTIES SUFFIX ".exe")
    target_compile_options(uidrv PRIVATE -O1 -Wall -Wno-unused-parameter)
    target_link_libraries(uidrv PRIVATE kernel32 user32 gdi32)
endif()

# The program run after unzipping in the installer cases.
if(EXISTS "${CMAKE_SOURCE_DIR}/tests/wine/probe.c")
    add_executable(probe tests/wine/probe.c)
    set_target_properties(probe PROPERTIES SUFFIX ".exe")
    target_compile_options(probe PRIVATE -O1 -Wall)
    target_link_libraries(probe PRIVATE kernel32)
endif()

# A setup that hands off to a child and exits at once (installer cases).
if(EXISTS "${CMAKE_SOURCE_DIR}/tests/wine/handoff_setup.c")
    add_executable(handoff_setup tests/wine/handoff_setup.c)
    set_target_properties(handoff_setup PROPERTIES SUFFIX ".exe")
    target_compile_options(handoff_setup PRIVATE -O1 -Wall)
    target_link_libraries(handoff_setup PRIVATE kernel32)
endif()

# Stands in for the archiver application in the Wine tests of Run Kestro: a GUI program that
# records the command line it was started with.
if(EXISTS "${CMAKE_SOURCE_DIR}/tests/wine/recorder.c")
    add_executable(recorder WIN32 tests/wine/recorder.c)
    set_target_properties(recorder PROPERTIES SUFFIX ".exe")
    target_compile_options(recorder PRIVATE -O1 -Wall -Wno-unused-parameter)
    target_link_libraries(recorder PRIVATE kernel32 user32)
endif()

# Reads version information and icons of a program through the Windows APIs, for the Wine
# tests of the builder's --icon and --version-info.
if(EXISTS "${CMAKE_SOURCE_DIR}/tests/wine/verinfo.c")
    add_executable(verinfo tests/wine/verinfo.c)
    set_target_properties(verinfo PROPERTIES SUFFIX ".exe")
    target_compile_options(verinfo PRIVATE -O1 -Wall -municode)
    target_link_options(verinfo PRIVATE -municode)
    target_link_libraries(verinfo PRIVATE kernel32 user32 gdi32 shell32 version)
endif()

# The builder as a Windows console program, kestro-seal.exe: the same sources as on Linux.
if(EXISTS "${CMAKE_SOURCE_DIR}/tools/seal/CMakeLists.txt")
    add_subdirectory(tools/seal)
endif()
