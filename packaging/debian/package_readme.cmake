# The README installed with the package, made from the repository's:
#   cmake -DIN=README.md -DOUT=path/README.md -P package_readme.cmake
# The sections about the source tree (setting up, making the release,
# measuring, the layout and building by hand) are left out, the programs
# are named as installed in /usr/bin instead of by their build paths, and
# what is left points at no file that is not installed.
cmake_minimum_required(VERSION 3.20)

set(tree_sections
    "Set-up on a fresh Debian 12 machine"
    "Install"
    "Measuring and fuzzing"
    "Layout")

file(READ "${IN}" rest)
set(text "")
set(keep TRUE)
while(TRUE)
  string(FIND "${rest}" "\n## " at)
  if(at EQUAL -1)
    if(keep)
      string(APPEND text "${rest}")
    endif()
    break()
  endif()
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${rest}" 0 ${at} section)
  string(SUBSTRING "${rest}" ${at} -1 rest)
  if(keep)
    string(APPEND text "${section}")
  endif()
  string(REGEX MATCH "^## ([^\n]*)" heading "${rest}")
  set(keep TRUE)
  if(CMAKE_MATCH_1 IN_LIST tree_sections)
    set(keep FALSE)
  endif()
endwhile()

# build/linux/src/cli/velmo-modem-config -> velmo-modem-config
string(REGEX REPLACE "build/[A-Za-z0-9_./-]*/(velmo-[a-z-]+)" "\\1" text "${text}")
# The simulator's README stays in the source tree; its manual page is
# installed with it.
string(REGEX REPLACE "\\[[^]]*\\]\\(tools/modem-sim/README\\.md\\)"
       "velmo-modem-sim(1), in the package velmo-modem-sim" text "${text}")
# Nor are the option table's source and the measurements behind a figure.
string(REGEX REPLACE "one[ \n]+table[ \n]+in[ \n]+`src/cli/cli_options\\.cpp`"
       "one table in the program" text "${text}")
string(REGEX REPLACE ";[ \n]+see[ \n]+bench/README\\.md\\)" ")" text "${text}")
# A dropped last section leaves blank lines behind.
string(REGEX REPLACE "\n+$" "\n" text "${text}")
file(WRITE "${OUT}" "${text}")
