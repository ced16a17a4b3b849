# Writes the include file of kd7263ctl's man page: the recipe format as
# `provision --help` tells it, then the sections of STATIC.
#   cmake -DCTL=... -DSTATIC=... -DOUT=... -P manpage-include.cmake
execute_process(COMMAND ${CTL} provision --help OUTPUT_VARIABLE help RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${CTL} provision --help failed")
endif()
string(FIND "${help}" "A recipe is a JSON object" start)
string(FIND "${help}" "Exit status: 0 pass" end)
if(start LESS 0 OR end LESS start)
  message(FATAL_ERROR "provision --help has no recipe format")
endif()
math(EXPR length "${end} - ${start}")
string(SUBSTRING "${help}" ${start} ${length} recipe)
# Lines kept as they are, and no roff in JSON.
string(REPLACE "\\" "\\e" recipe "${recipe}")
file(READ ${STATIC} rest)
file(WRITE ${OUT} "[RECIPE FORMAT]\n.nf\n${recipe}.fi\n\n${rest}")
