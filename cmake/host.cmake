# Host build: the stub's code over platform/posix, the builder, the host runner, tests,
# benchmarks and fuzzers.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${KESTRO_BIN_DIR}")
add_compile_options(-fno-exceptions -fno-rtti -Wall -Wextra -Wno-unused-parameter)
if(KESTRO_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=address,undefined)
endif()

# The stub's code over the host layer, platform/posix (the Win32 stand-in, nothing else).
file(GLOB KESTRO_POSIX_SOURCES CONFIGURE_DEPENDS platform/posix/*.cpp)

add_library(kestro_core STATIC ${KESTRO_STUB_SOURCES} ${KESTRO_POSIX_SOURCES} "${KESTRO_GENERATED}")
target_include_directories(kestro_core PUBLIC "${CMAKE_SOURCE_DIR}")

# The robot that drives the host layer from outside (answers, actions, drives, transcript),
# apart from the host runner's main; tests/platform builds it over the layer alone.
file(GLOB KESTRO_ROBOT_SOURCES CONFIGURE_DEPENDS tools/host/*.cpp)
list(FILTER KESTRO_ROBOT_SOURCES EXCLUDE REGEX "/main\\.cpp$")

foreach(tool host seal)
    if(EXISTS "${CMAKE_SOURCE_DIR}/tools/${tool}/CMakeLists.txt")
        add_subdirectory(tools/${tool})
    endif()
endforeach()

enable_testing()
foreach(dir tests bench)
    if(EXISTS "${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt")
        add_subdirectory(${dir})
    endif()
endforeach()
if(KESTRO_FUZZ AND EXISTS "${CMAKE_SOURCE_DIR}/fuzz/CMakeLists.txt")
    add_subdirectory(fuzz)
endif()
