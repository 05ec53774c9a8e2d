# tqm540_add_test(<name> SOURCES <files...> [LIBRARIES <targets...>])
#
# One Qt Test executable per unit, registered with CTest and run headless:
# QT_QPA_PLATFORM=offscreen, so the tests need no display server. Every start of the main
# window registers the file type under $XDG_DATA_HOME: a folder of the build tree per test, not
# the user's own. The shared documents folder (configuration files, the default file written at
# start) is likewise a folder of the build tree per test, never /srv or the user's documents.
function(tqm540_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBRARIES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TQM540_CARD=simulator;QT_LOGGING_RULES=qt.qpa.*=false;XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-xdg-data/${name};XDG_STATE_HOME=${CMAKE_BINARY_DIR}/test-xdg-state/${name};TQM540_SHARED_DOCUMENTS=${CMAKE_BINARY_DIR}/test-shared-documents/${name}"
        TIMEOUT 120)
endfunction()
