# libjpeg-turbo: the libjpeg (v6b interface) library with arithmetic coding and the in-memory
# source and destination managers, its defaults; without SIMD routines and without TurboJPEG.
# Its configuration headers come from its own templates (the Windows jconfig.h), the values as its
# CMake build sets them for MinGW.
vt_deps_read_value(VERSION ${source}/CMakeLists.txt "^set\\(VERSION ([0-9.]+)\\)")
vt_deps_read_value(COPYRIGHT_YEAR ${source}/CMakeLists.txt "^set\\(COPYRIGHT_YEAR \"([^\"]+)\"\\)")
string(REPLACE "." ";" triplet ${VERSION})
list(GET triplet 0 major)
list(GET triplet 1 minor)
list(GET triplet 2 revision)
math(EXPR LIBJPEG_TURBO_VERSION_NUMBER "${major} * 1000000 + ${minor} * 1000 + ${revision}")
set(JPEG_LIB_VERSION 62)
set(BITS_IN_JSAMPLE 8)
set(C_ARITH_CODING_SUPPORTED 1)
set(D_ARITH_CODING_SUPPORTED 1)
set(MEM_SRCDST_SUPPORTED 1)
set(WITH_SIMD 0)
string(TIMESTAMP BUILD "%Y%m%d")
set(INLINE "__inline__ __attribute__((always_inline))")
set(THREAD_LOCAL "")
set(CMAKE_PROJECT_NAME libjpeg-turbo)
set(SIZE_T ${CMAKE_SIZEOF_VOID_P})
# __builtin_ctzl serves where size_t is as wide as unsigned long (32 bits under Windows).
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(HAVE_BUILTIN_CTZL 1)
endif()
set(generated ${CMAKE_CURRENT_BINARY_DIR}/libjpeg-turbo)
configure_file(${source}/win/jconfig.h.in ${vt_deps_include}/jconfig.h)
configure_file(${source}/jconfigint.h.in ${generated}/jconfigint.h)
configure_file(${source}/jversion.h.in ${generated}/jversion.h)

vt_deps_archive(jpeg ${source} jcapimin.c jcapistd.c jccoefct.c jccolor.c jcdctmgr.c jchuff.c
                jcicc.c jcinit.c jcmainct.c jcmarker.c jcmaster.c jcomapi.c jcparam.c jcphuff.c
                jcprepct.c jcsample.c jctrans.c jdapimin.c jdapistd.c jdatadst.c jdatasrc.c
                jdcoefct.c jdcolor.c jddctmgr.c jdhuff.c jdicc.c jdinput.c jdmainct.c jdmarker.c
                jdmaster.c jdmerge.c jdphuff.c jdpostct.c jdsample.c jdtrans.c jerror.c jfdctflt.c
                jfdctfst.c jfdctint.c jidctflt.c jidctfst.c jidctint.c jidctred.c jquant1.c
                jquant2.c jutils.c jmemmgr.c jmemnobs.c jaricom.c jcarith.c jdarith.c jsimd_none.c)
target_include_directories(jpeg PUBLIC ${vt_deps_include} ${source} PRIVATE ${generated})
target_compile_definitions(jpeg PRIVATE NDEBUG)
vt_deps_headers("" ${source} jpeglib.h jmorecfg.h jerror.h ${vt_deps_include}/jconfig.h)
