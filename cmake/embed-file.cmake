# Writes OUTPUT, a C++ file whose function NAME() returns the bytes of INPUT.
# Run with cmake -P at build time.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUTPUT}.tmp
  "// Generated from ${INPUT}; do not edit.\n"
  "#include <string_view>\n\n"
  "namespace {\nconst char data[${size}] = {\n    ${bytes}\n};\n} // namespace\n\n"
  "std::string_view ${NAME}() { return {data, sizeof data}; }\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
