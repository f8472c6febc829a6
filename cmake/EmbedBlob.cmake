# embed_blob(<target> <symbol> <file>): links the bytes of <file> into
# <target> as `extern const unsigned char <symbol>[]` and `<symbol>_end[]`.
# .incbin keeps large blobs (the vocabulary, the dashboard) out of the C++
# compiler entirely.
function(embed_blob target symbol file)
  set(asm "${CMAKE_CURRENT_BINARY_DIR}/${symbol}.S")
  file(WRITE "${asm}"
    ".section .rodata\n"
    ".balign 16\n"
    ".global ${symbol}\n"
    ".global ${symbol}_end\n"
    "${symbol}:\n"
    ".incbin \"${file}\"\n"
    "${symbol}_end:\n"
    ".byte 0\n"
    ".section .note.GNU-stack,\"\",@progbits\n")
  set_source_files_properties("${asm}" PROPERTIES OBJECT_DEPENDS "${file}")
  target_sources(${target} PRIVATE "${asm}")
endfunction()
