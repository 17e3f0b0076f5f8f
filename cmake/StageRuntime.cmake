# Puts the default configuration and the data folders beside the built executable.
if(NOT EXISTS ${DST}/zelk.cfg)
  file(COPY ${SRC}/zelk.cfg DESTINATION ${DST})
endif()
# The data folders arrive with the components that read them.
foreach(dir httproot templates)
  if(EXISTS ${SRC}/${dir})
    file(COPY ${SRC}/${dir} DESTINATION ${DST})
  endif()
endforeach()
