# Writes a C++ source defining app::<SYMBOL>() that returns the bytes of INPUT.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){16})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}; do not edit.\n#include <string_view>\n\nnamespace app {\nnamespace {\nconstexpr char kBytes[] = {\n${bytes}\n};\n}\nstd::string_view ${SYMBOL}() { return {kBytes, ${size}}; }\n}  // namespace app\n")
