# Writes the page as one file: the template with its style, its script, the
# programs' WebAssembly module and the FAT library (script and module) in
# place, the modules in base64.
#   cmake -DTEMPLATE=... -DSTYLE=... -DSCRIPT=... -DWASM=... -DFATFS_SCRIPT=... -DFATFS_WASM=...
#         -DOUTPUT=... -P inline.cmake
cmake_minimum_required(VERSION 3.25)
function(base64_of file out)
  execute_process(COMMAND base64 -w 0 ${file} OUTPUT_VARIABLE encoded COMMAND_ERROR_IS_FATAL ANY)
  string(STRIP "${encoded}" encoded)
  set(${out} "${encoded}" PARENT_SCOPE)
endfunction()
base64_of(${WASM} wasm_base64)
base64_of(${FATFS_WASM} fatfs_wasm_base64)

# The library is an ES module; in the page it runs inside a function whose
# value is what the module exports, so that none of its names meet ours.
file(READ ${FATFS_SCRIPT} fatfs)
string(REPLACE "export default Module;" "" fatfs "${fatfs}")
string(REGEX MATCH "export const [^\n]*;" exports "${fatfs}")
if(exports STREQUAL "")
  message(FATAL_ERROR "${FATFS_SCRIPT}: no exports found where the page looks for them")
endif()
string(REPLACE "${exports}" "" fatfs "${fatfs}")
string(REPLACE "export const " "return {" exports "${exports}")
string(REPLACE "=" ":" exports "${exports}")
string(REGEX REPLACE ";$" "};" exports "${exports}")
if(fatfs MATCHES "(^|\n)[ \t]*(export|import )")
  message(FATAL_ERROR "${FATFS_SCRIPT}: an export or import the page cannot inline")
endif()
set(fatfs "(() => {\n${fatfs}\n${exports}\n})()")

file(READ ${TEMPLATE} page)
file(READ ${STYLE} style)
file(READ ${SCRIPT} script)
string(REPLACE "@WASM_BASE64@" "${wasm_base64}" script "${script}")
string(REPLACE "@FATFS_WASM_BASE64@" "${fatfs_wasm_base64}" script "${script}")
string(REPLACE "@FATFS_MODULE@" "${fatfs}" script "${script}")
string(REPLACE "@STYLE@" "${style}" page "${page}")
string(REPLACE "@SCRIPT@" "${script}" page "${page}")
file(WRITE ${OUTPUT} "${page}")
