# What an install directory holds of the build. "staged" builds exactly that,
# so a first start (scripts/run) need not wait for the tests and benchmarks,
# which "all" builds too.
add_custom_target(staged)

# tav_install(<target>)
# Installs a program or loadable library at the top of the install directory,
# where every program looks for its libraries, and makes "staged" build it.
function(tav_install target)
  install(TARGETS ${target} RUNTIME DESTINATION . LIBRARY DESTINATION .)
  add_dependencies(staged ${target})
endfunction()
