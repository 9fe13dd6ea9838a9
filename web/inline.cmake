# Writes the page as one file: the template with its style, its script and
# the WebAssembly module (base64) in place.
#   cmake -DTEMPLATE=... -DSTYLE=... -DSCRIPT=... -DWASM=... -DOUTPUT=... -P inline.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND base64 -w 0 ${WASM} OUTPUT_VARIABLE wasm_base64 COMMAND_ERROR_IS_FATAL ANY)
string(STRIP "${wasm_base64}" wasm_base64)
file(READ ${TEMPLATE} page)
file(READ ${STYLE} style)
file(READ ${SCRIPT} script)
string(REPLACE "@WASM_BASE64@" "${wasm_base64}" script "${script}")
string(REPLACE "@STYLE@" "${style}" page "${page}")
string(REPLACE "@SCRIPT@" "${script}" page "${page}")
file(WRITE ${OUTPUT} "${page}")
