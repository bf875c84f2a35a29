# cmake -DFROM=<built page> -DTO=<folder> -DPROBE=<probe.js> -P add_probe.cmake
# A copy of the built page whose index.html also loads the probe, after the
# page's own module.
file(REMOVE_RECURSE "${TO}")
file(COPY "${FROM}/" DESTINATION "${TO}")
file(COPY "${PROBE}" DESTINATION "${TO}")
get_filename_component(name "${PROBE}" NAME)
file(READ "${TO}/index.html" html)
string(REPLACE "</head>" "<script type=\"module\" src=\"./${name}\"></script></head>" probed "${html}")
if(probed STREQUAL html)
  message(FATAL_ERROR "${FROM}/index.html has no </head> to put the probe before")
endif()
file(WRITE "${TO}/index.html" "${probed}")
