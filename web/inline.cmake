# Writes the page as one file: the template with its style, its script and
# the worker's script in place. The script is the page's modules joined in
# the order given, the worker's the libraries it uses (zip.js and fflate,
# each inside a function whose value is what it exports) and its modules;
# the programs' WebAssembly module is in base64.
#   cmake -DTEMPLATE=... -DSTYLE=... -DPAGE_MODULES=a.js;b.js -DWORKER_MODULES=c.js;d.js
#         -DWASM=... -DZIP_SCRIPT=... -DFFLATE_SCRIPT=... -DOUTPUT=... -P inline.cmake
cmake_minimum_required(VERSION 3.25)
function(base64_of file out)
  execute_process(COMMAND base64 -w 0 ${file} OUTPUT_VARIABLE encoded COMMAND_ERROR_IS_FATAL ANY)
  string(STRIP "${encoded}" encoded)
  set(${out} "${encoded}" PARENT_SCOPE)
endfunction()

# Modules joined into one: their imports of each other (and of the
# libraries, bound by name before them) dropped, their exports plain names.
function(join_modules out)
  set(joined "")
  foreach(module IN LISTS ARGN)
    file(READ ${module} text)
    string(REGEX REPLACE "(^|\n)import [^\"]*from \"[^\"]*\";" "\\1" text "${text}")
    string(REGEX REPLACE "(^|\n)export " "\\1" text "${text}")
    if(text MATCHES "(^|\n)[ \t]*(export|import) ")
      message(FATAL_ERROR "${module}: an import or export the page cannot join")
    endif()
    # The module's own name, not where the tree was: a page built in any
    # folder is the same page.
    get_filename_component(shown ${module} NAME)
    string(APPEND joined "// ${shown}\n${text}\n")
  endforeach()
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()

base64_of(${WASM} wasm_base64)
# Each library's bundle is UMD: given `exports` and `module`, it fills
# `module.exports`, bound here to the name the modules import it as.
function(library_as name script out)
  file(READ ${script} text)
  set(${out} "const ${name} = (() => {\nconst exports = {};\nconst module = { exports };\n${text}\nreturn module.exports;\n})();\n" PARENT_SCOPE)
endfunction()
library_as(zip ${ZIP_SCRIPT} zip)
library_as(fflate ${FFLATE_SCRIPT} fflate)

join_modules(page ${PAGE_MODULES})
join_modules(worker ${WORKER_MODULES})
set(worker "${zip}${fflate}${worker}")
# The worker's text sits in a script element that only holds it.
string(TOLOWER "${worker}" lower)
if(lower MATCHES "</script|<!--")
  message(FATAL_ERROR "the worker's code holds a sequence that would end its script element")
endif()

file(READ ${TEMPLATE} template)
file(READ ${STYLE} style)
string(REPLACE "@WASM_BASE64@" "${wasm_base64}" page "${page}")
string(REPLACE "@STYLE@" "${style}" template "${template}")
string(REPLACE "@WORKER@" "${worker}" template "${template}")
string(REPLACE "@SCRIPT@" "${page}" template "${template}")
file(WRITE ${OUTPUT} "${template}")
