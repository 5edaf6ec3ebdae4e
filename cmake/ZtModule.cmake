# Helpers that every deliverable goes through, so that each gets the same
# output folders, warnings and per-module state without repeating them.

# zt_add_program(<name> SOURCES ... [LIBS ...])
# A program under its deliverable's name in <build>/bin.
function(zt_add_program name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
endfunction()

# zt_add_module(<name> SOURCES ... EXPORTS sym... [LIBS ...])
# A client module (the renderer, a codec plug-in) as a shared object in
# <build>/lib. It links its own copy of the utility library, which stays
# hidden inside it: only the listed entry points are exported, so the
# library's module-wide state (thread list, traceable objects, log outputs)
# exists once per module even when several modules share a process.
function(zt_add_module name)
  cmake_parse_arguments(M "" "" "SOURCES;EXPORTS;LIBS" ${ARGN})
  add_library(${name} SHARED ${M_SOURCES})
  target_link_libraries(${name} PRIVATE ${M_LIBS})
  set_target_properties(${name} PROPERTIES PREFIX "")
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  set(body "{\n  global:\n")
  foreach(sym IN LISTS M_EXPORTS)
    string(APPEND body "    ${sym};\n")
  endforeach()
  string(APPEND body "  local: *;\n};\n")
  file(WRITE ${script} "${body}")
  target_link_options(${name} PRIVATE
    -Wl,--exclude-libs,ALL -Wl,--version-script=${script} -Wl,--no-undefined)
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${script})
endfunction()
