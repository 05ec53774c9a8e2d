# tqm540_add_test(<name> SOURCES <files...> [LIBRARIES <targets...>])
#
# One Qt Test executable per unit, registered with CTest and run headless
# (QT_QPA_PLATFORM=offscreen, so the tests need no display server).
#
# Every test executable links tests/support/testenvironment.cpp, which runs before main(): the
# process gets its own temporary HOME, XDG data, config, state, cache and runtime folders and
# shared documents folder, and the simulated card. So a test binary run by hand, without CTest,
# never reaches the card library, the shared folder or the user's own folders.
function(tqm540_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
    if(NOT TARGET tqm540_testenvironment)
        add_library(tqm540_testenvironment OBJECT ${PROJECT_SOURCE_DIR}/tests/support/testenvironment.cpp)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE tqm540_testenvironment Qt6::Test ${ARG_LIBRARIES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=qt.qpa.*=false"
        TIMEOUT 120)
endfunction()
