# Puts the default configuration and the data folders beside the built executable. The
# configuration files are copied only when missing: the user's edits (and the filters the
# administration pages saved) survive a rebuild.
foreach(file zelk.cfg filters.cfg)
  if(NOT EXISTS ${DST}/${file})
    file(COPY ${SRC}/${file} DESTINATION ${DST})
  endif()
endforeach()
# The data folders arrive with the components that read them.
foreach(dir httproot templates)
  if(EXISTS ${SRC}/${dir})
    file(COPY ${SRC}/${dir} DESTINATION ${DST})
  endif()
endforeach()
