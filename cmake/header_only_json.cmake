# nlohmann/json for a cross build. The library is header-only, so the build machine's package
# serves any target, but its CMake package points at /usr/include, and that folder must stay
# out of a Windows build: its C headers would shadow the Windows sysroot's. Only the
# nlohmann/ folder is exposed, through a link in the build tree.
find_package(nlohmann_json 3.10 REQUIRED CONFIG PATHS /usr/share/cmake /usr/lib/cmake
             NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)

get_target_property(json_include_dirs nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
list(GET json_include_dirs 0 json_include_dir)
set(json_only_dir ${CMAKE_BINARY_DIR}/header_only_json/include)
file(MAKE_DIRECTORY ${json_only_dir})
file(CREATE_LINK ${json_include_dir}/nlohmann ${json_only_dir}/nlohmann SYMBOLIC)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${json_only_dir}
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${json_only_dir})
