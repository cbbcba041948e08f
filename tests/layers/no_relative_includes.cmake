# The layer order is kept by each layer's include root (see src/CMakeLists.txt), which a relative
# include would walk around: "../controller/device_set.h" written in src/media/ finds the file next
# door whatever the include path says. So no source under src/ includes by a path that climbs out of
# its folder, and every quoted include names its layer ("media/frame_receiver.h").
# Run as: cmake -D SOURCE_DIR=<src> -P no_relative_includes.cmake
file(GLOB_RECURSE sources ${SOURCE_DIR}/*.cpp ${SOURCE_DIR}/*.h)
set(failures "")
foreach(source ${sources})
  file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    if(line MATCHES "\"[a-z_]+\\.moc\"")
      continue() # the moc output of this very file
    endif()
    if(line MATCHES "\"\\.\\.?/" OR NOT line MATCHES "\"[a-z_]+/[^\"/]+\"")
      file(RELATIVE_PATH name ${SOURCE_DIR} ${source})
      list(APPEND failures "${name}: ${line}")
    endif()
  endforeach()
endforeach()
if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "includes that walk around the layer order:\n${text}")
endif()
message(STATUS "every quoted include names its layer")
