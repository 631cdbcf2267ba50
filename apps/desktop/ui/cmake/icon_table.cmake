# Turns the fonts' codepoints list ("name hex" per line) into a sorted C++
# table of {name, codepoint} that icons.cpp searches by name.
file(STRINGS "${INPUT}" lines)
list(SORT lines)
set(body "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([a-z0-9_]+) ([0-9a-f]+)$")
    string(APPEND body "    {\"${CMAKE_MATCH_1}\", 0x${CMAKE_MATCH_2}},\n")
  endif()
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from fonts/codepoints; do not edit.\n${body}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
