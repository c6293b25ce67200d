# Libraries bound on their first call instead of at start-up. A program that links ~80 shared
# libraries spends most of a short run in the dynamic loader (symbol lookups over every library,
# page faults); most runs of the converter need only a few of them. `zelto_lazy_link(TARGET
# SONAME...)` gives TARGET a stub for every function each SONAME exports, which opens the library
# on first use, and links TARGET with --as-needed so that a library reached only through stubs
# is no longer loaded at start-up. A library whose data the program reads stays linked as before.
option(ZELTO_LAZY_LIBRARIES "Bind the converter's format libraries on first use (x86-64)" ON)
if(ZELTO_LAZY_LIBRARIES AND NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(ZELTO_LAZY_LIBRARIES OFF)
endif()
if(ZELTO_LAZY_LIBRARIES)
  enable_language(ASM)
  find_program(ZELTO_READELF readelf REQUIRED)
  find_program(ZELTO_LAZY_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
endif()
set(ZELTO_LAZY_LINK_DIR "${CMAKE_CURRENT_LIST_DIR}")

# Each argument is a library's soname (found on the system) or a shared-library target of this tree.
function(zelto_lazy_link target)
  if(NOT ZELTO_LAZY_LIBRARIES)
    return()
  endif()
  set(stubs)
  foreach(lib IN LISTS ARGN)
    if(TARGET ${lib})
      # A library of this tree is opened by its path: the sanitizers' dlopen is called from their
      # own library, so the program's run path would not be searched.
      set(soname "$<TARGET_FILE:${lib}>")
      set(file "$<TARGET_FILE:${lib}>")
      set(tag "${lib}")
    else()
      string(MAKE_C_IDENTIFIER "${lib}" tag)
      find_library(ZELTO_LAZY_${tag} NAMES "${lib}" REQUIRED)
      set(soname "${lib}")
      set(file "${ZELTO_LAZY_${tag}}")
    endif()
    set(out "${CMAKE_BINARY_DIR}/lazy_link/${tag}.S")
    if(NOT TARGET zelto_lazy_gen_${tag})
      add_custom_command(
        OUTPUT "${out}"
        COMMAND ${ZELTO_LAZY_PYTHON} "${ZELTO_LAZY_LINK_DIR}/lazy_stubs.py" "${soname}" "${file}" "${out}"
        DEPENDS "${ZELTO_LAZY_LINK_DIR}/lazy_stubs.py" "${file}"
        COMMENT "Lazy-binding stubs for ${lib}")
      add_custom_target(zelto_lazy_gen_${tag} DEPENDS "${out}")
    endif()
    list(APPEND stubs "${out}")
  endforeach()
  # Object files, not an archive: they must define the functions before the linker reaches the
  # libraries themselves, wherever CMake places those on the line.
  add_library(${target}_lazy_stubs OBJECT "${ZELTO_LAZY_LINK_DIR}/lazy_bind.c" ${stubs})
  target_link_libraries(${target} PRIVATE ${target}_lazy_stubs ${CMAKE_DL_LIBS})
  target_link_options(${target} PRIVATE -Wl,--as-needed)
endfunction()
