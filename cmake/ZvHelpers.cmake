# zv_add_gtests(<dir> LIBS <libs...> [LABELS <labels...>] [ENV <VAR=value...>])
# Each <dir>/test_*.cpp becomes one GoogleTest executable registered with CTest.
# Files named test_*_threads.cpp also carry the label "threads" and run in the
# ThreadSanitizer build; files that include an allocation counter (a header named
# *alloc_counter.h) carry the label "alloc" and run in the Release build too.
#
# Behind the interface:
# - every test executable reuses one precompiled header per tree (GoogleTest; with the
#   common Qt classes where the test links Qt), see cmake/pch/;
# - ZV_TEST_COMPILE_OPTIONS are added to the test sources only (CI builds them -O0:
#   the code under test keeps the tree's optimisation);
# - ZV_THREAD_TESTS_ONLY / ZV_ALLOC_TESTS_ONLY register only the thread / allocation
#   tests (targets thread_tests and alloc_tests build them).
set(ZV_PCH_DIR ${CMAKE_CURRENT_LIST_DIR}/pch)

# Options of the test and benchmark sources: ZV_TEST_COMPILE_OPTIONS, and in a tree with
# fuzz targets no coverage instrumentation (only the code under test is fuzzed; it made
# the test sources up to a fifth slower to compile), whichever kind the tree adds.
set(ZV_TEST_OPTIONS ${ZV_TEST_COMPILE_OPTIONS})
if(ZV_FUZZ)
  list(APPEND ZV_TEST_OPTIONS -fno-sanitize=fuzzer-no-link
       -fno-sanitize-coverage=inline-8bit-counters,pc-table)
endif()

# The holders of the precompiled headers: tiny executables, so that the header is built
# with exactly the flags of a test executable (position-independent executable code,
# sanitizers, ZV_TEST_COMPILE_OPTIONS).
function(_zv_pch_holder flavour)
  set(holder zv_pch_${flavour})
  if(TARGET ${holder})
    return()
  endif()
  add_executable(${holder} EXCLUDE_FROM_ALL ${ZV_PCH_DIR}/pch_main.cpp)
  set_target_properties(${holder} PROPERTIES UNITY_BUILD OFF)
  target_link_libraries(${holder} PRIVATE GTest::gtest Threads::Threads)
  if(flavour STREQUAL "qtwidgets")
    # The definitions of exactly the modules the header set needs; tests that link more
    # add definitions the header does not test, which clang accepts.
    find_package(Qt5 REQUIRED COMPONENTS Core Gui Widgets Test)
    target_link_libraries(${holder} PRIVATE Qt5::Widgets Qt5::Test)
  elseif(flavour STREQUAL "qt")
    # Qt Core only for the definitions: a precompiled header is used only where each
    # definition it was made with is made too. Gui and Widgets lend their headers.
    find_package(Qt5 REQUIRED COMPONENTS Core Gui Widgets)
    target_link_libraries(${holder} PRIVATE Qt5::Core)
    foreach(_qt Qt5::Gui Qt5::Widgets)
      get_target_property(_inc ${_qt} INTERFACE_INCLUDE_DIRECTORIES)
      target_include_directories(${holder} SYSTEM PRIVATE ${_inc})
    endforeach()
  endif()
  target_compile_options(${holder} PRIVATE ${ZV_TEST_OPTIONS})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Without its time stamp the header's binary is the same in every fresh tree, so ccache
    # keeps what was compiled with it.
    target_compile_options(${holder} PRIVATE -Xclang -fno-pch-timestamp)
  endif()
  target_precompile_headers(${holder} PRIVATE "${ZV_PCH_DIR}/${flavour}_pch.h")
endfunction()

# The Qt modules (Core, Widgets, ...) whose definitions <libs> bring to a target that links
# them: named directly, or linked publicly by a library among them (a static library's
# private links, $<LINK_ONLY:...>, bring no definitions).
function(_zv_qt_modules out)
  set(_seen "")
  set(_mods "")
  set(_queue ${ARGN})
  while(_queue)
    list(POP_FRONT _queue _lib)
    if(_lib MATCHES "^\\$<" OR _lib IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen ${_lib})
    if(_lib MATCHES "^Qt5::(.+)$")
      list(APPEND _mods ${CMAKE_MATCH_1})
    elseif(TARGET ${_lib})
      get_target_property(_iface ${_lib} INTERFACE_LINK_LIBRARIES)
      if(_iface)
        list(APPEND _queue ${_iface})
      endif()
    endif()
  endwhile()
  set(${out} ${_mods} PARENT_SCOPE)
endfunction()

# The header set for a test with these libraries: "gtest" without Qt, "qt" with Qt Core's
# classes. With clang, whose precompiled headers are read lazily, every Qt test gets
# "qtwidgets", the common Gui, Widgets and Test classes too: parsing them was two thirds
# of a widget test's compile time, and a folder's tests often link their widget libraries
# after they are registered. (GCC loads a header whole, so a large one costs more than it
# saves there.) A macro of the header set's modules that a test does not define is
# accepted by clang; the classes of a module it does not link are simply not used.
function(_zv_pch_flavour out)
  _zv_qt_modules(_mods ${ARGN})
  set(flavour gtest)
  if(_mods)
    set(flavour qt)
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      set(flavour qtwidgets)
    endif()
  endif()
  set(${out} ${flavour} PARENT_SCOPE)
endfunction()

function(zv_add_gtests dir)
  if(NOT ZV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ZT "" "" "LIBS;LABELS;ENV" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${dir}/test_*.cpp)
  if(ZV_TEST_PCH)
    _zv_pch_flavour(_flavour ${ZT_LIBS})
  endif()
  foreach(src ${_tests})
    get_filename_component(name ${src} NAME_WE)
    file(RELATIVE_PATH parent ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(REPLACE "/" "_" parent "${parent}")
    string(REGEX REPLACE "^platform_" "" parent "${parent}")
    string(REGEX MATCH "_threads$" _is_threads ${name})
    file(STRINGS ${src} _is_alloc REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*/)?[a-z_]*alloc_counter\\.h[\">]")
    if(ZV_THREAD_TESTS_ONLY AND NOT _is_threads)
      continue()
    endif()
    if(ZV_ALLOC_TESTS_ONLY AND NOT _is_alloc)
      continue()
    endif()
    set(tgt ${parent}_${name})
    add_executable(${tgt} ${src})
    set_target_properties(${tgt} PROPERTIES UNITY_BUILD OFF)
    target_link_libraries(${tgt} PRIVATE ${ZT_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
    target_compile_definitions(${tgt} PRIVATE ZV_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
    target_compile_options(${tgt} PRIVATE ${ZV_TEST_OPTIONS})
    if(ZV_TEST_PCH)
      _zv_pch_holder(${_flavour})
      target_precompile_headers(${tgt} REUSE_FROM zv_pch_${_flavour})
    endif()
    add_test(NAME ${tgt} COMMAND ${tgt} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set(_labels ${ZT_LABELS})
    if(_is_threads)
      list(APPEND _labels threads)
      add_dependencies(thread_tests ${tgt})
    endif()
    if(_is_alloc)
      list(APPEND _labels alloc)
      add_dependencies(alloc_tests ${tgt})
    endif()
    if(_labels)
      set_tests_properties(${tgt} PROPERTIES LABELS "${_labels}")
    endif()
    if(ZT_ENV)
      set_tests_properties(${tgt} PROPERTIES ENVIRONMENT "${ZT_ENV}")
    endif()
  endforeach()
endfunction()

find_package(Threads REQUIRED)

# zv_add_fuzzers(<dir> LIBS <libs...>)
# Each <dir>/fuzz_*.cpp becomes one libFuzzer target (clang, ZV_FUZZ=ON builds only
# these), written to <build>/fuzzers/. A folder <dir>/corpus_<name>/ next to it seeds
# the run; an optional file <dir>/<name>.options sets the CI run of that target
# ("runs=N", "max_len=BYTES", one per line). <build>/fuzzers.txt lists
# "<name> <corpus or -> <options or ->" for scripts/test.sh and scripts/fuzz.sh.
function(zv_add_fuzzers dir)
  if(NOT ZV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ZF "" "" "LIBS" ${ARGN})
  file(GLOB _fuzzers CONFIGURE_DEPENDS ${dir}/fuzz_*.cpp)
  foreach(src ${_fuzzers})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
    target_link_libraries(${name} PRIVATE ${ZF_LIBS})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzzers)
    add_dependencies(fuzzers ${name})
    set(_corpus ${dir}/corpus_${name})
    if(NOT EXISTS ${_corpus})
      set(_corpus "-")
    endif()
    set(_options ${dir}/${name}.options)
    if(NOT EXISTS ${_options})
      set(_options "-")
    endif()
    file(APPEND ${PROJECT_BINARY_DIR}/fuzzers.txt "${name} ${_corpus} ${_options}\n")
  endforeach()
endfunction()

# A display number of its own for each test of the tree that runs under xvfb-run -a:
# xvfb-run searches upwards from the number it is given, and two that start from one
# number at the same moment can both pick it, when one of them fails.
function(zv_xvfb_display out)
  get_property(_n GLOBAL PROPERTY ZV_XVFB_NEXT_DISPLAY)
  if(NOT _n)
    set(_n 140)
  endif()
  set(${out} ${_n} PARENT_SCOPE)
  math(EXPR _n "${_n} + 4")
  set_property(GLOBAL PROPERTY ZV_XVFB_NEXT_DISPLAY ${_n})
endfunction()

# A test that needs a real GL context: run under Xvfb (Mesa's software renderer) on a
# display of its own (zv_xvfb_display), or on the offscreen platform (where it skips
# itself) without xvfb-run. <suppressions> is the leak suppression file; an optional
# fourth argument is the screen's size (default 1024x768x24).
function(zv_add_xvfb_test name target suppressions)
  set(_screen 1024x768x24)
  if(ARGC GREATER 3)
    set(_screen ${ARGV3})
  endif()
  find_program(ZV_XVFB_RUN xvfb-run)
  if(ZV_XVFB_RUN)
    zv_xvfb_display(_display)
    add_test(NAME ${name} COMMAND ${ZV_XVFB_RUN} -a -n ${_display} -s "-screen 0 ${_screen}"
             $<TARGET_FILE:${target}>)
    set(_qpa xcb)
  else()
    add_test(NAME ${name} COMMAND ${target})
    set(_qpa offscreen)
  endif()
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=${_qpa};LIBGL_ALWAYS_SOFTWARE=1;LSAN_OPTIONS=suppressions=${suppressions}")
endfunction()

# GCC's "undefined" group leaves out float-to-integer overflow: code that converts outside
# numbers checks it too in the sanitizer builds (also for the targets that link it).
function(zv_check_float_casts target)
  if("undefined" IN_LIST ZV_SANITIZE)
    target_compile_options(${target} PUBLIC -fsanitize=float-cast-overflow -fno-sanitize-recover=float-cast-overflow)
  endif()
endfunction()

# Links the shared library <target> with every symbol resolved, except where clang's
# sanitizer runtimes are on: they are linked into executables only, so a shared library
# keeps their symbols undefined there.
function(zv_link_no_undefined target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND (ZV_SANITIZE OR ZV_FUZZ))
    return()
  endif()
  target_link_options(${target} PRIVATE -Wl,--no-undefined)
endfunction()
