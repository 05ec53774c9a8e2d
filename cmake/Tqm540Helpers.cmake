# tqm540_add_test(<name> SOURCES <files...> [LIBRARIES <targets...>])
#
# One Qt Test executable per unit, registered with CTest and run headless:
# QT_QPA_PLATFORM=offscreen, so the tests need no display server.
function(tqm540_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBRARIES})
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TQM540_CARD=simulator;QT_LOGGING_RULES=qt.qpa.*=false"
        TIMEOUT 120)
endfunction()
