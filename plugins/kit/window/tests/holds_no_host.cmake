# cmake -DLIB=<plug-in library> -DNM=<nm> -P holds_no_host.cmake
# Fails when the library defines a symbol of the program's preferences or
# sessions: a plug-in links the kit, the controls and the comparisons, and a
# link that pulls in the program's engine makes every .zvp carry a copy.
# The preferences object and its class, and anything of a session; not the
# settings stores of the layers below, whose XML document has a Preferences().
execute_process(COMMAND ${NM} -C --defined-only ${LIB}
                COMMAND grep -E "ZVPreferences| [bBdD] Preferences$|[Ss]ession"
                OUTPUT_VARIABLE hits RESULTS_VARIABLE rcs)
list(GET rcs 0 nmrc)
if(NOT nmrc EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${LIB}")
endif()
if(NOT hits STREQUAL "")
  message(FATAL_ERROR "${LIB} defines symbols of the program's preferences or sessions:\n${hits}")
endif()
