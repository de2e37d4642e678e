# The build setting KNOLVA_VERSION: the one place the version is written. The
# setup shows it, writes it to the list of installed programs and carries it
# in its version block and manifest, as does the uninstaller.
#
# Windows keeps a file's version as four 16-bit numbers, so the setting is
# three or four dot-separated decimal numbers, each 0 to 65535, without
# leading zeros (Windows would show 1.02.3 as 1.2.3.0 beside the "1.02.3" of
# the strings). Three numbers get a fourth, 0, where four are needed.

# Sets, in the caller's scope, KNOLVA_VERSION_REFUSED to why VERSION is
# refused (one line, naming the setting), or empty; when it is accepted,
# KNOLVA_VERSION_FIELDS to the four numbers comma-separated (a version
# block's fixed part, e.g. 1,4,2,0) and KNOLVA_VERSION_QUAD to them
# dot-separated (a manifest's, e.g. 1.4.2.0).
function(knolva_parse_version version)
  string(REGEX REPLACE "[^.]" "" dots "${version}")
  string(LENGTH "${dots}" count)
  math(EXPR count "${count} + 1")
  if(version STREQUAL "")
    set(count 0)
  endif()
  if(count LESS 3 OR count GREATER 4)
    set(reason "takes 3 or 4 numbers separated by dots, such as 1.4.2, not ${count}")
  endif()

  # Split by hand: a list would also split at ';' and group at brackets.
  set(rest "${version}.")
  set(fields "")
  while(NOT reason AND NOT rest STREQUAL "")
    string(FIND "${rest}" "." dot)
    string(SUBSTRING "${rest}" 0 ${dot} number)
    math(EXPR dot "${dot} + 1")
    string(SUBSTRING "${rest}" ${dot} -1 rest)
    string(LENGTH "${number}" digits)
    if(number STREQUAL "")
      set(reason "an empty number (two dots in a row, or a dot at an end)")
    elseif(NOT number MATCHES "^[0-9]+$")
      set(reason "\"${number}\" is not a decimal number")
    elseif(number MATCHES "^0.")
      set(reason "\"${number}\" has a leading zero")
    elseif(digits GREATER 5 OR number GREATER 65535)
      set(reason "${number} is above 65535, the largest number a Windows version holds")
    else()
      list(APPEND fields ${number})
    endif()
  endwhile()
  if(reason)
    set(KNOLVA_VERSION_REFUSED "KNOLVA_VERSION \"${version}\": ${reason}" PARENT_SCOPE)
    return()
  endif()
  set(KNOLVA_VERSION_REFUSED "" PARENT_SCOPE)

  if(count EQUAL 3)
    list(APPEND fields 0)
  endif()
  list(JOIN fields "," joined)
  set(KNOLVA_VERSION_FIELDS ${joined} PARENT_SCOPE)
  list(JOIN fields "." joined)
  set(KNOLVA_VERSION_QUAD ${joined} PARENT_SCOPE)
endfunction()

# Sets, in the caller's scope, KNOLVA_NEXT_VERSION to a version after VERSION
# (an accepted one): its last number that is below 65535 counts up and those
# after it become 0, e.g. 1.4.2 -> 1.4.3, 1.4.65535 -> 1.5.0. The check kit's
# second setup, for the update road, is built as that version.
function(knolva_next_version version)
  string(REPLACE "." ";" numbers "${version}")
  list(LENGTH numbers count)
  math(EXPR index "${count} - 1")
  while(index GREATER_EQUAL 0)
    list(GET numbers ${index} number)
    if(number LESS 65535)
      math(EXPR number "${number} + 1")
      list(REMOVE_AT numbers ${index})
      list(INSERT numbers ${index} ${number})
      break()
    endif()
    list(REMOVE_AT numbers ${index})
    list(INSERT numbers ${index} 0)
    math(EXPR index "${index} - 1")
  endwhile()
  list(JOIN numbers "." next)
  set(KNOLVA_NEXT_VERSION "${next}" PARENT_SCOPE)
endfunction()
