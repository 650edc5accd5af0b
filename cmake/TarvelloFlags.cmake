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

# A shared library of ours with a C interface: hides the static archives it
# links and exports only the functions and data marked for export.
function(tav_c_interface_library target)
  target_link_options(${target} PRIVATE "LINKER:--exclude-libs,ALL" "LINKER:--no-undefined"
                      "LINKER:--version-script=${PROJECT_SOURCE_DIR}/cmake/cabi-exports.map")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/cabi-exports.map)
endfunction()

# A library loaded by name, as the outside libraries are: no "lib" prefix,
# only its TAV_EXPORT entry points exported.
function(tav_loadable_library target)
  set_target_properties(${target} PROPERTIES PREFIX "")
  tav_c_interface_library(${target})
endfunction()
