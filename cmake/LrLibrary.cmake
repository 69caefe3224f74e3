# lr_add_library(<folder> [DEPS lib...]): every .cpp of the folder goes into
# the static library lr_<folder>; headers are included from the repo root.
function(lr_add_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _srcs)
    # A folder whose sources have not been written yet still gives a target.
    add_library(lr_${folder} INTERFACE)
    target_include_directories(lr_${folder} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(lr_${folder} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(lr_${folder} STATIC ${_srcs})
  target_include_directories(lr_${folder} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(lr_${folder} PUBLIC ${ARG_DEPS})
endfunction()

# lr_add_tests(<folder> [DEPS lib...]): every .cpp under tests/<folder>
# becomes one GoogleTest binary lr_tests_<folder>, registered with CTest.
function(lr_add_tests folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(lr_tests_${folder} ${_srcs})
  target_include_directories(lr_tests_${folder} PRIVATE ${CMAKE_SOURCE_DIR})
  # The test servers make their certificates and speak TLS through OpenSSL
  # itself; the libraries open it only when first used.
  target_link_libraries(lr_tests_${folder} PRIVATE ${ARG_DEPS} lr_test_seams GTest::gtest GTest::gtest_main GTest::gmock OpenSSL::SSL OpenSSL::Crypto)
  target_compile_definitions(lr_tests_${folder} PRIVATE
    LR_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}"
    LR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(lr_tests_${folder}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TZ=Asia/Tokyo;LR_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}" TIMEOUT 300)
endfunction()
