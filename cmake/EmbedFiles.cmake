# Writes OUTPUT, a C++ source defining korvel::web::kPageFiles: each of FILES (a list
# separated by "|", paths relative to DIR) as bytes, served at "/" + its name with the type
# its extension gives. Run with cmake -P at build time, so an edited page rebuilds.
string(REPLACE "|" ";" files "${FILES}")
set(arrays "")
set(entries "")
set(index 0)
foreach(name IN LISTS files)
    file(READ "${DIR}/${name}" hex HEX)
    string(LENGTH "${hex}" length)
    math(EXPR size "${length} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
    if(name MATCHES "\\.html$")
        set(type "text/html; charset=utf-8")
    elseif(name MATCHES "\\.js$")
        set(type "text/javascript; charset=utf-8")
    elseif(name MATCHES "\\.css$")
        set(type "text/css; charset=utf-8")
    elseif(name MATCHES "\\.svg$")
        set(type "image/svg+xml")
    else()
        message(FATAL_ERROR "no type for ${name}")
    endif()
    string(APPEND arrays "const unsigned char kFile${index}[] = {\n${bytes}};\n")
    string(APPEND entries "    {\"/${name}\", \"${type}\", kFile${index}, ${size}},\n")
    math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.new" "// Written by cmake/EmbedFiles.cmake from web/page/; not to be edited.\n"
    "#include \"web/page_files.h\"\n\nnamespace korvel::web {\nnamespace {\n${arrays}}  // namespace\n\n"
    "extern const PageFile kPageFiles[] = {\n${entries}};\n"
    "extern const std::size_t kPageFileCount = ${index};\n\n}  // namespace korvel::web\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
