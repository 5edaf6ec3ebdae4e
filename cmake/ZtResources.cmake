# zt_add_resources(<target> BITMAPS <id> <file> [<id> <file> ...])
# Embeds BMP files into a program or shared object as its bitmap resources
# (platform/graphics/win_resource.h): a source written at build time holds
# the files' bytes and registers them under the target's module handle
# when it loads. The target must be a program or a shared object: in a
# static library the registration would never be linked. Files are paths
# relative to the calling folder, or absolute.
set(ZT_EMBED_BITMAPS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_bitmaps.cmake)
function(zt_add_resources target)
  cmake_parse_arguments(R "" "" "BITMAPS" ${ARGN})
  list(LENGTH R_BITMAPS n)
  math(EXPR odd "${n} % 2")
  if(n EQUAL 0 OR odd)
    message(FATAL_ERROR "zt_add_resources(${target}): BITMAPS takes pairs of an id and a file")
  endif()
  set(ids "")
  set(files "")
  set(i 0)
  while(i LESS n)
    list(GET R_BITMAPS ${i} id)
    math(EXPR j "${i} + 1")
    list(GET R_BITMAPS ${j} file)
    if(NOT IS_ABSOLUTE ${file})
      set(file ${CMAKE_CURRENT_SOURCE_DIR}/${file})
    endif()
    list(APPEND ids ${id})
    list(APPEND files ${file})
    math(EXPR i "${i} + 2")
  endwhile()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_bitmaps.cpp)
  string(REPLACE ";" "," ids_arg "${ids}")
  string(REPLACE ";" "," files_arg "${files}")
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} "-DIDS=${ids_arg}" "-DFILES=${files_arg}" -P ${ZT_EMBED_BITMAPS_SCRIPT}
    DEPENDS ${files} ${ZT_EMBED_BITMAPS_SCRIPT}
    COMMENT "Embedding the bitmaps of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
  set_source_files_properties(${out} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
