# zv_embed_file(<output .cpp> <symbol> <input file>)
# Makes a source file that holds the input's bytes as
#   extern const unsigned char <symbol>[]; extern const size_t <symbol>Size;
# regenerated whenever the input changes (the input may itself be built).
function(zv_embed_file out symbol input)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${input} -DOUT=${out} -DSYMBOL=${symbol}
            -P ${CMAKE_SOURCE_DIR}/cmake/zvEmbedFile.cmake
    DEPENDS ${input} ${CMAKE_SOURCE_DIR}/cmake/zvEmbedFile.cmake
    COMMENT "Embedding ${input}"
    VERBATIM)
endfunction()
