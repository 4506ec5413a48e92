# libvorbis: the Vorbis decoder and encoder core (libvorbis) and the Ogg Vorbis file reader
# (libvorbisfile); the separate encoder library is not built.
vt_deps_archive(vorbis ${source}/lib mdct.c smallft.c block.c envelope.c window.c lsp.c lpc.c
                analysis.c synthesis.c psy.c info.c floor1.c floor0.c res0.c mapping0.c registry.c
                codebook.c sharedbook.c lookup.c bitrate.c)
vt_deps_archive(vorbisfile ${source}/lib vorbisfile.c)
foreach(target vorbis vorbisfile)
  target_include_directories(${target} PUBLIC ${source}/include)
  target_link_libraries(${target} PUBLIC ogg)
  target_compile_definitions(${target} PRIVATE USE_MEMORY_H __NO_MATH_INLINES)
  target_compile_options(${target} PRIVATE -fsigned-char)
endforeach()
vt_deps_headers(vorbis ${source} include/vorbis/codec.h include/vorbis/vorbisenc.h
                include/vorbis/vorbisfile.h)
