# sipregsrv's side of the simulator: its records and the shared database file.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SIM_SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
target_link_libraries(mainapp-sim PRIVATE sips_ipc_records PkgConfig::SIM_SQLITE3)
target_compile_definitions(mainapp-sim PRIVATE
  SIPREGSRV_SIM_DEFAULTS="${CMAKE_CURRENT_SOURCE_DIR}/sipregsrv-default.json")
