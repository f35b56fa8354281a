# Configures and builds the libFuzzer harnesses with clang in a build folder
# of their own, as ./fuzz does, so that a change clang refuses fails here
# and not at the next fuzzing run. Only the harnesses and the libraries they
# link are built, unoptimised (the fastest build), at a low priority beside
# the tests that run at the same time. Without clang or its libFuzzer
# runtime it says so and ctest counts it as skipped.
# Called by ctest with -DSOURCE_DIR=... -DBUILD_DIR=... -DGENERATOR=...
# -DHARNESSES="a;b;..." -DJOBS=N
find_program(clang_cxx NAMES clang++ clang++-14)
find_program(clang_c NAMES clang clang-14)
if(NOT clang_cxx OR NOT clang_c)
  message("fuzz harness build skipped: clang is not installed (tools/deps.sh installs it)")
  return()
endif()

# A program linked with libFuzzer shows that the runtime is there.
file(MAKE_DIRECTORY ${BUILD_DIR})
file(WRITE ${BUILD_DIR}/runtime_probe.cpp
     "#include <cstddef>\n#include <cstdint>\n"
     "extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n")
execute_process(COMMAND ${clang_cxx} -fsanitize=fuzzer,address,undefined
                        ${BUILD_DIR}/runtime_probe.cpp -o ${BUILD_DIR}/runtime_probe
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message("fuzz harness build skipped: clang cannot link libFuzzer "
          "(libclang-rt-dev missing?):\n${out}")
  return()
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} -G ${GENERATOR}
                        -DCMAKE_C_COMPILER=${clang_c} -DCMAKE_CXX_COMPILER=${clang_cxx}
                        -DCMAKE_BUILD_TYPE= -DSLIDECAST_FUZZ=ON
                        -DSLIDECAST_TESTS=OFF -DSLIDECAST_BENCH=OFF
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the fuzz build with clang failed:\n${out}")
endif()

set(targets "")
foreach(h IN LISTS HARNESSES)
  list(APPEND targets fuzz_${h})
endforeach()
execute_process(COMMAND nice -n 10 ${CMAKE_COMMAND} --build ${BUILD_DIR} -j ${JOBS}
                        --target ${targets}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the fuzz harnesses with clang failed:\n${out}")
endif()
message(STATUS "the fuzz harnesses build with ${clang_cxx}: ${HARNESSES}")
