# Puts the default configuration and the data folders beside the built executable.
if(NOT EXISTS ${DST}/zelk.cfg)
  file(COPY ${SRC}/zelk.cfg DESTINATION ${DST})
endif()
foreach(dir httproot templates)
  if(EXISTS ${SRC}/${dir})
    file(COPY ${SRC}/${dir} DESTINATION ${DST})
  endif()
endforeach()
