# Third-party libraries, all from Debian packages (see scripts/setup).
# With QX_STATIC each library resolves to its static archive plus what that archive needs; the
# default build links the shared libraries.
if(QX_STATIC)
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  set(ZLIB_USE_STATIC_LIBS ON)
  set(Protobuf_USE_STATIC_LIBS ON)
endif()
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
if(NOT QX_STATIC)
  # Its CMake package knows only the shared library; the static build takes it from pkg-config.
  find_package(yaml-cpp REQUIRED)
endif()
find_package(Protobuf REQUIRED)
find_package(PkgConfig REQUIRED)
if(QX_STATIC)
  # pkg_check_modules(IMPORTED_TARGET) links the shared libraries and leaves out the private
  # dependencies, so each module becomes a target over its `pkg-config --static` list instead.
  # The libraries are linked by archive path, each at its last place in that list: every archive
  # still follows all that need it. The C library's own parts stay -l flags for -static to resolve.
  function(_qx_static_pkg target prefix module)
    pkg_check_modules(${prefix} REQUIRED ${module})
    set(dirs)
    set(items)
    foreach(flag IN LISTS ${prefix}_STATIC_LDFLAGS)
      if(flag MATCHES "^-L(.*)")
        list(APPEND dirs ${CMAKE_MATCH_1})
      elseif(flag MATCHES "^-l(.*)" AND NOT flag MATCHES "^-l(c|m|dl|rt|pthread|atomic)$")
        string(SUBSTRING ${flag} 2 -1 lib)
        string(MAKE_C_IDENTIFIER "QX_STATIC_LIB_${lib}" var)
        find_library(${var} NAMES lib${lib}.a HINTS ${dirs})
        if(NOT ${var})
          message(FATAL_ERROR "QX_STATIC: ${module} needs lib${lib}.a, which no installed package provides")
        endif()
        list(APPEND items ${${var}})
      else()
        list(APPEND items ${flag})
      endif()
    endforeach()
    list(REVERSE items)
    set(kept)
    foreach(item IN LISTS items)
      if(item MATCHES "^-Wl," OR NOT item IN_LIST kept)
        list(APPEND kept ${item})
      endif()
    endforeach()
    list(REVERSE kept)
    add_library(${target} INTERFACE IMPORTED)
    set_target_properties(${target} PROPERTIES
      INTERFACE_LINK_LIBRARIES "${kept}"
      INTERFACE_INCLUDE_DIRECTORIES "${${prefix}_STATIC_INCLUDE_DIRS}"
      INTERFACE_COMPILE_OPTIONS "${${prefix}_STATIC_CFLAGS_OTHER}")
  endfunction()
  _qx_static_pkg(PkgConfig::RE2 RE2 re2)
  _qx_static_pkg(PkgConfig::UUID UUID uuid)
  _qx_static_pkg(PkgConfig::GFLAGS GFLAGS gflags)
  _qx_static_pkg(PkgConfig::GRPCPP GRPCPP grpc++)
  _qx_static_pkg(yaml-cpp YAML_CPP yaml-cpp)
  set_property(TARGET protobuf::libprotobuf APPEND PROPERTY INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
  # A cache filled by an earlier dynamic configure keeps the shared libraries: refuse it.
  foreach(lib ${OPENSSL_SSL_LIBRARY} ${OPENSSL_CRYPTO_LIBRARY} ${ZLIB_LIBRARIES} ${Protobuf_LIBRARY})
    if(NOT lib MATCHES "\\.a$")
      message(FATAL_ERROR "QX_STATIC: ${lib} is not a static archive; configure a fresh build directory")
    endif()
  endforeach()
else()
  pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
  pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
  pkg_check_modules(GFLAGS REQUIRED IMPORTED_TARGET gflags)
  pkg_check_modules(GRPCPP REQUIRED IMPORTED_TARGET grpc++)
endif()
# gperftools' CPU profiler. Its archive walks stacks with libunwind, whose archive also defines
# the _Unwind_* functions of the compiler's unwinder: libgcc_eh is named before it, so that C++
# exceptions keep the one unwinder and libunwind gives only its own functions.
find_path(QX_PROFILER_INCLUDE gperftools/profiler.h REQUIRED)
add_library(qx_profiler INTERFACE)
target_include_directories(qx_profiler INTERFACE ${QX_PROFILER_INCLUDE})
if(QX_STATIC)
  find_library(QX_PROFILER_LIB NAMES libprofiler.a REQUIRED)
  find_library(QX_UNWIND_LIB NAMES libunwind.a REQUIRED)
  find_library(QX_LZMA_LIB NAMES liblzma.a REQUIRED)
  target_link_libraries(qx_profiler INTERFACE
    ${QX_PROFILER_LIB} -lgcc_eh ${QX_UNWIND_LIB} ${QX_LZMA_LIB} Threads::Threads)
else()
  find_library(QX_PROFILER_LIB NAMES profiler REQUIRED)
  target_link_libraries(qx_profiler INTERFACE ${QX_PROFILER_LIB} Threads::Threads)
endif()

find_program(GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)
if(QX_BENCH)
  find_package(benchmark REQUIRED)
endif()

# fmt is used header-only; its headers come with libfmt-dev.
add_library(qx_fmt INTERFACE)
target_compile_definitions(qx_fmt INTERFACE FMT_HEADER_ONLY)

# For a library whose sources use Asio's C++20 coroutines. Boost 1.74 finds them only for GCC;
# clang 14 has them as well. Its UBSan cannot emit Asio's coroutine frames ("Cannot represent a
# difference across sections"), so such a library is built without it under clang.
function(qx_asio_coroutines target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_definitions(${target} PRIVATE BOOST_ASIO_HAS_CO_AWAIT=1
                               BOOST_ASIO_HAS_STD_COROUTINE=1)
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
  endif()
endfunction()

add_library(qx_boost INTERFACE)
target_link_libraries(qx_boost INTERFACE Boost::headers Threads::Threads)
target_compile_definitions(qx_boost INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_USE_STD_STRING_VIEW)
