# Puts the default configuration and the data folders beside the built executable.
if(NOT EXISTS ${DST}/zelk.cfg)
  file(COPY ${SRC}/zelk.cfg DESTINATION ${DST})
endif()
foreach(dir httproot templates)
  file(COPY ${SRC}/${dir} DESTINATION ${DST})
endforeach()
