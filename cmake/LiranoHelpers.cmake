# Adds every folder below ROOT (ROOT itself first) that holds a CMakeLists.txt,
# parents before children, in name order, so a new folder needs no edit here.
function(lirano_add_subdirectories root)
  set(base "${CMAKE_SOURCE_DIR}/${root}")
  if(EXISTS "${base}/CMakeLists.txt")
    add_subdirectory("${base}" "${CMAKE_BINARY_DIR}/${root}")
    return() # the root's own list takes over from here
  endif()
  file(GLOB_RECURSE lists RELATIVE "${base}" "${base}/*/CMakeLists.txt")
  list(SORT lists)
  set(added "")
  foreach(list_file IN LISTS lists)
    get_filename_component(dir "${list_file}" DIRECTORY)
    # Skip folders whose parent folder is already added: the parent owns them.
    set(owned FALSE)
    foreach(parent IN LISTS added)
      string(FIND "${dir}/" "${parent}/" pos)
      if(pos EQUAL 0)
        set(owned TRUE)
      endif()
    endforeach()
    if(NOT owned)
      add_subdirectory("${base}/${dir}" "${CMAKE_BINARY_DIR}/${root}/${dir}")
      list(APPEND added "${dir}")
    endif()
  endforeach()
endfunction()

# Puts an executable into the application folder (or a folder below it).
function(lirano_app_executable target subdir)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${LIRANO_APP_DIR}/${subdir}")
endfunction()
