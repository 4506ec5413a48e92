# opusfile: the Ogg Opus file reader, without its HTTP streams (libopusurl). Its header goes beside
# Opus's own, as its installation puts it.
vt_deps_archive(opusfile ${source}/src info.c internal.c opusfile.c stream.c)
target_include_directories(opusfile PUBLIC ${source}/include)
target_link_libraries(opusfile PUBLIC opus ogg)
target_compile_definitions(opusfile PRIVATE OP_HAVE_LRINTF _FILE_OFFSET_BITS=64)
# The C dialect its configure chooses (the C89 switch without strict ANSI headers under MinGW).
target_compile_options(opusfile PRIVATE -std=c89 -U__STRICT_ANSI__)
vt_deps_headers(opus ${source} include/opusfile.h)
