# libpng: the library alone (no tools or tests), with the default feature set of the configuration
# header the package ships ready-made (scripts/pnglibconf.h.prebuilt), told the version of the
# toolchain's zlib as its own configuration does. No SIMD filters: libpng enables them only on request.
find_file(vt_zlib_header zlib.h REQUIRED)
vt_deps_read_value(zlib_vernum ${vt_zlib_header} "^#define ZLIB_VERNUM (0x[0-9a-fA-F]+)")
file(READ ${source}/scripts/pnglibconf.h.prebuilt text)
string(REGEX REPLACE "#define PNG_ZLIB_VERNUM 0[^\n]*" "#define PNG_ZLIB_VERNUM ${zlib_vernum}" text "${text}")
file(WRITE ${vt_deps_include}/pnglibconf.h "${text}")

vt_deps_archive(png16 ${source} png.c pngerror.c pngget.c pngmem.c pngpread.c pngread.c pngrio.c
                pngrtran.c pngrutil.c pngset.c pngtrans.c pngwio.c pngwrite.c pngwtran.c pngwutil.c)
target_include_directories(png16 PUBLIC ${vt_deps_include} ${source})
vt_deps_headers("" ${source} png.h pngconf.h ${vt_deps_include}/pnglibconf.h)
vt_deps_precompile(png16 ${source} pngpriv.h)
