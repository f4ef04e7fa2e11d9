# BEXTA.lib: the import library Microsoft's linker reads (MinGW's own is
# libBEXTA.dll.a), made from the export list by llvm-dlltool. On 32-bit x86
# the tool gives each undecorated __cdecl name its leading underscore, as a
# compiler for Windows expects.
include(GNUInstallDirs)
find_program(BEXTA_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14
             DOC "llvm-dlltool, which makes BEXTA.lib for Microsoft's linker")
if(BEXTA_LLVM_DLLTOOL)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(bexta_dlltool_machine i386:x86-64)
  else()
    set(bexta_dlltool_machine i386)
  endif()
  set(BEXTA_MSVC_IMPORT_LIB ${CMAKE_BINARY_DIR}/BEXTA.lib)
  add_custom_command(OUTPUT ${BEXTA_MSVC_IMPORT_LIB}
                     COMMAND ${BEXTA_LLVM_DLLTOOL} -m ${bexta_dlltool_machine} -D BEXTA.DLL
                             -d ${CMAKE_SOURCE_DIR}/src/platform/bexta.def
                             -l ${BEXTA_MSVC_IMPORT_LIB}
                     DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/bexta.def
                     COMMENT "Making BEXTA.lib for Microsoft's linker")
  add_custom_target(bexta_msvc_import_lib ALL DEPENDS ${BEXTA_MSVC_IMPORT_LIB})
  install(FILES ${BEXTA_MSVC_IMPORT_LIB} ${CMAKE_SOURCE_DIR}/src/platform/bexta.def
          DESTINATION ${CMAKE_INSTALL_LIBDIR})
else()
  message(WARNING "llvm-dlltool not found: no BEXTA.lib for Microsoft's linker "
                  "(Debian: apt install llvm)")
endif()
