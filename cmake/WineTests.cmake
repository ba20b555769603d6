# The Windows test programs run under Wine, in a prefix of this build's own
# (<build>/wine-prefix), with no display. Every program runs through <build>/wine-run, which is
# the cross build's CMAKE_CROSSCOMPILING_EMULATOR, so a test's COMMAND names the target as on
# Linux. Starting a program under Wine costs a fifth of a second with the persistent wineserver
# and seconds without: register one ctest entry per test program, never one per test
# (gtest_discover_tests does not go through the emulator anyway).
#
# Two fixtures frame every Windows test:
# - wine-prefix-start makes the prefix on first use and starts a persistent wineserver, so that
#   each program starts in a fraction of a second;
# - wine-prefix-stop stops that wineserver and everything it runs, after the last test.
#
# Adding a test program:          ferrymark_add_wine_test(<target>)
# A step that must run after the prefix is made and before some tests (registering a server in
# the prefix's registry, for one): register it as a test with
#   ferrymark_add_wine_test(<target-or-name> COMMAND ... SETUP <fixture>)
# and give the tests that need it REQUIRES <fixture>.
# Tools run inside the prefix (regsvr32, reg, a program of ours) go through ${FERRYMARK_WINE_RUN}.

# wine, wineserver and wineboot are taken from PATH when the tests run: building needs no Wine.
set(FERRYMARK_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine-prefix)
set(FERRYMARK_WINE_RUN ${PROJECT_BINARY_DIR}/wine-run)
set(FERRYMARK_WINE_PREFIX_SCRIPT ${PROJECT_BINARY_DIR}/wine-prefix-control)

configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${FERRYMARK_WINE_RUN} @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
  WORLD_EXECUTE)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-prefix-control.in ${FERRYMARK_WINE_PREFIX_SCRIPT}
  @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
  WORLD_EXECUTE)

if(CMAKE_CROSSCOMPILING)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FERRYMARK_WINE_RUN})
endif()

function(ferrymark_wine_fixtures)
  if(TEST wine-prefix-start)
    return()
  endif()
  add_test(NAME wine-prefix-start COMMAND ${FERRYMARK_WINE_PREFIX_SCRIPT} start)
  add_test(NAME wine-prefix-stop COMMAND ${FERRYMARK_WINE_PREFIX_SCRIPT} stop)
  set_tests_properties(wine-prefix-start PROPERTIES FIXTURES_SETUP wine-prefix TIMEOUT 300)
  set_tests_properties(wine-prefix-stop PROPERTIES FIXTURES_CLEANUP wine-prefix TIMEOUT 60)
endfunction()

# ferrymark_add_wine_test(<name> [COMMAND <command> [args...]] [SETUP <fixture>...]
#                         [REQUIRES <fixture>...] [ENVIRONMENT <VAR=value>...])
# Without COMMAND the test runs the target <name>. The test program sees the same locale settings
# as the Linux suites.
function(ferrymark_add_wine_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "COMMAND;SETUP;REQUIRES;ENVIRONMENT")
  ferrymark_wine_fixtures()
  if(NOT arg_COMMAND)
    set(arg_COMMAND ${name})
  endif()
  add_test(NAME ${name} COMMAND ${arg_COMMAND})
  set_tests_properties(${name} PROPERTIES
    FIXTURES_REQUIRED "wine-prefix;${arg_REQUIRES}"
    ENVIRONMENT "LC_ALL=;LC_TIME=;LANG=en_US.UTF-8;${arg_ENVIRONMENT}")
  if(arg_SETUP)
    set_tests_properties(${name} PROPERTIES FIXTURES_SETUP "${arg_SETUP}")
  endif()
endfunction()
