# Included by the install script (cmake --install). An executable is never
# rewritten where it stands: on Apple silicon the kernel keeps the
# signature it checked for a file's vnode, so a signed helper overwritten
# in place can be killed at its next start; and CMake's own install
# writes the new file at the old one's path, so an install cut short
# leaves a piece of the helper there and a client starting it meanwhile
# finds none or a partial one. The new file is written beside the old one and
# renamed over it: every start finds one whole program, and a process that
# has the old one open or running keeps it. --strip is not honoured:
# stripping after the link would break the arm64 signature.

# Installs FILE as DIR/<its name> with mode 0755; DIR relative to
# CMAKE_INSTALL_PREFIX and below DESTDIR, as install(TARGETS) places it.
function(qbh_install_replacing file dir)
  if(IS_ABSOLUTE "${dir}")
    set(dest "${dir}")
  else()
    set(dest "${CMAKE_INSTALL_PREFIX}/${dir}")
  endif()
  if(DEFINED ENV{DESTDIR} AND NOT "$ENV{DESTDIR}" STREQUAL "")
    set(dest "$ENV{DESTDIR}${dest}")
  endif()
  get_filename_component(name "${file}" NAME)
  set(target "${dest}/${name}")
  file(MAKE_DIRECTORY "${dest}")
  # The same directory, so that the rename stays on one file system.
  string(RANDOM LENGTH 8 ALPHABET 0123456789abcdef suffix)
  set(tmp "${dest}/.${name}.new-${suffix}")
  message(STATUS "Installing: ${target}")
  file(COPY_FILE "${file}" "${tmp}" RESULT copied)
  if(NOT copied STREQUAL "0")
    file(REMOVE "${tmp}")
    message(FATAL_ERROR "cannot copy ${file} to ${tmp}: ${copied}")
  endif()
  file(CHMOD "${tmp}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
       GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  file(RENAME "${tmp}" "${target}" RESULT renamed)
  if(NOT renamed STREQUAL "0")
    file(REMOVE "${tmp}")
    message(FATAL_ERROR "cannot rename ${tmp} to ${target}: ${renamed}")
  endif()
  set(CMAKE_INSTALL_MANIFEST_FILES ${CMAKE_INSTALL_MANIFEST_FILES} "${target}" PARENT_SCOPE)
endfunction()
