# Writes the SHA-256 of the file PAYLOAD into OUTPUT, an .rc fragment holding
# the resource "PAYLOAD_SHA256": 32 bytes, given as the sixteen little-endian
# 16-bit words that RCDATA numbers are.
#   cmake -DPAYLOAD=file -DOUTPUT=file.rc -P payload_digest.cmake
file(SHA256 "${PAYLOAD}" digest)
set(words "")
foreach(i RANGE 0 60 4)
  math(EXPR j "${i} + 2")
  string(SUBSTRING "${digest}" ${i} 2 low)
  string(SUBSTRING "${digest}" ${j} 2 high)
  list(APPEND words "0x${high}${low}")
endforeach()
list(JOIN words ", " words)
set(text "PAYLOAD_SHA256 RCDATA { ${words} }\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return() # unchanged: keep its time, so nothing relinks
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
