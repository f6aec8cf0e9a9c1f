# The dependencies of the Windows build: static libraries cross-built by
# scripts/build-windows into BRIDGE_WINDOWS_DEPS. Defines the targets the Linux
# build gets from its find modules, so the link lines stay the same; each carries
# its static link dependencies, which the find modules do not know about.
if(NOT BRIDGE_WINDOWS_DEPS)
  message(FATAL_ERROR "BRIDGE_WINDOWS_DEPS is not set: build with scripts/build-windows")
endif()
set(BRIDGE_WINDOWS_DEPS "${BRIDGE_WINDOWS_DEPS}" CACHE PATH "Prefix of the Windows dependencies")

find_package(SQLite3 REQUIRED)
set(OPENSSL_USE_STATIC_LIBS ON)
find_package(OpenSSL REQUIRED)
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)

# ICU: the common library and the stub data (character properties and case mapping
# are compiled into the common library).
find_package(ICU REQUIRED COMPONENTS uc data)
set_property(TARGET ICU::uc APPEND PROPERTY INTERFACE_LINK_LIBRARIES ICU::data)
set_property(TARGET ICU::uc APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS U_STATIC_IMPLEMENTATION)
add_library(ICU::i18n INTERFACE IMPORTED)

# pkg-config's static flags (the IMPORTED_TARGET form knows only the shared ones).
function(bridge_static_pkg_target target module)
  string(MAKE_C_IDENTIFIER "bridge_${target}" pc)
  pkg_check_modules(${pc} REQUIRED ${module})
  add_library(${target} INTERFACE IMPORTED)
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${${pc}_STATIC_INCLUDE_DIRS}"
    INTERFACE_COMPILE_OPTIONS "${${pc}_STATIC_CFLAGS_OTHER}"
    INTERFACE_LINK_OPTIONS "${${pc}_STATIC_LDFLAGS_OTHER}"
    INTERFACE_LINK_DIRECTORIES "${${pc}_STATIC_LIBRARY_DIRS}"
    INTERFACE_LINK_LIBRARIES "${${pc}_STATIC_LIBRARIES}")
endfunction()
bridge_static_pkg_target(PkgConfig::GMIME gmime-3.0)
set_property(TARGET PkgConfig::GMIME APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS
  GLIB_STATIC_COMPILATION GOBJECT_STATIC_COMPILATION GIO_STATIC_COMPILATION)
bridge_static_pkg_target(CURL::libcurl libcurl)
set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
