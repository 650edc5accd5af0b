# One set of ABI-relevant flags for every target: records and standard
# containers cross library boundaries, so every piece must be built alike.
# Never _GLIBCXX_DEBUG, packing or short enums here.
add_compile_definitions(_GLIBCXX_USE_CXX11_ABI=1 QT_NO_KEYWORDS)
add_compile_options(-Wall -Wextra -Wno-unused-parameter)

# Static archives are linked into shared libraries, so everything is PIC, and
# only what a library exports on purpose is visible.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

option(TAV_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(TAV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# ThreadSanitizer: a build of its own, since it cannot share a process with
# AddressSanitizer. Debian's glibc and Qt are not built for it; the tests'
# suppressions (tests/support/tsan.supp) cover their own locking, never ours.
option(TAV_TSAN "Build with ThreadSanitizer" OFF)
if(TAV_TSAN)
  if(TAV_SANITIZE)
    message(FATAL_ERROR "TAV_TSAN and TAV_SANITIZE need separate build trees")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Coverage-guided fuzzing with libFuzzer: clang only, in a build tree of its
# own (tests/fuzz/run); the normal build replays the inputs instead.
option(TAV_FUZZ "Build the libFuzzer targets with AddressSanitizer and UBSan (clang)" OFF)
if(TAV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TAV_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# tav_c_interface_library(<target> [HIDE <entry points...>])
# A shared library of ours with a C interface: hides the static archives it
# links and exports only the functions and data marked for export, less those
# named after HIDE (a test fixture built without them).
function(tav_c_interface_library target)
  cmake_parse_arguments(ARG "" "" "HIDE" ${ARGN})
  set(map ${PROJECT_SOURCE_DIR}/cmake/cabi-exports.map)
  if(ARG_HIDE)
    # An exact name in the local list outranks the "global: *" pattern.
    file(READ ${map} exports)
    list(JOIN ARG_HIDE "; " hidden)
    string(REPLACE "local: _Z*;" "local: _Z*; ${hidden};" exports "${exports}")
    set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}-exports.map)
    file(CONFIGURE OUTPUT ${map} CONTENT "${exports}" @ONLY)
  endif()
  target_link_options(${target} PRIVATE "LINKER:--exclude-libs,ALL" "LINKER:--no-undefined"
                      "LINKER:--version-script=${map}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
endfunction()

# tav_loadable_library(<target> [HIDE <entry points...>])
# A library loaded by name, as the outside libraries are: no "lib" prefix,
# only its TAV_EXPORT entry points exported.
function(tav_loadable_library target)
  set_target_properties(${target} PROPERTIES PREFIX "")
  tav_c_interface_library(${target} ${ARGN})
endfunction()
