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

# `zelto_static_runtime(TARGET RESULT)`: a program that starts once per file or job spends most of
# a short run in start-up, and the shared libstdc++ alone (its few thousand symbol relocations)
# costs as much as an empty program. TARGET is linked position-dependent (none of its own tables
# to relocate at start) and holds its C++ runtime, fmt, ICU and the small C libraries that most
# formats call, so it starts with the C library, libm and libgcc_s alone. C++ libraries opened
# later (qpdf, TBB, DjVuLibre, WebKitGTK, ONNX Runtime) bring the shared libstdc++ and keep to it,
# since none of the archives' symbols is exported (--exclude-libs): what crosses between the two
# copies is objects of one layout (strings, vectors, shared pointers) and exceptions, which both
# handle alike. The unwinder, libgcc_s, stays shared, so there is one. RESULT says whether it was
# applied (gcc on x86-64, not in the sanitizer, fuzzing or shared-library trees).
include(CheckLinkerFlag)
option(ZELTO_STATIC_RUNTIME "Link the converter's command-line programs with their own C++ runtime and common libraries" ON)
function(zelto_static_runtime target result)
  set(ok OFF)
  if(ZELTO_STATIC_RUNTIME AND ZELTO_LAZY_LIBRARIES AND NOT ZELTO_SHARED_LIBS AND NOT ZELTO_SANITIZE
     AND NOT ZELTO_SANITIZE_THREAD AND NOT ZELTO_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND TARGET zelto_fmt_runtime)
    set(ok ON)
    set(archives)
    foreach(lib z expat gumbo pcre2-8 snappy icui18n icuuc icudata)
      string(MAKE_C_IDENTIFIER "${lib}" tag)
      find_library(ZELTO_STATIC_${tag} NAMES "lib${lib}.a")
      if(NOT ZELTO_STATIC_${tag})
        set(ok OFF)
      endif()
      list(APPEND archives "${ZELTO_STATIC_${tag}}")
    endforeach()
    check_linker_flag(CXX "-no-pie" ZELTO_LINKER_NO_PIE)
    if(NOT ZELTO_LINKER_NO_PIE)
      set(ok OFF)
    endif()
  endif()
  if(ok)
    # Whole archives, ahead of the objects: the shared copies later on the line then supply
    # nothing and --as-needed leaves them out.
    list(JOIN archives "," archive_list)
    target_link_options(${target} PRIVATE -no-pie -static-libstdc++ -Wl,--exclude-libs,ALL
                        "-Wl,--whole-archive,$<TARGET_FILE:zelto_fmt_runtime>,${archive_list},--no-whole-archive")
    add_dependencies(${target} zelto_fmt_runtime)
  endif()
  set(${result} ${ok} PARENT_SCOPE)
endfunction()
