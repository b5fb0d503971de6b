# The extension exports exactly the three entry points: its dynamic symbol table on Linux, its
# export table on Windows (read with the given OBJDUMP).
if(OBJDUMP)
  execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE table RESULT_VARIABLE status)
  # The export names follow "[Ordinal/Name Pointer] Table", one "[ n] Name" line each.
  string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(\t\\[ *[0-9]+\\] [^\n]+\n)*" exports
         "${table}")
  string(REGEX MATCHALL "\t\\[ *[0-9]+\\] [^\n]+" names "${exports}")
  list(TRANSFORM names REPLACE "^\t\\[ *[0-9]+\\] " "")
else()
  execute_process(COMMAND nm -D --defined-only ${LIBRARY}
                  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  string(REGEX MATCHALL "[^ \n]+\n" names "${symbols}")
  list(TRANSFORM names STRIP)
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "reading the exports of ${LIBRARY} failed")
endif()
list(SORT names)
set(expected GetExtensionVersion HttpExtensionProc TerminateExtension)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exports are '${names}', expected '${expected}'")
endif()
