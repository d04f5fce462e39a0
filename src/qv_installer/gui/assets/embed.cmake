# Writes a C++ source holding a file's bytes: cmake -DIN=... -DOUT=... -DSYMBOL=... -P embed.cmake
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" n)
math(EXPR count "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUT}" "#include <cstddef>\n#include <cstdint>\nextern const uint8_t ${SYMBOL}[] = {${bytes}};\nextern const size_t ${SYMBOL}_size = ${count};\n")
