# What the loader is made of, stated once for the cross build (mips/), the
# host build (top level) and the fuzzer (fuzz/engine/): its sources, the C++
# dialect and warnings they compile with, and the preprocessing of linker
# scripts that take their numbers from start/memory_map.h.

# Relative to the source root, in link order; the linker script puts the
# entry routine first whatever the order.
set(DUNMERE_LZMA_SOURCES lzma/decoder.cpp lzma/stream_header.cpp)
set(DUNMERE_LOADER_SOURCES
  board/cache_sync.cpp board/halt.cpp board/uart.cpp
  boot/boot_sequence.cpp boot/handoff.S boot/messages.cpp
  console/console_write.cpp console/format_number.cpp console/lp_print.cpp
  ${DUNMERE_LZMA_SOURCES}
  start/startup.S)

set(DUNMERE_LOADER_CXX_STANDARD 20)
set(DUNMERE_LOADER_WARNINGS -Wall -Wextra -Werror)

# dunmere_loader_sources(OUT ROOT [CXX_ONLY] [LZMA_ONLY]): the list above as
# absolute paths under ROOT; CXX_ONLY drops the assembly (board only).
function(dunmere_loader_sources out root)
  cmake_parse_arguments(ARG "CXX_ONLY;LZMA_ONLY" "" "" ${ARGN})
  if(ARG_LZMA_ONLY)
    set(list ${DUNMERE_LZMA_SOURCES})
  else()
    set(list ${DUNMERE_LOADER_SOURCES})
  endif()
  if(ARG_CXX_ONLY)
    list(FILTER list EXCLUDE REGEX "\\.S$")
  endif()
  list(TRANSFORM list PREPEND "${root}/")
  set(${out} ${list} PARENT_SCOPE)
endfunction()

# The loader's dialect and warnings on a target of either build.
function(dunmere_loader_compile_options target)
  set_target_properties(${target} PROPERTIES
    CXX_STANDARD ${DUNMERE_LOADER_CXX_STANDARD} CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${DUNMERE_LOADER_WARNINGS}>)
endfunction()

# dunmere_preprocess_lds(OUT SRC CC ROOT [COMMENT text]): SRC run through the
# C preprocessor CC with ROOT on the include path, so that it can include
# start/memory_map.h.
function(dunmere_preprocess_lds out src cc root)
  cmake_parse_arguments(ARG "" "COMMENT" "" ${ARGN})
  if(NOT ARG_COMMENT)
    set(ARG_COMMENT "Preprocessing ${src}")
  endif()
  get_filename_component(dir ${out} DIRECTORY)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${cc} -E -P -undef -x c -DDUNMERE_LINKER_SCRIPT -I ${root} ${src} -o ${out}
    DEPENDS ${src} ${root}/start/memory_map.h
    COMMENT "${ARG_COMMENT}")
endfunction()
