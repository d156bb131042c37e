# Run by CTest with cmake -P. Configures app/ in a fresh build tree with the
# MinGW toolchain, then:
#   MODE build    with a key of its own: configures and builds, and checks
#                 that the build holds the application, the client, the
#                 verification library and VemoUpdater.exe (with the helper's
#                 library), and nothing else of the tree's: no tests,
#                 GoogleTest, benchmarks, example or Wine runner.
#   MODE refusal  with the development key (no key given): configuring must
#                 fail, naming VEMO_MANIFEST_PUBLIC_KEY and how to pass one.
cmake_minimum_required(VERSION 3.25)

function(fail text)
  message(FATAL_ERROR "${text}")
endfunction()

function(fail_unless_equal what actual expected)
  if(NOT actual STREQUAL expected)
    list(JOIN actual " " shown_actual)
    list(JOIN expected " " shown_expected)
    fail("the application's build ${what}\n  ${shown_actual}\nand should hold only\n  ${shown_expected}")
  endif()
endfunction()

file(REMOVE_RECURSE "${APP_BINARY}")
# The CMake file API lists every target of the build, built by default or not.
file(MAKE_DIRECTORY "${APP_BINARY}/.cmake/api/v1/query")
file(TOUCH "${APP_BINARY}/.cmake/api/v1/query/codemodel-v2")

set(configure ${CMAKE_COMMAND} -S ${APP_SOURCE} -B ${APP_BINARY} -G ${GENERATOR}
  -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_BUILD_TYPE=Release
  -DVEMO_TREE=${VEMO_TREE})

if(MODE STREQUAL "refusal")
  execute_process(COMMAND ${configure} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  # CMake wraps long messages; compare with the line breaks taken out.
  string(REGEX REPLACE "[ \t\r\n]+" " " flat "${out} ${err}")
  if(result EQUAL 0)
    fail("configuring with the development key and the tests off succeeded:\n${out}${err}")
  endif()
  foreach(expected IN ITEMS
      "VEMO_MANIFEST_PUBLIC_KEY is the development key"
      "-DVEMO_MANIFEST_PUBLIC_KEY=<the 144 lower-case hex digits of its BCRYPT_ECCPUBLIC_BLOB>")
    string(FIND "${flat}" "${expected}" at)
    if(at EQUAL -1)
      fail("the refusal does not say \"${expected}\":\n${out}${err}")
    endif()
  endforeach()
  message(STATUS "refused as expected: ${flat}")
  return()
endif()

execute_process(COMMAND ${configure} -DVEMO_MANIFEST_PUBLIC_KEY=${PUBLIC_KEY}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  fail("configuring the application failed:\n${out}${err}")
endif()
string(FIND "${out}${err}" "development key" at)
if(NOT at EQUAL -1)
  fail("a build with its own key speaks of the development key:\n${out}${err}")
endif()

# Four jobs: it runs beside the Wine tests.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${APP_BINARY} --parallel 4
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  fail("building the application failed:\n${out}${err}")
endif()

# Every target the build knows of.
file(GLOB index "${APP_BINARY}/.cmake/api/v1/reply/index-*.json")
file(READ "${index}" index_json)
string(JSON codemodel_file GET "${index_json}" reply codemodel-v2 jsonFile)
file(READ "${APP_BINARY}/.cmake/api/v1/reply/${codemodel_file}" codemodel)
string(JSON target_count LENGTH "${codemodel}" configurations 0 targets)
set(targets "")
math(EXPR last "${target_count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${codemodel}" configurations 0 targets ${i} name)
  list(APPEND targets ${name})
endforeach()
list(SORT targets)
fail_unless_equal("has the targets" "${targets}"
  "VemoUpdater;vemo_client;vemo_consumer_app;vemo_helper;vemo_verification")

# Everything it built (CMake's own compiler probes aside).
file(GLOB_RECURSE built RELATIVE "${APP_BINARY}" "${APP_BINARY}/*.exe" "${APP_BINARY}/*.dll" "${APP_BINARY}/*.a")
list(FILTER built EXCLUDE REGEX "(^|/)CMakeFiles/")
list(SORT built)
fail_unless_equal("built" "${built}"
  "vemo/client/libvemo_client.a;vemo/helper/VemoUpdater.exe;vemo/helper/libvemo_helper.a;\
vemo/verification/libvemo_verification.a;vemo_consumer_app.exe")
if(EXISTS "${APP_BINARY}/wine-run")
  fail("the application's build holds the tree's Wine runner")
endif()
message(STATUS "built: ${built}")
