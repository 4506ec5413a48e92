# libtiff: the library alone (no tools, tests or C++ stream interface) with its internal codecs
# (CCITT Group 3 and 4, PackBits, LZW, ThunderScan, NeXT, LogLuv), Deflate through the toolchain's
# zlib, Win32 file input and output, and its default features (strip chopping, SubIFDs, Microsoft
# Document Imaging); without JPEG, old JPEG, JBIG, LERC, LZMA, ZSTD, WebP, libdeflate and
# PixarLog. Its configuration headers come from its own CMake templates, the values as its CMake
# build sets them for MinGW.
file(STRINGS ${source}/VERSION PACKAGE_VERSION LIMIT_COUNT 1)
set(PACKAGE_NAME "LibTIFF Software")
set(PACKAGE_TARNAME tiff)
set(PACKAGE_STRING "${PACKAGE_NAME} ${PACKAGE_VERSION}")
set(PACKAGE_BUGREPORT "tiff@lists.maptools.org")
set(PACKAGE_URL "")
foreach(feature CCITT PACKBITS LZW THUNDER NEXT LOGLUV MDI ZIP SUBIFD)
  set(${feature}_SUPPORT 1)
endforeach()
set(STRIPCHOP_DEFAULT TRUE)
set(STRIP_SIZE_DEFAULT 8192)
set(TIFF_MAX_DIR_COUNT 1048576)
set(DEFAULT_EXTRASAMPLE_AS_ALPHA 1)
set(CHECK_JPEG_YCBCR_SUBSAMPLING 1)
set(USE_WIN32_FILEIO 1)
set(LIBJPEG_12_PATH "")
foreach(header ASSERT_H FCNTL_H IO_H STRINGS_H SYS_TYPES_H UNISTD_H GETOPT DECL_OPTARG SETMODE)
  set(HAVE_${header} 1)
endforeach()
set(HAVE_IEEEFP 1)
set(HOST_FILLORDER FILLORDER_LSB2MSB)
set(HOST_BIG_ENDIAN 0)
set(SIZEOF_SIZE_T ${CMAKE_SIZEOF_VOID_P})
foreach(bits 8 16 32 64)
  set(TIFF_INT${bits}_T int${bits}_t)
  set(TIFF_UINT${bits}_T uint${bits}_t)
endforeach()
math(EXPR ssize_bits "${CMAKE_SIZEOF_VOID_P} * 8")
set(TIFF_SSIZE_T int${ssize_bits}_t)
set(generated ${CMAKE_CURRENT_BINARY_DIR}/tiff)
configure_file(${source}/libtiff/tif_config.h.cmake.in ${generated}/tif_config.h @ONLY)
configure_file(${source}/libtiff/tiffconf.h.cmake.in ${vt_deps_include}/tiffconf.h @ONLY)

vt_deps_archive(tiff ${source}/libtiff tif_aux.c tif_close.c tif_codec.c tif_color.c tif_compress.c
                tif_dir.c tif_dirinfo.c tif_dirread.c tif_dirwrite.c tif_dumpmode.c tif_error.c
                tif_extension.c tif_fax3.c tif_fax3sm.c tif_flush.c tif_getimage.c tif_hash_set.c
                tif_jbig.c tif_jpeg.c tif_jpeg_12.c tif_lerc.c tif_luv.c tif_lzma.c tif_lzw.c
                tif_next.c tif_ojpeg.c tif_open.c tif_packbits.c tif_pixarlog.c tif_predict.c
                tif_print.c tif_read.c tif_strip.c tif_swab.c tif_thunder.c tif_tile.c
                tif_version.c tif_warning.c tif_webp.c tif_write.c tif_zip.c tif_zstd.c tif_win32.c)
target_include_directories(tiff PUBLIC ${vt_deps_include} ${source}/libtiff PRIVATE ${generated})
target_compile_definitions(tiff PRIVATE _FILE_OFFSET_BITS=64 NDEBUG)
set_target_properties(tiff PROPERTIES C_STANDARD 99 C_EXTENSIONS ON)
vt_deps_headers("" ${source}/libtiff tiff.h tiffio.h tiffvers.h ${vt_deps_include}/tiffconf.h)
vt_deps_precompile(tiff ${source}/libtiff tiffiop.h)
