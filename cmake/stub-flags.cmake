# How the stub's code is compiled, in one place: the stub itself (cmake/stub-win32.cmake) and
# the i686 benchmark of its Inflater (bench/codec) use the same flags.
#
# Everything is compiled for size, except the Inflater's fast loop, where nearly all of an
# extraction's time goes: at -O2 it runs about a sixth faster for a few hundred bytes.
#
# The stack is kept aligned to 4 bytes, as Windows itself keeps it on i386 (the entry and
# every callback get no more): no padding around calls. No frame pointer: each function's
# entry and exit are shorter. The two take about 2.3 KB off the stub. A function called once
# stays a function: inlined into a large caller it costs more in spilled registers than the
# call it saves (about 700 bytes; the Inflater's fast loop still inlines its helpers). Data
# keeps the alignment its type needs, no more: arrays of 32 bytes and over were padded to 32,
# 228 bytes of the constant data's file section.
set(KESTRO_STUB_C_FLAGS -Oz -fno-exceptions -fno-asynchronous-unwind-tables
    -fno-unwind-tables -ffunction-sections -fno-stack-protector
    -mpreferred-stack-boundary=2 -fomit-frame-pointer -fno-inline-functions-called-once
    -malign-data=abi)
set(KESTRO_STUB_CXX_FLAGS -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit)
# The stub itself is also optimised across its files at link time (smaller code). The
# Inflater's benchmark is one file and is built without it.
set(KESTRO_STUB_LTO_FLAGS -flto)
set(KESTRO_STUB_FAST_SOURCES "${CMAKE_SOURCE_DIR}/codec/inflate_fast.cpp")
set(KESTRO_STUB_FAST_FLAGS -O2 -finline-functions-called-once)

# Gives the fast sources their flags for the targets of the calling directory.
function(kestro_stub_fast_sources)
    set_source_files_properties(${KESTRO_STUB_FAST_SOURCES} PROPERTIES COMPILE_OPTIONS "${KESTRO_STUB_FAST_FLAGS}")
endfunction()
