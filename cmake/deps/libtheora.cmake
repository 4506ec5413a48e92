# libtheora: the Theora video decoder alone (libtheoradec, with the old theora.h interface's
# decoding half), with its x86 MMX routines (inline assembly) on both architectures.
vt_deps_archive(theoradec ${source}/lib apiwrapper.c bitpack.c decapiwrapper.c decinfo.c decode.c
                dequant.c fragment.c huffdec.c idct.c info.c internal.c quant.c state.c
                x86/mmxidct.c x86/mmxfrag.c x86/mmxstate.c x86/x86state.c)
target_include_directories(theoradec PUBLIC ${source}/include)
target_link_libraries(theoradec PUBLIC ogg)
target_compile_definitions(theoradec PRIVATE OC_X86_ASM $<$<STREQUAL:${CMAKE_SYSTEM_PROCESSOR},x86_64>:OC_X86_64_ASM>)
# The flags its configure chooses for GCC (the optimisation level stays ours).
target_compile_options(theoradec PRIVATE -fforce-addr -fomit-frame-pointer -finline-functions
                       -funroll-loops)
vt_deps_headers(theora ${source} include/theora/codec.h include/theora/theora.h
                include/theora/theoradec.h include/theora/theoraenc.h)
