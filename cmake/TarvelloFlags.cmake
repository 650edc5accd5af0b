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

# Coverage-guided fuzzing with libFuzzer: clang only, in a build tree of its
# own (tests/service/fuzz/run); the normal build replays the inputs instead.
option(TAV_FUZZ "Build the libFuzzer targets with AddressSanitizer and UBSan (clang)" OFF)
if(TAV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TAV_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# A loadable library of ours: hides the static archives it links and exports
# only the entry points marked with TAV_EXPORT.
function(tav_loadable_library target)
  set_target_properties(${target} PROPERTIES PREFIX "")
  target_link_options(${target} PRIVATE "LINKER:--exclude-libs,ALL" "LINKER:--no-undefined"
                      "LINKER:--version-script=${PROJECT_SOURCE_DIR}/cmake/cabi-exports.map")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/cabi-exports.map)
endfunction()
