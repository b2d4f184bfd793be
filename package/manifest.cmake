# Writes the package's manifest from its template: the product version in
# place of @KESTRIX_VERSION@, and on each file line the SHA-256 of its source
# in the assembled package.
#   cmake -DTEMPLATE=IN -DPACKAGE_DIR=DIR -DVERSION=V -DOUTPUT=OUT -P manifest.cmake
file(READ "${TEMPLATE}" text)
string(REPLACE "@KESTRIX_VERSION@" "${VERSION}" text "${text}")
string(REGEX MATCHALL "[^\n]*\n" lines "${text}")
set(out "")
foreach(line IN LISTS lines)
  if(line MATCHES "^file[ \t]+[0-7]+[ \t]+([^ \t]+)[ \t]+[^ \t\n]+[ \t]*\n$")
    set(source "${CMAKE_MATCH_1}")
    if(NOT IS_ABSOLUTE "${source}")
      set(source "${PACKAGE_DIR}/${source}")
    endif()
    file(SHA256 "${source}" digest)
    string(REGEX REPLACE "[ \t]*\n$" " sha256=${digest}\n" line "${line}")
  endif()
  string(APPEND out "${line}")
endforeach()
file(WRITE "${OUTPUT}.tmp" "${out}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
