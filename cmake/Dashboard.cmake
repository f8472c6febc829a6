# Builds the dashboard with Vite and packs dashboard/dist into one blob,
# ${DASHBOARD_BLOB}, whose file names start with "dashboard/dist/".
set(DASHBOARD_DIR "${PROJECT_SOURCE_DIR}/dashboard")
set(DASHBOARD_BLOB "${CMAKE_BINARY_DIR}/dashboard.bin")
file(GLOB_RECURSE DASHBOARD_SOURCES CONFIGURE_DEPENDS
  "${DASHBOARD_DIR}/src/*" "${DASHBOARD_DIR}/public/*")
add_custom_command(
  OUTPUT "${DASHBOARD_BLOB}"
  COMMAND npm run --silent build -- --logLevel warn
  COMMAND "${NODE}" "${PROJECT_SOURCE_DIR}/scripts/pack-tree.mjs" "${DASHBOARD_DIR}/dist"
          "dashboard/dist" "${DASHBOARD_BLOB}"
  WORKING_DIRECTORY "${DASHBOARD_DIR}"
  DEPENDS ${DASHBOARD_SOURCES} "${DASHBOARD_DIR}/index.html" "${DASHBOARD_DIR}/vite.config.js"
          "${DASHBOARD_DIR}/package-lock.json" "${PROJECT_SOURCE_DIR}/scripts/pack-tree.mjs"
  COMMENT "Building the dashboard"
  VERBATIM)
add_custom_target(dashboard_blob DEPENDS "${DASHBOARD_BLOB}")
