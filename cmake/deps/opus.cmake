# Opus: the codec library in its floating-point build, with the SSE, SSE2 and SSE4.1 routines and
# the run-time choice among them that its configure enables for x86 (SSE and SSE2 are assumed, as
# -msse2 allows; SSE4.1 and AVX are checked on the running processor). The source lists are read
# from the make fragments the package keeps them in.
function(opus_make_list variable name file)
  file(READ ${source}/${file} text)
  string(REPLACE "\\\n" " " text "${text}")
  if(NOT text MATCHES "(^|\n)${name} *=([^\n]*)")
    message(FATAL_ERROR "${source}/${file} defines no ${name}")
  endif()
  string(REGEX MATCHALL "[^ \t]+" list "${CMAKE_MATCH_2}")
  set(${variable} ${list} PARENT_SCOPE)
endfunction()
set(opus_sources)
foreach(list CELT_SOURCES:celt CELT_SOURCES_SSE:celt CELT_SOURCES_SSE2:celt CELT_SOURCES_SSE4_1:celt
             SILK_SOURCES:silk SILK_SOURCES_FLOAT:silk SILK_SOURCES_SSE4_1:silk
             OPUS_SOURCES:opus OPUS_SOURCES_FLOAT:opus)
  string(REPLACE ":" ";" list ${list})
  list(GET list 0 name)
  list(GET list 1 fragment)
  opus_make_list(files ${name} ${fragment}_sources.mk)
  list(APPEND opus_sources ${files})
  if(name MATCHES "SSE4_1")
    list(TRANSFORM files PREPEND ${source}/)
    set_source_files_properties(${files} PROPERTIES COMPILE_OPTIONS -msse4.1)
  endif()
endforeach()

vt_deps_archive(opus ${source} ${opus_sources})
target_include_directories(opus PUBLIC ${source}/include
                           PRIVATE ${source} ${source}/celt ${source}/silk ${source}/silk/float ${source}/silk/fixed)
vt_deps_read_value(version ${source}/package_version "^PACKAGE_VERSION=\"([^\"]+)\"")
target_compile_definitions(opus PRIVATE OPUS_BUILD PACKAGE_VERSION="${version}" VAR_ARRAYS
                           HAVE_LRINT HAVE_LRINTF ENABLE_HARDENING
                           OPUS_HAVE_RTCD CPU_INFO_BY_ASM OPUS_X86_PRESUME_SSE OPUS_X86_PRESUME_SSE2
                           OPUS_X86_MAY_HAVE_SSE OPUS_X86_MAY_HAVE_SSE2 OPUS_X86_MAY_HAVE_SSE4_1
                           OPUS_X86_MAY_HAVE_AVX)
vt_deps_headers(opus ${source} include/opus.h include/opus_multistream.h include/opus_types.h
                include/opus_defines.h include/opus_projection.h)
