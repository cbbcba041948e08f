# The .ts files are complete and current: lupdate, run over the sources the way the build's
# update_translations target runs it, changes nothing in them, and every text in them has a
# finished, non-empty translation (none unfinished, vanished or obsolete).
# Run as: cmake -D SETTINGS=<file that sets LUPDATE, TS_FILES, SOURCES, OPTIONS> -D WORK_DIR=<dir> -P
include(${SETTINGS})
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(failures "")
foreach(ts ${TS_FILES})
  get_filename_component(name ${ts} NAME)
  file(COPY ${ts} DESTINATION ${WORK_DIR})
  execute_process(COMMAND ${LUPDATE} ${OPTIONS} ${SOURCES} -ts ${WORK_DIR}/${name}
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "lupdate failed on ${name}: ${errors}")
  endif()
  file(READ ${ts} committed)
  file(READ ${WORK_DIR}/${name} updated)
  if(NOT committed STREQUAL updated)
    list(APPEND failures "${name} is not current: build the update_translations target and fill in what it adds")
  endif()
  string(REGEX MATCHALL "<source>[^<]*</source>[ \t\r\n]*<translation( type=\"[a-z]+\")?(/>|>[ \t\r\n]*</translation>)"
         untranslated "${updated}")
  foreach(entry IN LISTS untranslated)
    string(REGEX REPLACE "[ \t\r\n]+" " " entry "${entry}")
    list(APPEND failures "${name}: no translation: ${entry}")
  endforeach()
  string(REGEX MATCHALL "<source>[^<]*</source>[ \t\r\n]*<translation type=\"(unfinished|vanished|obsolete)\">[^<]*"
         unfinished "${updated}")
  foreach(entry IN LISTS unfinished)
    string(REGEX REPLACE "[ \t\r\n]+" " " entry "${entry}")
    list(APPEND failures "${name}: not finished: ${entry}")
  endforeach()
endforeach()
if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "translations complete and current: ${TS_FILES}")
