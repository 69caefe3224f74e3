# Libraries that only occasional work needs (the HTTP client, the image
# library) are not linked: the code that uses them opens them by their soname
# when first called (platform/PlatformLibrary.h). The build needs only their
# headers, and the soname each was built for.

# lr_library_soname(<var> <prefix> <name>): the soname of the shared library
# lib<name> that pkg_check_modules(<prefix> ...) found, as the loader looks it up.
function(lr_library_soname var prefix libname)
  set(_file "")
  foreach(_lib ${${prefix}_LINK_LIBRARIES})
    get_filename_component(_name ${_lib} NAME)
    if(_name MATCHES "^lib${libname}[-.0-9A-Za-z]*\\.so")
      set(_file ${_lib})
      break()
    endif()
  endforeach()
  if(NOT _file)
    message(FATAL_ERROR "the shared library ${libname} is missing (scripts/setup.sh installs it)")
  endif()
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${_file} OUTPUT_VARIABLE _dump RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0 OR NOT _dump MATCHES "SONAME +([^ \t\r\n]+)")
    message(FATAL_ERROR "cannot read the soname of ${_file}")
  endif()
  set(${var} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

# lr_headers_only(<target> <prefix>): an interface target with the include
# folders and the definitions (the -D flags, which fix the headers' layouts)
# of a pkg-config module, and none of its libraries or other flags.
function(lr_headers_only target prefix)
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${${prefix}_INCLUDE_DIRS})
  foreach(_flag ${${prefix}_CFLAGS_OTHER})
    if(_flag MATCHES "^-D(.+)")
      target_compile_definitions(${target} INTERFACE ${CMAKE_MATCH_1})
    endif()
  endforeach()
endfunction()

pkg_check_modules(CURL REQUIRED libcurl)
lr_library_soname(LR_CURL_SONAME CURL curl)
lr_headers_only(lr_curl_headers CURL)
target_compile_definitions(lr_curl_headers INTERFACE LR_CURL_LIBRARY="${LR_CURL_SONAME}")

pkg_check_modules(MAGICKCORE REQUIRED MagickCore)
lr_library_soname(LR_MAGICKCORE_SONAME MAGICKCORE MagickCore)
lr_headers_only(lr_magickcore_headers MAGICKCORE)
target_compile_definitions(lr_magickcore_headers INTERFACE LR_MAGICKCORE_LIBRARY="${LR_MAGICKCORE_SONAME}")

# OpenSSL: the program's own digests serve the requests; TLS and the cipher
# of stored secrets open libssl and libcrypto when first used.
pkg_check_modules(LIBSSL REQUIRED libssl)
pkg_check_modules(LIBCRYPTO REQUIRED libcrypto)
lr_library_soname(LR_SSL_SONAME LIBSSL ssl)
lr_library_soname(LR_CRYPTO_SONAME LIBCRYPTO crypto)
lr_headers_only(lr_openssl_headers LIBSSL)
target_compile_definitions(lr_openssl_headers INTERFACE LR_SSL_LIBRARY="${LR_SSL_SONAME}"
                           LR_CRYPTO_LIBRARY="${LR_CRYPTO_SONAME}")
