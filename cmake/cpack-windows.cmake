# Read by CPack once per generator: the installer and the portable zip get their own names.
if(CPACK_GENERATOR STREQUAL "NSIS")
  set(CPACK_PACKAGE_FILE_NAME "Cliptessa-${CPACK_PACKAGE_VERSION}-setup")
elseif(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_PACKAGE_FILE_NAME "Cliptessa-${CPACK_PACKAGE_VERSION}-portable")
  # The zip holds one folder, so that unpacking it makes no mess.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
