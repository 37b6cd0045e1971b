# The asset nssm/nssm.exe: NSSM 2.24, 64-bit. tools/install-deps fetches and
# verifies it outside the clone; the binary is never part of the repository.
# The hash is checked again here so that no other file can slip into a build.
set(LUMEPORT_NSSM_EXE "/var/cache/lumeport/nssm-2.24/nssm.exe"
    CACHE FILEPATH "NSSM 2.24 64-bit executable embedded as nssm/nssm.exe")
set(_nssm_sha256 "f689ee9af94b00e9e3f0bb072b34caaf207f32dcb4f5782fc9ca351df9a06c97")

if(NOT EXISTS "${LUMEPORT_NSSM_EXE}")
  message(FATAL_ERROR
    "NSSM 2.24 not found at ${LUMEPORT_NSSM_EXE}.\n"
    "Run tools/install-deps (as root) to fetch and verify it, "
    "or point LUMEPORT_NSSM_EXE at a verified copy.")
endif()
file(SHA256 "${LUMEPORT_NSSM_EXE}" _nssm_actual)
if(NOT _nssm_actual STREQUAL _nssm_sha256)
  message(FATAL_ERROR
    "${LUMEPORT_NSSM_EXE} is not NSSM 2.24 64-bit:\n"
    "  SHA-256 ${_nssm_actual}\n  expected ${_nssm_sha256}\n"
    "Run tools/install-deps to fetch it again.")
endif()
# Reconfigure when the file is replaced, so the check above runs again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${LUMEPORT_NSSM_EXE}")
lumeport_asset(nssm/nssm.exe "${LUMEPORT_NSSM_EXE}")
