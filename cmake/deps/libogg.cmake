# libogg: the Ogg container (page framing, bit packing). Its types header maps the fixed-size types
# onto <stdint.h>, as its configure does where the C library has that header.
set(INCLUDE_INTTYPES_H 1)
set(INCLUDE_STDINT_H 1)
set(INCLUDE_SYS_TYPES_H 1)
foreach(bits 16 32 64)
  set(SIZE${bits} int${bits}_t)
  set(USIZE${bits} uint${bits}_t)
endforeach()
configure_file(${source}/include/ogg/config_types.h.in ${vt_deps_include}/ogg/config_types.h @ONLY)

vt_deps_archive(ogg ${source} src/framing.c src/bitwise.c)
target_include_directories(ogg PUBLIC ${vt_deps_include} ${source}/include)
target_compile_options(ogg PRIVATE -fsigned-char)
vt_deps_headers(ogg ${source} include/ogg/ogg.h include/ogg/os_types.h
                ${vt_deps_include}/ogg/config_types.h)
