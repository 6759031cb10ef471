# Host build: the stub's code over platform/posix, the builder, the host runner, tests,
# benchmarks and fuzzers.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${KESTRO_BIN_DIR}")
add_compile_options(-fno-exceptions -fno-rtti -Wall -Wextra -Wno-unused-parameter)
if(KESTRO_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=address,undefined)
endif()

file(GLOB KESTRO_POSIX_SOURCES CONFIGURE_DEPENDS platform/posix/*.cpp)
list(FILTER KESTRO_POSIX_SOURCES EXCLUDE REGEX "host_main\\.cpp$")

add_library(kestro_core STATIC ${KESTRO_STUB_SOURCES} ${KESTRO_POSIX_SOURCES} "${KESTRO_GENERATED}")
target_include_directories(kestro_core PUBLIC "${CMAKE_SOURCE_DIR}")

if(EXISTS "${CMAKE_SOURCE_DIR}/platform/posix/host_main.cpp")
    add_executable(kestro-sfx-host platform/posix/host_main.cpp)
    target_link_libraries(kestro-sfx-host PRIVATE kestro_core)
endif()

if(EXISTS "${CMAKE_SOURCE_DIR}/tools/seal/CMakeLists.txt")
    add_subdirectory(tools/seal)
endif()

enable_testing()
foreach(dir tests bench)
    if(EXISTS "${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt")
        add_subdirectory(${dir})
    endif()
endforeach()
if(KESTRO_FUZZ AND EXISTS "${CMAKE_SOURCE_DIR}/fuzz/CMakeLists.txt")
    add_subdirectory(fuzz)
endif()
