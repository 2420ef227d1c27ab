# Turns a binary file into a C++ source with its bytes:
#   cmake -DINPUT=file -DOUTPUT=out.cpp -DSYMBOL=name -P embed.cmake
# defines `std::string_view kelv::resources::SYMBOL()`.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.
#include <string_view>
namespace kelv::resources {
namespace {
const unsigned char k_${SYMBOL}[] = {
${bytes}
};
}  // namespace
std::string_view ${SYMBOL}() {
  return std::string_view(reinterpret_cast<const char*>(k_${SYMBOL}), ${size});
}
}  // namespace kelv::resources
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
