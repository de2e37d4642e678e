# Lays the check kit out in KIT from the Windows build's list of its files
# (FILES: "place <TAB> file or folder") and the next version's setup
# (NEXT_SETUP), then zips it into ZIP. Copies only what changed, and zips
# again only then, so an unchanged build costs nothing here.
#   cmake -DFILES=... -DNEXT_SETUP=... -DKIT=... -DZIP=... -P assemble.cmake
set(changed FALSE)
function(place source destination)
  if(NOT EXISTS "${destination}" OR "${source}" IS_NEWER_THAN "${destination}")
    get_filename_component(folder "${destination}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    file(COPY_FILE "${source}" "${destination}")
    set(changed TRUE PARENT_SCOPE)
  endif()
endfunction()

file(STRINGS "${FILES}" lines)
list(APPEND lines "bin/k-nolva-setup-next.exe\t${NEXT_SETUP}")
foreach(line IN LISTS lines)
  string(FIND "${line}" "\t" tab)
  string(SUBSTRING "${line}" 0 ${tab} destination)
  math(EXPR tab "${tab} + 1")
  string(SUBSTRING "${line}" ${tab} -1 source)
  if(IS_DIRECTORY "${source}")
    file(GLOB files LIST_DIRECTORIES false "${source}/*")
    foreach(file IN LISTS files)
      get_filename_component(name "${file}" NAME)
      place("${file}" "${KIT}/${destination}/${name}")
    endforeach()
  else()
    place("${source}" "${KIT}/${destination}")
  endif()
endforeach()

if(changed OR NOT EXISTS "${ZIP}")
  # The kit's own parts only: a results folder of a run here stays out.
  file(REMOVE "${ZIP}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E tar cf "${ZIP}" --format=zip check.cmd bin standin packages
      packer-buffers fixtures lzms
    WORKING_DIRECTORY "${KIT}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not zip the check kit into ${ZIP}")
  endif()
endif()
