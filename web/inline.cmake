# Writes the page as one file: the template with its style, its script and
# the worker's script in place. The script is the page's modules joined in
# the order their imports give from the page's entry, the worker's the
# libraries it uses (zip.js, fflate and fzstd, each inside a function whose value
# is what it exports) and the modules its entry imports; the programs'
# WebAssembly module is in base64.
#   cmake -DTEMPLATE=... -DSTYLE=... -DPAGE_ENTRY=page.js -DWORKER_ENTRY=worker.js
#         -DWASM=... -DZIP_SCRIPT=... -DFFLATE_SCRIPT=... -DFZSTD_SCRIPT=... -DOUTPUT=... -P inline.cmake
cmake_minimum_required(VERSION 3.25)
function(base64_of file out)
  execute_process(COMMAND base64 -w 0 ${file} OUTPUT_VARIABLE encoded COMMAND_ERROR_IS_FATAL ANY)
  string(STRIP "${encoded}" encoded)
  set(${out} "${encoded}" PARENT_SCOPE)
endfunction()

# Modules joined into one: their imports of each other (and of the
# libraries, bound by name before them) dropped, their exports plain names,
# their whole-line comments left out.
function(join_modules out)
  set(joined "")
  foreach(module IN LISTS ARGN)
    file(READ ${module} text)
    string(REGEX REPLACE "(^|\n)import [^\"]*from \"[^\"]*\";" "\\1" text "${text}")
    string(REGEX REPLACE "(^|\n)export " "\\1" text "${text}")
    # Whole-line comments are for the source's readers: the page goes
    # without them.
    string(REGEX REPLACE "\n[ \t]*//[^\n]*" "" text "\n${text}")
    string(REGEX REPLACE "^\n" "" text "${text}")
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

# The modules `entry` needs, each after the ones it imports (by a path
# starting with a dot; the libraries are bound by name), itself last.
function(visit_module module property)
  get_property(visited GLOBAL PROPERTY ${property})
  if(module IN_LIST visited)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY ${property} ${module})
  file(READ ${module} text)
  string(REGEX MATCHALL "(^|\n)import [^\"]*from \"\\.[^\"]*\"" imports "${text}")
  get_filename_component(folder ${module} DIRECTORY)
  foreach(statement IN LISTS imports)
    string(REGEX REPLACE ".*from \"([^\"]*)\"$" "\\1" relative "${statement}")
    get_filename_component(imported ${relative} ABSOLUTE BASE_DIR ${folder})
    if(NOT EXISTS ${imported})
      message(FATAL_ERROR "${module} imports ${relative}, which is not there")
    endif()
    visit_module(${imported} ${property})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY ${property}_ordered ${module})
endfunction()
function(modules_of entry out)
  visit_module(${entry} ${out})
  get_property(ordered GLOBAL PROPERTY ${out}_ordered)
  set(${out} ${ordered} PARENT_SCOPE)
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
library_as(fzstd ${FZSTD_SCRIPT} fzstd)

modules_of(${PAGE_ENTRY} page_modules)
modules_of(${WORKER_ENTRY} worker_modules)
join_modules(page ${page_modules})
join_modules(worker ${worker_modules})
set(worker "${zip}${fflate}${fzstd}${worker}")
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
